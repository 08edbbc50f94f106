// kelvarin-cli: the engine's commands for scripts and tests, without windows.

#include <cstdio>
#include <new>

#include "commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Kelvarin command-line tool"};
    // Exactly one subcommand is required; without one, parse throws a ParseError.
    app.require_subcommand(1);
    app.fallthrough();  // common options may also follow the subcommand
    kv::cli::Common common;
    app.add_option("--settings", common.settings_path, "kelvarin.ini to use");
    app.add_option("--flip", common.flip, "FITS orientation option (yes|no)")
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_option("--scale-result", common.scale_result,
                   "scale the results of image multiplication and flat division (yes|no)")
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_option("--interpolation", common.interpolation,
                   "interpolation of rotation, shift and alignment")
        ->check(CLI::IsMember({"linear", "neural", "bicubic", "dsinc", "lanczos3"}));
    kv::cli::add_raw_options(app, common);
    int exit_code = 0;
    kv::cli::add_fits_commands(app, common, exit_code);
    kv::cli::add_render_command(app, common, exit_code);
    kv::cli::add_apply_command(app, common, exit_code);
    kv::cli::add_shift_commands(app, common, exit_code);
    kv::cli::add_master_command(app, common, exit_code);
    kv::cli::add_batch_command(app, common, exit_code);
    kv::cli::add_stack_command(app, common, exit_code);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error text. Exits that return 0, such as help, stay 0;
        // every other parse error becomes 2, the usage status the subcommands also use.
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::bad_alloc&) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    // parse runs the chosen subcommand's callback, and that callback is what sets exit_code.
    return exit_code;
}
