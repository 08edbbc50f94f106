// stack: a series of light frames aligned on the first and stacked, as the batch's add
// step does it, from a recipe built here; one JSON line.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/batch_run.h"
#include "core/numbers.h"
#include "commands.h"
#include "json.h"
#include "stack/shift.h"

namespace kv::cli {

namespace {

namespace fs = std::filesystem;

// Nobody answers: the target folder is created, the kept share of a shift list is the
// one asked for on the command line, everything else takes the console's default.
class StackHost : public ConsoleHost {
public:
    // The text that every prompt receives; the command sets it from --keep before the run.
    std::string keep = "100";
    // Only a question whose text begins with "Der Zielordner:" is answered yes. Every other
    // question gets the console host's own answer.
    Answer ask(std::string_view text, bool with_cancel) override {
        if (text.rfind("Der Zielordner:", 0) == 0) return Answer::yes;
        return ConsoleHost::ask(text, with_cancel);
    }
    // Returns keep for every prompt, whatever its question or default value.
    std::optional<std::string> prompt_value(std::string_view, std::string_view,
                                            std::string_view) override {
        return keep;
    }
};

}  // namespace

// Builds a recipe for the batch engine: a files step, an optional dark step (code 11), an optional
// flat step (code 12) and the add step (code 10). It then runs the recipe through BatchRun and
// prints the summary as one JSON line.
void add_stack_command(CLI::App& app, Common& common, int& exit_code) {
    struct Args {
        std::vector<std::string> paths;
        std::string function = "Add", marks, dark, flat, shift_list, comet, planet;
        std::string star_check = "skip", save_recipe, shard, partial, band;
        std::vector<std::string> rects, points, multi;
        bool hotpixel = false, temperature = false, auto_scale = false, per_minute = false;
        double keep = 100;
    };
    // Static for the same reason as the shift command's arguments: CLI11 fills these members and
    // runs the callback after this function returns.
    static Args a;
    auto* cmd = app.add_subcommand(
        "stack", "Align a series of frames on the first and stack them; one JSON line");
    cmd->footer(R"(Arguments: OUT FILE... - the stack's file and the frames, the first being the
reference. Marks go on the first FILE: --rect x0,y0,x1,y1 around a star (the first is mark 1,
the next mark 2), --point x,y for the star within 10 pixels of it, --multi x0,y0,x1,y1 (three
or more) for multipoint alignment. --marks 0|1|2|M picks the alignment (default: what the
marks given allow): 0 none, 1 translation, 2 with rotation and scale, M multipoint. The marks
follow the stars from frame to frame; a frame whose match quality falls below the running
limit of the star check is skipped (--star-check skip), taken (accept) or ends the run
(abort), and is named in "low_quality". Functions: Add (frame mean x frame count, where only
some frames have data too), Min, Max, and Median, MittelMed, Sigma in a second pass over the
files with the measured shifts (these take no --dark or --flat: calibrate first).
With marks the shift list goes beside the first FILE as VList_<marks>Stars_<n>files.fvl (into
OUT's folder when that one is not writable); --shift-list loads one instead of measuring
(the list's frames are then the ones stacked), --keep PERCENT keeps those of best quality. --comet DX,DY adds a comet's motion per frame
(per minute of capture time with --per-minute). --save-recipe writes the recipe this command
runs, for `batch`. --shard I/N --partial P.kvp stacks every N-th frame into a partial file
for `combine-partials` (OUT is then not written and may be "-"; every shard measures
against the first FILE).
Median, MittelMed and Sigma share the work by rows instead: once the shifts are measured
(one list for all frames), --shift-list LIST --band K/M --partial P.kvp stacks band K of M.
Exit status 0 when every frame was stacked or skipped by the star check and OUT was saved,
1 when a frame failed or the run aborted, 2 for bad usage.)");
    cmd->add_option("paths", a.paths, "OUT FILE...")->required();
    cmd->add_option("--function", a.function, "how the frames combine")
        ->check(CLI::IsMember({"Add", "Min", "Max", "Median", "MittelMed", "Sigma"}));
    cmd->add_option("--marks", a.marks, "alignment: 0, 1, 2 or M")
        ->check(CLI::IsMember({"0", "1", "2", "M"}));
    cmd->add_option("--rect", a.rects, "rectangle around a star of the first FILE (repeatable)");
    cmd->add_option("--point", a.points, "a star of the first FILE at x,y (repeatable)");
    cmd->add_option("--multi", a.multi, "multipoint star rectangle of the first FILE (repeatable)");
    cmd->add_option("--dark", a.dark, "master dark subtracted from every frame");
    cmd->add_flag("--hotpixel", a.hotpixel, "hot pixels of the dark become transparent");
    cmd->add_flag("--temperature", a.temperature, "dark scaled to each frame's temperature");
    cmd->add_option("--flat", a.flat, "master flat every frame is divided by");
    cmd->add_flag("--auto-scale", a.auto_scale, "flat fitted to each frame");
    cmd->add_option("--shift-list", a.shift_list, "a .fvl list: align by it, measure nothing");
    cmd->add_option("--keep", a.keep, "percent of the list's frames kept, best first")
        ->check(CLI::Range(0.001, 100.0));
    cmd->add_option("--comet", a.comet, "comet motion DX,DY per frame");
    cmd->add_flag("--per-minute", a.per_minute, "--comet is per minute of capture time");
    cmd->add_option("--planet", a.planet, "planet frames: edge[:PERCENT] or xcorr");
    cmd->add_option("--star-check", a.star_check, "frames below the quality limit")
        ->check(CLI::IsMember({"skip", "accept", "abort"}));
    cmd->add_option("--save-recipe", a.save_recipe, "write the recipe as a .kvb file");
    cmd->add_option("--shard", a.shard, "this job's share I/N of the frames");
    cmd->add_option("--partial", a.partial, "write the shard's sum here instead of OUT");
    cmd->add_option("--band", a.band, "Median/MittelMed/Sigma: only band K/M of the rows");
    // The callback works in a fixed order: batch options, shard and band checks, paths, marks,
    // recipe, host and workbench, optional recipe file, run, summary.
    cmd->callback([&] {
        auto fail = [&](int code, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            exit_code = code;
        };
        BatchOptions options;
        options.headless = true;
        options.overwrite = true;  // OUT is named on the command line
        // Every word other than "accept" or "abort" means skip; the option check allows only the
        // three words.
        options.low_quality = a.star_check == "accept"  ? LowQualityPolicy::accept
                              : a.star_check == "abort" ? LowQualityPolicy::abort
                                                        : LowQualityPolicy::skip;
        // parse_share splits I/N into the shard index and count. Its failure, or a missing
        // --partial, is a usage error.
        if (!a.shard.empty() && !parse_share(a.shard, options.shard, options.shards))
            return fail(2, "--shard wants I/N with 1 <= I <= N");
        if (!a.shard.empty() && a.partial.empty()) return fail(2, "--shard needs --partial");
        // A row band is valid only for Median, MittelMed or Sigma, and only together with
        // --partial.
        if (!a.band.empty()) {
            if (!parse_share(a.band, options.band, options.bands))
                return fail(2, "--band wants K/M with 1 <= K <= M");
            if (a.partial.empty() || (a.function != "Median" && a.function != "MittelMed" &&
                                      a.function != "Sigma"))
                return fail(2, "--band belongs to Median, MittelMed and Sigma with --partial");
        }
        // The first path is always OUT, also when a partial is written instead: an OUT
        // left from an earlier run (or from combine-partials) must never be taken for the
        // first frame. "-" stands for no OUT.
        std::vector<std::string> files = a.paths;
        std::string out = files.front() == "-" ? std::string() : files.front();
        files.erase(files.begin());
        // With OUT given as "-", a partial file is the only output, so --partial must be set.
        if (out.empty() && a.partial.empty()) return fail(2, "OUT \"-\" needs --partial");
        if (files.empty()) return fail(2, "no frames to stack");
        // Names on the command line are the shell's, not beside the first frame.
        auto absolute = [](std::string& p) {
            // Relative names are resolved against the current directory, and lexically_normal
            // removes "." and ".." segments. An empty name stays empty, so an option that was not
            // given stays unset.
            if (!p.empty()) p = fs::absolute(p).lexically_normal().string();
        };
        for (std::string& f : files) absolute(f);
        absolute(out);
        absolute(a.dark), absolute(a.flat), absolute(a.shift_list);
        options.partial_path = a.partial;

        Marks marks;
        std::vector<std::string> rects = a.rects;
        // Each point becomes a rectangle reaching 10 pixels to every side, appended after the
        // --rect texts. For example, point 100,50 becomes 90,40,110,60, so rectangles take the
        // lower mark numbers.
        for (const std::string& p : a.points) {
            const std::vector<double> v = parse_list(p);
            if (v.size() != 2) return fail(2, "bad point " + p + " (x,y)");
            rects.push_back(fmt::format("{},{},{},{}", int(v[0]) - 10, int(v[1]) - 10,
                                        int(v[0]) + 10, int(v[1]) + 10));
        }
        // The points already travel as rectangles, so no separate point list is passed.
        if (std::string bad = add_marks(marks, rects, {}); !bad.empty()) return fail(2, bad);
        for (const std::string& m : a.multi) {
            const std::vector<double> v = parse_list(m);
            if (v.size() != 4) return fail(2, "bad rectangle " + m + " (x0,y0,x1,y1)");
            marks.extra.push_back(Mark::rectangle(int(v[0]), int(v[1]), int(v[2]), int(v[3])));
        }
        if (rects.size() > 2) return fail(2, "at most two --rect/--point marks");
        // Any --multi means multipoint alignment, which counts as 3. Otherwise the count is the
        // number of rect and point marks. An explicit --marks overrides this, with "M" becoming 3;
        // the option check ensures parse_int gets a digit.
        int mark_count = !marks.extra.empty() ? 3 : int(rects.size());
        if (!a.marks.empty()) mark_count = a.marks == "M" ? 3 : int(*parse_int(a.marks));
        // With a shift list, nothing is measured, so no marks are required. Otherwise, --marks 2
        // with a single --rect fails, because 1 mark is less than 2.
        if (a.shift_list.empty() && mark_count > 0) {
            const size_t have = mark_count == 3 ? marks.extra.size() : rects.size();
            if ((mark_count == 3 && have < 3) || (mark_count < 3 && int(have) < mark_count))
                return fail(2, fmt::format("--marks {} needs {} on the first FILE", a.marks,
                                           mark_count == 3 ? "three --multi rectangles"
                                                           : std::to_string(mark_count) + " --rect or --point"));
        }
        options.first_marks = marks;

        Recipe recipe;
        // Step 0 names the first frame and the target. Without OUT, the target becomes the first
        // frame's path plus ".stack.fit", for example a.fit becomes a.fit.stack.fit; the shard's
        // result goes to the partial path.
        recipe.steps[0].values = {files.front(), out.empty() ? files.front() + ".stack.fit" : out,
                                  "", ""};
        recipe.input_list = files;
        if (!a.dark.empty()) {
            // Passing steps.size() appends a step, so the dark step comes before the flat step.
            // set_step ends the recipe at code 10, so the add step must be appended last.
            recipe.set_step(recipe.steps.size(), 11);
            recipe.steps.back().values[0] = a.dark;
            recipe.steps.back().option = a.hotpixel;
            recipe.steps.back().temperature = a.temperature;
        }
        if (!a.flat.empty()) {
            recipe.set_step(recipe.steps.size(), 12);
            recipe.steps.back().values[0] = a.flat;
            recipe.steps.back().option = a.auto_scale;
        }
        recipe.set_step(recipe.steps.size(), 10);
        // This reference stays valid because no later call resizes steps.
        BatchStep& add = recipe.steps.back();
        // For a stacking step, int_option is its star count: 0, 1, 2 or 3 for multipoint.
        add.int_option = mark_count;
        const std::vector<std::string> words = {"Add", "Min", "Max", "Median", "MittelMed", "Sigma"};
        // The enum value is the word's index in this list; the IsMember check ensures the word is
        // found.
        add.add.function = StackFunction(
            std::find(words.begin(), words.end(), a.function) - words.begin());
        if (!a.comet.empty()) {
            const std::vector<double> v = parse_list(a.comet);
            if (v.size() != 2) return fail(2, "--comet wants DX,DY");
            add.add.comet_x = v[0], add.add.comet_y = v[1];
        }
        add.add.per_minute = a.per_minute;
        if (!a.planet.empty()) {
            add.add.page = AddStepPage::planet;
            if (a.planet == "xcorr") {
                add.add.planet_edges = false;
            } else if (a.planet.rfind("edge", 0) == 0) {
                add.add.planet_edges = true;
                if (a.planet.size() > 4) {
                    auto pc = a.planet[4] == ':' ? parse_double(a.planet.substr(5)) : std::nullopt;
                    if (!pc || !(*pc >= 0 && *pc <= 100))
                        return fail(2, "--planet wants edge[:PERCENT] or xcorr");
                    add.add.edge_percent = *pc;
                }
            } else {
                return fail(2, "--planet wants edge[:PERCENT] or xcorr");
            }
        }
        add.add.shift_list = a.shift_list;

        StackHost host;
        host.keep = format_double(a.keep);
        Workbench wb(host);
        if (!setup_workbench(wb, common)) return fail(2, "unusable settings");
        // When the common options name an interpolation, the add step takes the workbench's
        // setting after setup_workbench has applied it.
        if (!common.interpolation.empty()) add.add.interpolation = wb.settings.interpolation;
        // The recipe file is written before the run, so it exists even when the run then fails.
        if (!a.save_recipe.empty())
            if (Status s = save_recipe(a.save_recipe, recipe); !s)
                return fail(1, a.save_recipe + ": " + error_text(s));
        const auto t0 = std::chrono::steady_clock::now();
        BatchRun run(wb, recipe, options);
        // An I/O error while starting exits with 1; any other start error counts as bad usage (2).
        if (Status s = run.start(); !s) return fail(s.code() == Error::io ? 1 : 2, error_text(s));
        // next() processes the run step by step until it returns false; finish() then completes
        // the run before the summary is read.
        while (run.next()) {
        }
        run.finish();
        const BatchSummary& sum = run.summary();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "stacked %zu, skipped %d, failed %d, %.1f s\n", sum.stacked.size(),
                     sum.skipped, sum.failed, seconds);
        // A shard or band writes the partial file instead of the target. saved compares that exact
        // path string with the summary's outputs.
        const std::string written = a.partial.empty() ? sum.target : a.partial;
        const bool saved = std::find(sum.outputs.begin(), sum.outputs.end(), written) !=
                           sum.outputs.end();
        std::printf("{\"output\":%s,\"saved\":%s,\"stacked\":%s,\"skipped\":%d,\"failed\":%s,"
                    "\"low_quality\":%s,\"shift_list\":%s,\"aborted\":%s}\n",
                    json_string(written).c_str(), saved ? "true" : "false",
                    json_list(sum.stacked).c_str(), sum.skipped,
                    json_list(sum.failed_inputs).c_str(), json_list(sum.low_quality).c_str(),
                    json_string(sum.shift_list).c_str(), sum.aborted ? "true" : "false");
        // Skipped frames alone do not fail the command; a failed frame, an abort or an unsaved
        // output does.
        if (sum.failed > 0 || sum.aborted || !saved) exit_code = 1;
    });
}

}  // namespace kv::cli
