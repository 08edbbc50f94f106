// combine-partials: the partial stacks (".kvp") that the machines of a sharded run wrote,
// reduced to the finished stack.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "json.h"
#include "ops/job_texts.h"
#include "stack/combine.h"
#include "stack/stack_partial.h"

namespace kv::cli {

namespace {

// Gives the word for the JSON "kind" field; the empty return covers a value outside the four
// cases.
const char* kind_word(StackPartial::Kind kind) {
    switch (kind) {
        case StackPartial::Kind::sum: return "sum";
        case StackPartial::Kind::minimum: return "minimum";
        case StackPartial::Kind::maximum: return "maximum";
        case StackPartial::Kind::band: return "band";
    }
    return "";
}

// The reducer counts partials from 1 in the order given; a message names their files.
std::string with_paths(std::string detail, const std::vector<std::string>& paths) {
    for (size_t i = paths.size(); i >= 1; --i) {
        const std::string key = "partial " + std::to_string(i);
        for (size_t at = detail.find(key); at != std::string::npos;
             at = detail.find(key, at + key.size())) {
            const size_t after = at + key.size();
            if (after < detail.size() && detail[after] >= '0' && detail[after] <= '9') continue;
            if (detail.compare(after, 2, " (") == 0) continue;  // named already
            detail.insert(after, " (" + paths[i - 1] + ")");
        }
    }
    return detail;
}

// A shift list, or the shift records a shard's partial stack holds.
Result<ShiftList> list_of(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lower-casing lets ".KVP" and ".Kvp" count as partials too.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".kvp") return load_shift_list(path);
    auto partial = load_stack_partial(path);
    if (!partial) return partial.status();
    ShiftList list;
    list.marks = 0;
    // A frame with points counts as 3 marks; otherwise its pair count, clamped to 0..2, is used.
    // The list takes the largest value, so frames with pair counts 1 and 2 and no points give 2. A
    // result of 0 means no frame was measured.
    for (const FrameShift& f : partial->shifts)
        list.marks = std::max(list.marks, f.points.empty() ? std::clamp(f.pair.count, 0, 2) : 3);
    if (list.marks == 0)
        return Status{Error::format, path + ": its frames were stacked without measuring"};
    list.frames = std::move(partial->shifts);
    return list;
}

// Shift lists of the shards of a first pass, one after the other: the list a second
// pass (Median, Mittelmed, Sigma by bands) places the frames with.
void merge_shift_lists(const std::string& output, const std::vector<std::string>& paths,
                       int& exit_code) {
    // fail returns void, so "return fail(...)" reports to stderr, sets status 1 and leaves the
    // function in one step.
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "combine-partials: %s\n", why.c_str());
        exit_code = 1;
    };
    ShiftList merged;
    std::set<std::string> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto list = list_of(paths[i]);
        if (!list) return fail(error_text(list.status()));
        // The first list sets the mark count and every later list must have the same one. A frame
        // path seen before, in this list or an earlier one, is refused. Saving comes only after
        // every list has passed these checks.
        if (i == 0) merged.marks = list->marks;
        if (list->marks != merged.marks)
            return fail(fmt::format("{}: a list of {} marks, {} has {}", paths[i], list->marks,
                                    paths[0], merged.marks));
        for (FrameShift& f : list->frames) {
            if (!seen.insert(f.path).second)
                return fail(fmt::format("{}: frame {} is in more than one list", paths[i], f.path));
            merged.frames.push_back(std::move(f));
        }
    }
    if (Status s = save_shift_list(output, merged); !s)
        return fail(output + ": " + error_text(s));
    std::printf("{\"output\":%s,\"kind\":\"shift list\",\"partials\":%zu,\"frames\":%zu,"
                "\"marks\":%d}\n",
                json_string(output).c_str(), paths.size(), merged.frames.size(), merged.marks);
}

}  // namespace

void add_partial_command(CLI::App& app, Common& common, int& exit_code) {
    struct Args {
        std::string output;
        std::vector<std::string> partials;
    };
    static Args a;
    auto* cmd = app.add_subcommand(
        "combine-partials", "Put the partial stacks of a sharded run together; one JSON line");
    cmd->footer(R"(Every partial (".kvp") holds what one machine stacked: for Add the sums of its
frames' values and how many frames covered each pixel, for Min and Max the smallest or
largest value so far, for the two-pass functions (Median, Mittelmed, Sigma) a band of
finished rows. Sums are added, minima and maxima combined, bands put together by their
rows; partials of different stacks (kind, size, planes), frames given twice, bands that
overlap or leave rows out are refused. OUT is written as 32-bit float FITS (an existing
OUT is replaced atomically) with the first frame's header, the mean CCD-TEMP and a HISTORY
card. Exit status 0 when OUT was written, 1 when a partial is missing, damaged or does not
fit the others (nothing is written), 2 for bad usage.
When OUT ends in ".fvl", the inputs are the shift lists (".fvl") or partials (".kvp", their
shift records) of the shards of a first pass (Median, Mittelmed, Sigma): they are joined
in the order given into one list for the second pass; lists of other marks or frames
given twice are refused.)");
    cmd->add_option("output", a.output, "the finished stack")->required();
    cmd->add_option("partials", a.partials, "the partial stacks (or shift lists), in any order")
        ->required();
    cmd->callback([&] {
        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) {
            exit_code = 2;
            return;
        }
        std::string extension = std::filesystem::path(a.output).extension().string();
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The output's extension alone chooses between joining shift lists and reducing partial
        // stacks.
        if (extension == ".fvl") return merge_shift_lists(a.output, a.partials, exit_code);
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "combine-partials: %s\n", why.c_str());
            exit_code = 1;
        };
        std::vector<StackPartial> partials;
        for (const std::string& path : a.partials) {
            auto p = load_stack_partial(path);
            if (!p) return fail(error_text(p.status()));
            partials.push_back(std::move(*p));
        }
        // The count is taken before partials is moved into reduce_partials.
        const size_t count = partials.size();
        auto reduced = reduce_partials(std::move(partials));
        if (!reduced) return fail(with_paths(reduced.status().detail(), a.partials));
        HeaderCards header;
        auto image = partial_image(*reduced, header);
        if (!image) return fail(error_text(image.status()));

        Slot& s = wb.slot(1);
        // Resets every field of the slot to its default before the reduced image and header are
        // put in.
        s = Slot{};
        s.image = std::move(*image);
        s.header = std::move(header);
        // A partial without a header of its own still gets one that holds the HISTORY.
        if (s.header.size() < 6 || s.header.find_end() < 3)
            s.header.make_minimal(s.image.width, s.image.height, s.image.is_colour,
                                  s.image.colour_model);
        s.used = true;
        s.file_name = a.output;
        const StackPartial& r = *reduced;
        // Sums, minima and maxima say what one machine's stack says; a band's header
        // already names its function.
        if (r.kind != StackPartial::Kind::band) {
            // A minimum or maximum partial maps to the matching CombineType, and a sum to add;
            // band partials never reach here.
            const CombineType type = r.kind == StackPartial::Kind::minimum ? CombineType::minimum
                                     : r.kind == StackPartial::Kind::maximum
                                         ? CombineType::maximum
                                         : CombineType::add;
            s.header.append_history(fmt::format("{} Bilder {}", r.frames, combine_word(type)),
                                    &wb.language.header_chars());
        }
        s.header.append_history(
            fmt::format("{} {}", count, job_text(wb.language, "Teilstapel zusammengesetzt")),
            &wb.language.header_chars());
        // -32 asks for 32-bit float when the output is FITS; the format itself still follows the
        // output's extension.
        if (Status saved = save_slot(wb, 1, a.output, -32); !saved)
            return fail(a.output + ": " + error_text(saved));

        // The mean CCD temperature is the sum divided by the count of readings, so -30 over 3
        // readings gives -10; with no readings the field is JSON null.
        const std::string temperature =
            r.temperature_count > 0
                ? fmt::format("{}", r.temperature_sum / r.temperature_count)
                : "null";
        std::printf("{\"output\":%s,\"kind\":\"%s\",\"partials\":%zu,\"frames\":%d,"
                    "\"width\":%d,\"height\":%d,\"planes\":%d,\"ccd_temp\":%s}\n",
                    json_string(a.output).c_str(), kind_word(r.kind), count, r.frames, r.width,
                    r.height, r.planes, temperature.c_str());
    });
}

}  // namespace kv::cli
