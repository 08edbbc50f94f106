// master: master dark, master flat (with flat darks) and focus stacks from lists of files.

#include <cstdio>

#include "commands.h"
#include "json.h"
#include "stack/master_commands.h"

namespace kv::cli {

namespace {

// The --method and --flatdark-method choices. method_of maps a name through stack_method_from_name
// and falls back to the plain mean for a name it doesn't know.
const std::vector<std::string> kMethods = {"Mitteln", "Sigma", "Mittelmed", "Median"};

StackMethod method_of(const std::string& name) {
    return stack_method_from_name(name).value_or(StackMethod::mean);
}

// One JSON line: "saved" lists the files that were written, and "complete" tells whether every
// listed file contributed.
void print_outcome(const MasterOutcome& out) {
    std::printf("{\"saved\":%s,\"complete\":%s}\n", json_list(out.saved).c_str(),
                out.complete ? "true" : "false");
}

}  // namespace

void add_master_command(CLI::App& app, Common& common, int& exit_code) {
    struct Args {
        std::string kind, output, method = "Mitteln", flat_dark_method = "Mitteln";
        std::vector<std::string> files, flat_darks;
        int64_t strip_mib = 0;
    };
    // Static because the options are bound to these fields and the callback reads them later,
    // during parse.
    static Args a;
    auto* cmd = app.add_subcommand(
        "master", "Make a master dark, a master flat or a focus stack from files; one JSON line");
    cmd->footer(R"(Kinds: dark (darks stacked; the noise of the first two frames' difference goes
into the master as its noise figure), flat (flats, less the flat dark made of --flatdark
files: one file is taken as it is, two or more are stacked with --flatdark-method), and
multifocus (each pixel from the files where it is sharpest). Methods: Mitteln (plain mean,
no normalisation), Sigma (mean without outliers), Mittelmed (mean without the smallest and
largest value), Median; the last three bring every file to the first one's level (darks:
30 % point, by an offset; flats: 70 % point, by a factor) and need three files or more.
OUT gets the FITS extension of the settings when it has none; an existing OUT is replaced
atomically. The result is written as 32-bit float FITS. Exit status 0 only when every
listed file contributed and the master was saved; 1 otherwise (the messages say which file
was left out and why), 2 for bad usage.)");
    cmd->add_option("kind", a.kind, "dark, flat or multifocus")
        ->required()
        ->check(CLI::IsMember({"dark", "flat", "multifocus"}));
    cmd->add_option("output", a.output, "the master's file")->required();
    cmd->add_option("files", a.files, "the exposures")->required();
    cmd->add_option("--method", a.method, "how the files are combined")
        ->check(CLI::IsMember(kMethods));
    cmd->add_option("--flatdark", a.flat_darks, "a flat dark exposure (repeatable; flat only)")
        ->allow_extra_args(false);
    cmd->add_option("--flatdark-method", a.flat_dark_method, "how the flat darks are combined")
        ->check(CLI::IsMember(kMethods));
    cmd->add_option("--strip-memory", a.strip_mib,
                    "MiB the strips of all files may take (default: what the system has free)")
        ->check(CLI::Range(int64_t(1), int64_t(1) << 30));
    cmd->callback([&] {
        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) {
            exit_code = 2;
            return;
        }
        // --flatdark given with dark or multifocus is a usage error (status 2) and is reported
        // before any work starts.
        if (a.kind != "flat" && !a.flat_darks.empty()) {
            std::fputs("--flatdark belongs to master flat\n", stderr);
            exit_code = 2;
            return;
        }
        MasterList list{a.files, method_of(a.method), a.output};
        // Starts as success only so that it can be assigned from either branch below.
        Result<MasterOutcome> out = Status::success();
        if (a.kind == "multifocus") {
            out = create_focus_stack(wb, list);
        } else {
            MasterJob job;
            (a.kind == "dark" ? job.darks : job.flats) = list;
            job.flat_darks.files = a.flat_darks;
            job.flat_darks.method = method_of(a.flat_dark_method);
            // Turns MiB into bytes: a shift by 20 multiplies by 1048576, so 512 gives 536870912.
            // An absent option stays 0. The range cap of 2^30 MiB gives at most 2^50 bytes, well
            // inside int64_t.
            job.memory_budget = a.strip_mib << 20;
            out = create_masters(wb, job);
        }
        // A failed Result prints no JSON line; only the exit status shows the failure.
        if (!out) {
            exit_code = 1;
            return;
        }
        print_outcome(*out);
        // Even after the JSON line is printed, the status is 1 when a file was left out or nothing
        // was saved.
        if (!out->complete || out->saved.empty()) exit_code = 1;
    });
}

}  // namespace kv::cli
