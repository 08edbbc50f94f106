// batch: a ".kvb" recipe over a series, a folder or a list of files, as the desktop
// program's batch runs it; shards for several machines.

#include <chrono>
#include <cstdio>

#include "app/batch_run.h"
#include "core/numbers.h"
#include "commands.h"

namespace kv::cli {

namespace {

// A script wants its target folder: the question whether to create it is answered yes;
// every other question takes the console's default (no: an existing output is kept).
class BatchHost : public ConsoleHost {
public:
    Answer ask(std::string_view text, bool with_cancel) override {
        if (text.rfind("Der Zielordner:", 0) == 0) return Answer::yes;
        // "Die Datei ist schon vorhanden" + the path on the next line: kept.
        if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
            const std::string_view rest = text.substr(nl + 1);
            message(std::string(rest.substr(0, rest.find('\n'))) + ": exists, kept (--overwrite replaces it)");
            return Answer::no;
        }
        return ConsoleHost::ask(text, with_cancel);
    }
};

}  // namespace

bool parse_share(const std::string& text, int& i, int& n) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    auto a = parse_int(text.substr(0, slash)), b = parse_int(text.substr(slash + 1));
    if (!a || !b || *b < 1 || *a < 1 || *a > *b || *b > 100000) return false;
    i = int(*a), n = int(*b);
    return true;
}

void add_batch_command(CLI::App& app, Common& common, int& exit_code) {
    struct Args {
        std::string recipe, input_dir, output_dir, shard;
        bool overwrite = false;
    };
    static Args a;
    auto* cmd = app.add_subcommand("batch", "Run a batch recipe (.kvb) over its inputs");
    cmd->footer(R"(The recipe's first step names the first file of a numbered series (img1.fit,
img2.fit ... : the number before the extension counts up) and the target; with "Alle
Dateien im Ordner" every picture of that folder is taken, with "Eingangsliste" the files
listed. Each input is loaded, taken through the steps and saved: a target "out.fit" gives
out_0001.FIT, out_0002.FIT ... (the counter is the input's place in the series), a target
"out*.fit" or "*.fit" gives KV_ + the input's name. BMP, JPG, TIF and PNG targets are saved
as pictures, everything else as FITS.

An input that cannot be read or processed is reported and counted, and the run goes on.
Without --overwrite an existing output is kept and counted as skipped. The last line on
stderr reads "done N, failed N, skipped N, S s", the failed inputs named one per line
above it; the exit status is 0 only when no input failed.

--shard I/N takes the inputs whose place in the series is I, I+N, I+2N ... (counted from
1), so N machines (or N jobs of GNU parallel or a Slurm array) share a series without
two of them writing the same output: run the same recipe with --shard 1/N ... N/N.)");
    cmd->add_option("recipe", a.recipe, "the .kvb file")->required();
    cmd->add_option("--input-dir", a.input_dir, "folder of the inputs instead of the recipe's");
    cmd->add_option("--output-dir", a.output_dir, "folder of the outputs instead of the recipe's");
    cmd->add_flag("--overwrite", a.overwrite, "replace existing outputs");
    cmd->add_option("--shard", a.shard, "this job's share I/N of the inputs");
    cmd->callback([&] {
        auto fail = [&](int code, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            exit_code = code;
        };
        BatchOptions options;
        // Nobody corrects marks here: a stacking step skips frames below its quality
        // limit, and one that needs marks says so (`stack` takes them).
        options.headless = true;
        options.input_dir = a.input_dir;
        options.output_dir = a.output_dir;
        options.overwrite = a.overwrite;
        if (!a.shard.empty() && !parse_share(a.shard, options.shard, options.shards))
            return fail(2, "--shard wants I/N with 1 <= I <= N");
        auto recipe = load_recipe(a.recipe);
        if (!recipe) return fail(2, a.recipe + ": " + error_text(recipe.status()));
        BatchHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) return fail(2, "unusable settings");
        const auto t0 = std::chrono::steady_clock::now();
        BatchRun run(wb, std::move(*recipe), options);
        if (Status s = run.start(); !s) return fail(s.code() == Error::io ? 1 : 2, error_text(s));
        while (run.next()) {
        }
        run.finish();
        const BatchSummary& sum = run.summary();
        for (const std::string& f : sum.failed_inputs) std::fprintf(stderr, "failed: %s\n", f.c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "done %d, failed %d, skipped %d, %.1f s\n", sum.done, sum.failed,
                     sum.skipped, seconds);
        if (sum.failed > 0 || sum.aborted) exit_code = 1;
    });
}

}  // namespace kv::cli
