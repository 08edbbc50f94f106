/*
 * Runs a batch recipe over a series of frames on the workbench, one frame per call of `next`.
 * `start` checks every step and its numbers and files, resolves the target, and picks the inputs:
 * an explicit list, all loadable files of the first file's folder, or a numbered series walked
 * from the first file. If the recipe has an add (10) or fit (14) step, `start` also sets up a
 * `SeriesStack`. Each `next` loads one input into a free slot, runs steps 2 onward through
 * `apply_step`, and saves the result, or leaves it to the stack. `finish` writes the stack (with a
 * second pass for Median, Mittelmed and Sigma) and the shift list. The input cursor, the per-frame
 * flags, the summary counters and the cache of parameter images live in the object from `start` to
 * `finish`.
 */
#include "app/batch_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/open_file.h"
#include "colour/debayer.h"
#include "colour/debayer_commands.h"
#include "colour/load_commands.h"
#include "core/numbers.h"
#include "ops/job_texts.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "ops/frame.h"
#include "ops/registry.h"
#include "process/geometry/geometry.h"
#include "stack/calibration.h"
#include "stack/combine.h"
#include "stack/master_commands.h"
#include "stack/shift_list.h"
#include "view/histogram.h"
#include "workbench/fits_file.h"
#include "workbench/load_file.h"
#include "workbench/raw_adapter.h"
#include "workbench/save_file.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

// Codes the batch runs, each through the command or kernel of its menu item.
constexpr int kBuilt[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                          19, 20, 21, 22, 23, 26, 29, 30};

// Codes whose step runs a kernel straight on the planes: they need neither statistics
// nor a display range, so a recipe of only these loads FITS frames without them.
constexpr int kDirect[] = {1, 11, 12, 20, 22};

// True only for the codes in kDirect. `start` uses it over steps 2 onward: for example, a recipe
// of crop (1) and dark (11) is direct-only, while one that adds resize (3) is not.
bool direct(int code) {
    return std::find(std::begin(kDirect), std::end(kDirect), code) != std::end(kDirect);
}

// Up to this many successive numbers are tried past a gap of a series.
constexpr int kSeriesGap = 250;

// Trims, then parses. An empty or non-numeric value gives nullopt; `start` refuses that for
// numeric labels, and `apply_step`'s `v` turns it into 0.
std::optional<double> number(const std::string& text) {
    return parse_double(trim(text));
}

}  // namespace

// Increments the run of digits just before the extension of the last path component, keeping its
// width. For example, "img/m31_009.fit" becomes "img/m31_010.fit" and "a99.fit" becomes
// "a100.fit". "a999.fit" and a name without digits give nullopt, which ends a series.
std::optional<std::string> next_series_name(std::string_view path) {
    const size_t sep = path.find_last_of('/');
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder, as in "run.1/img7". The digits are then
    // taken from the end of the name.
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep))
        dot = path.size();
    size_t first = dot;
    // The scan stops at the start of the file name, so digits of a folder name are never taken.
    while (first > (sep == std::string_view::npos ? 0 : sep + 1) && path[first - 1] >= '0' &&
           path[first - 1] <= '9')
        --first;
    if (first == dot) return std::nullopt;
    std::string digits(path.substr(first, dot - first));
    int i = int(digits.size()) - 1;
    // Trailing nines turn into zeros while the carry moves left. For example, "0199" becomes
    // "0200" when the loop stops at the '1'.
    for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
    if (i >= 0) {
        ++digits[size_t(i)];
    } else {
        // A carry past the first digit adds one, up to three digits.
        if (digits.size() >= 3) return std::nullopt;
        digits.insert(digits.begin(), '1');
    }
    return std::string(path.substr(0, first)) + digits + std::string(path.substr(dot));
}

std::string batch_output_name(std::string_view target, std::string_view input, int counter,
                              std::string_view fits_extension) {
    const fs::path t{std::string(target)};
    std::string ext = t.extension().string();
    ext = ext.size() >= 4 ? to_upper(ext.substr(0, 4)) : std::string(fits_extension);
    const std::string stem = t.stem().string();
    fs::path name;
    if (stem.empty() || stem.back() == '*')
        name = "KV_" + fs::path{std::string(input)}.stem().string() + ext;
    else
        name = fmt::format("{}_{:04}{}", stem, counter, ext);
    return (t.parent_path() / name).string();
}

// An empty result means the step can run. Codes outside the table and codes not in kBuilt get the
// same text, and code 20 is refused only when its option box is ticked. `apply_step`'s default
// case returns this text as well.
std::string batch_function_missing(const BatchStep& step) {
    const BatchFunction* f = batch_function(step.code);
    if (!f) return "Diese Funktion gibt es noch nicht.";
    if (std::find(std::begin(kBuilt), std::end(kBuilt), step.code) == std::end(kBuilt))
        return "Diese Funktion gibt es noch nicht.";
    if (step.code == 20 && step.option)
        return "Transparenz interpolieren gibt es noch nicht.";
    return "";
}

BatchRun::BatchRun(Workbench& wb, Recipe recipe, BatchOptions options)
    : m_wb(wb), m_recipe(std::move(recipe)), m_options(std::move(options)) {}

BatchRun::~BatchRun() = default;

// The order matters: validation and path resolution come before any file check, and the stack step
// is set up last because `start_series` may replace the input list with the frames of a shift
// list. Every refusal is shown to the user through the host and also returned.
Status BatchRun::start() {
    auto refuse = [this](const std::string& text) {
        m_wb.host().message(text);
        return Status{Error::bad_parameter, text};
    };
    if (m_recipe.steps.empty() || m_recipe.steps[0].code != 0)
        return refuse(job_text(m_wb.language, "Schritt 1 muss die Dateien festlegen."));
    const BatchStep& files = m_recipe.steps[0];
    // In step 1, value 0 is the first input and value 1 is the target.
    m_first = trim(files.values[0]);
    m_target = trim(files.values[1]);
    // Names without a folder (target, darks, flats, masks) are beside the first input.
    m_base_dir = (m_recipe.input_list.empty() ? fs::path(m_first)
                                              : fs::path(m_recipe.input_list.front()))
                     .parent_path()
                     .string();
    // Only the folder is replaced; the first file's name is kept.
    if (!m_options.input_dir.empty() && !m_first.empty())
        m_first = (fs::path(m_options.input_dir) / fs::path(m_first).filename()).string();
    // A target without a folder goes beside the first file.
    fs::path target(m_target);
    if (target.is_relative()) target = fs::path(m_base_dir) / target;
    // With an output folder, only the target's file name survives from the recipe.
    if (!m_options.output_dir.empty()) target = fs::path(m_options.output_dir) / target.filename();
    m_target = target.string();
    m_target_dir = target.parent_path().string();

    // Every step must be one the program can run, with numbers where it wants numbers.
    for (size_t n = 1; n < m_recipe.steps.size(); ++n) {
        const BatchStep& s = m_recipe.steps[n];
        const BatchFunction* f = batch_function(s.code);
        const std::string step_name = fmt::format(
            "{}. {}", n + 1,
            f ? batch_function_text(m_wb.language, s.code, BatchPart::name, f->name) : "?");
        if (std::string why = batch_function_missing(s); !why.empty())
            return refuse(step_name + ": " + job_text(m_wb.language, why));
        // Labels named "Dateiname" hold file names and empty labels are unused. Every other label
        // must hold a number; a value such as "abc" stops the run here.
        for (size_t k = 0; k < 4; ++k) {
            if (f->labels[k].empty() || f->labels[k] == "Dateiname") continue;
            if (!number(s.values[k]))
                return refuse(fmt::format(
                    "{}: {} \"{}\" {}", step_name,
                    batch_function_text(m_wb.language, s.code, BatchPart(k + 1), f->labels[k]),
                    s.values[k], job_text(m_wb.language, "ist keine Zahl")));
        }
        // Code 13's parameter is a colour-sensor preset, not an image, so it is checked with the
        // preset reader instead of `parameter_image`.
        if (s.code == 13) {
            // The colour-sensor preset is read whole now, so that a bad one stops the run
            // before the first frame.
            DebayerSettings preset;
            if (!load_debayer_settings(resolved(std::string(trim(s.values[0]))), preset))
                return refuse(fmt::format("{}: {} {}", step_name, s.values[0],
                                          job_text(m_wb.language, "konnte nicht geladen werden.")));
        } else if (f->labels[0] == "Dateiname") {
            Status st;
            if (!parameter_image(std::string(trim(s.values[0])), st))
                return refuse(fmt::format("{}: {} {}", step_name, s.values[0],
                                          job_text(m_wb.language, "konnte nicht geladen werden.")));
        }
    }
    std::error_code ec;
    // Only series and folder modes depend on the first file existing; an explicit input list is
    // checked frame by frame in `next`.
    if (m_recipe.input_list.empty() && !fs::is_regular_file(m_first, ec)) {
        m_wb.host().message(job_text(m_wb.language, "Die Anfangsdatei wurde nicht gefunden!"));
        return {Error::io, "no first file " + m_first};
    }
    // Any answer but yes cancels the run rather than writing beside a missing folder.
    if (!m_target_dir.empty() && !fs::is_directory(m_target_dir, ec)) {
        if (m_wb.host().ask(job_text(m_wb.language, "Der Zielordner:") + "\n" + m_target_dir + "\n" +
                            job_text(m_wb.language, "existiert nicht, soll der Ordner erstellt werden?")) !=
            Answer::yes)
            return {Error::cancelled, "no target folder"};
        // `create_directories` also returns false when the folder already exists, so
        // `is_directory` is asked before reporting a failure.
        if (!fs::create_directories(m_target_dir, ec) && !fs::is_directory(m_target_dir)) {
            m_wb.host().message(job_text(m_wb.language, "Fehler beim Versuch den Zielordner zu erstellen!"));
            return {Error::io, "cannot create " + m_target_dir};
        }
    }
    // Fewer than three free slots refuse the run before any frame is read.
    if (kSlotCount - m_wb.slots().count_used() < 3) {
        m_wb.message(8969, "Es sind zu viele Bilder geöffnet.");
        return {Error::no_free_slot, "three free slots are needed"};
    }
    // The inputs.
    if (!m_recipe.input_list.empty()) {
        m_list = m_recipe.input_list;
    } else if (m_recipe.all_files_in_folder) {
        // The folder listing includes the user's raw extensions. It is sorted by path string, so
        // the frame order does not depend on the directory's own order.
        const auto extensions = loadable_extensions(user_raw_extensions(m_wb));
        for (const auto& e : fs::directory_iterator(fs::path(m_first).parent_path(), ec))
            if (e.is_regular_file(ec) && has_loadable_extension(e.path().string(), extensions))
                m_list.push_back(e.path().string());
        std::sort(m_list.begin(), m_list.end());
    } else {
        // In series mode, the first file starts the chain that `next_input` walks number by
        // number.
        m_series_next = m_first;
    }
    // Only the first add or fit step sets up the stack; the `break` ignores any later one.
    for (size_t n = 1; n < m_recipe.steps.size(); ++n) {
        if (m_recipe.steps[n].code != 10 && m_recipe.steps[n].code != 14) continue;
        if (Status st = start_series(m_recipe.steps[n], n); !st) return st;
        break;
    }
    // `all_of` over an empty range is true, so a recipe of only step 1 also counts as direct-only.
    m_direct_only = std::all_of(m_recipe.steps.begin() + 1, m_recipe.steps.end(),
                                [](const BatchStep& st) { return direct(st.code); });
    // Copied, so that a "yes" at the first existing output can switch overwriting on for the rest
    // of the run.
    m_overwrite_all = m_options.overwrite;
    m_wb.abort_requested = false;
    m_started = true;
    return Status::success();
}

// In list mode, returns the next entry. In series mode, returns the current name if it exists and
// moves the chain on. With gaps skipped (step 1's option), up to 250 numbers past a missing one
// are tried: if 007 is missing, 008 through 257 are checked. When the series ends, both cursors
// are exhausted, so every later call returns nullopt.
std::optional<std::string> BatchRun::next_input() {
    if (!m_series_next) {
        if (m_list_pos >= m_list.size()) return std::nullopt;
        return m_list[m_list_pos++];
    }
    std::error_code ec;
    std::optional<std::string> name = m_series_next;
    const bool skip_gaps = m_recipe.steps[0].option;
    for (int tries = 0; name; ++tries) {
        if (fs::is_regular_file(*name, ec)) {
            m_series_next = next_series_name(*name);
            return name;
        }
        // A missing number ends the series, unless gaps are skipped.
        if (!skip_gaps || tries >= kSeriesGap) break;
        name = next_series_name(*name);
    }
    m_series_next = std::nullopt;
    m_list_pos = m_list.size();
    return std::nullopt;
}

// Returns true while more frames may follow, and false at the end, on abort, or before `start`. A
// call loads at most one frame; inputs of other shards are passed over inside the loop without
// loading. For example, with shards 3 and shard 2, the indexes 1, 4, 7 … are handled, plus index 0
// as the reference of a stack that has not started.
bool BatchRun::next() {
    if (!m_started || m_ended) return false;
    for (;;) {
        if (m_wb.abort_requested) {
            m_summary.aborted = true;
            return false;
        }
        const std::optional<std::string> input = next_input();
        if (!input) return false;
        // The index counts every input, including the ones other shards take. The output number
        // `index + 1` therefore matches the input's place in the whole series.
        const int index = m_index++;
        // Every machine of a sharded stack measures against the first frame.
        const bool reference = m_series && !m_series_started && index == 0;
        if (index % m_options.shards != m_options.shard - 1 && !reference) continue;
        m_wb.host().job_status(job_text(m_wb.language, "Batch Bearbeitung"), short_file_name(*input),
                               counter_text());
        std::error_code ec;
        // Running out of slots ends the whole run, unlike a bad frame.
        int slot = m_wb.slots().find_free();
        if (slot < 0) {
            fail(*input, m_wb.tr(8969, "Es sind zu viele Bilder geöffnet."));
            m_summary.aborted = true;
            return false;
        }
        // A missing input counts as failed, but the run goes on with the next one.
        if (!fs::is_regular_file(*input, ec)) {
            fail(*input, job_text(m_wb.language, " ist nicht vorhanden."));
            return true;
        }
        if (Status s = load_input(slot, *input); !s) {
            // One unreadable frame costs that frame, not the night's run.
            fail(*input, s.detail());
            return true;
        }
        m_current = *input;
        // The per-frame flags are reset before the steps, because `series_step` sets them only for
        // the frame it handles.
        m_consumed = m_series_skipped = m_reference_only = false;
        Status s = run_steps(slot);
        // A stacked frame is in the stack, a skipped one nowhere: neither is saved.
        if (s && m_series_skipped) {
            if (!m_reference_only) ++m_summary.skipped;
        } else if (s && m_consumed) {
            ++m_summary.done;
        } else if (s) {
            s = save(slot, *input, index + 1);
        }
        // A cancel marks the run as aborted without counting a failure; any other error counts the
        // frame as failed.
        if (!s && s.code() == Error::cancelled) m_summary.aborted = true;
        if (!s && s.code() != Error::cancelled) fail(*input, s.detail());
        // The step commands may have moved the image to another slot, or freed it already, so the
        // slot is checked before it is freed.
        if (SlotTable::valid(slot) && m_wb.slot(slot).used) free_slot(m_wb, slot);
        m_wb.host().job_status(job_text(m_wb.language, "Batch Bearbeitung"), short_file_name(*input),
                               counter_text());
        return !m_summary.aborted;
    }
}

// Only a direct-only recipe reading .FIT, .FTS or .FZ bypasses `load_image_file`. Every other
// combination loads through the full path that fills statistics and display data.
Status BatchRun::load_input(int slot, const std::string& path) {
    const std::string ext = load_extension(path);
    if (!m_direct_only || (ext != ".FIT" && ext != ".FTS" && ext != ".FZ")) {
        return load_image_file(m_wb, slot, path);
    }
    // Straight from the reader into the slot: the steps only need the planes, and the
    // save brings the statistics up to date.
    Slot& s = m_wb.slot(slot);
    Image image;
    HeaderCards cards;
    if (Status st = load_exposure(m_wb, path, image, cards); !st) return st;
    // The slot is reset first, so nothing of its previous image or header stays beside the new
    // planes.
    s = Slot{};
    s.image = std::move(image);
    s.header = std::move(cards);
    s.file_name = path;
    s.used = true;
    return Status::success();
}

void BatchRun::fail(const std::string& input, const std::string& why) {
    ++m_summary.failed;
    m_summary.failed_inputs.push_back(input);
    m_wb.host().message(input + ": " + why);
}

// Error texts name the step 1-based with its German function name, for example "3. <name>:
// <detail>". The loop stops after a step that stacked or skipped the frame, so later steps never
// run on a stacked frame. The fit step leaves `m_consumed` false, so its frames go on through the
// later steps and are saved.
Status BatchRun::run_steps(int& slot) {
    for (size_t n = 1; n < m_recipe.steps.size(); ++n) {
        if (m_wb.abort_requested) return {Error::cancelled, "aborted"};
        if (Status s = apply_step(slot, m_recipe.steps[n]); !s) {
            const BatchFunction* f = batch_function(m_recipe.steps[n].code);
            return {s.code(), fmt::format("{}. {}: {}", n + 1, f->name, s.detail())};
        }
        if (m_series_skipped || m_consumed) break;
    }
    return Status::success();
}

// Relative names are taken beside the first input (`m_base_dir`), not beside the working folder.
std::string BatchRun::resolved(const std::string& name) const {
    return fs::path(name).is_relative() ? (fs::path(m_base_dir) / name).string() : name;
}

// Results are cached by resolved path, so each parameter file is read once per run. A failed load
// is not cached: the error goes to `status` and nullptr is returned.
const Image* BatchRun::parameter_image(const std::string& name, Status& status) {
    const std::string path = resolved(name);
    auto it = m_images.find(path);
    if (it != m_images.end()) return &it->second;
    Image image;
    HeaderCards cards;
    status = load_exposure(m_wb, path, image, cards);
    if (!status) return nullptr;
    // A master dark's noise figure comes with its card.
    return &m_images.emplace(path, std::move(image)).first->second;
}

// `v(k)` reads value k as a number, 0 when it is not one. Kernel steps (1, 11, 12, 20, 22) change
// the planes in place and end in `finish_kernel`. Command steps go through `op`, which may leave
// the result in another slot. That is why `slot` is passed by reference and the caller frees
// whatever slot it ends up in.
Status BatchRun::apply_step(int& slot, const BatchStep& step) {
    const auto v = [&step](size_t k) { return number(step.values[k]).value_or(0); };
    Slot& s = m_wb.slot(slot);
    Image& image = s.image;
    const Run run = m_wb.run();
    const BatchFunction& f = *batch_function(step.code);
    auto history = [&] { s.header.append_history(f.name, &m_wb.language.header_chars()); };
    auto finish_kernel = [&](Status st) {
        if (!st) return st;
        // Commands after this one read the statistics; the save recomputes them anyway.
        if (!m_direct_only) recompute_statistics(image, run);
        history();
        return Status::success();
    };
    // Starts from the settings' initial values and then overrides the step's own ones. The active
    // slot and a whole-image region are set so that the command acts on the whole frame and never
    // on a selection the user made.
    auto op = [&](std::string_view name, const std::function<void(OpValues&)>& set) -> Status {
        const OperationDescriptor* d = find_operation(name);
        if (!d) return {Error::unsupported, std::string(name) + " is not registered"};
        OpValues values = initial_values(*d, m_wb.settings);
        set(values);
        m_wb.active_slot = slot;
        set_whole_image_region(m_wb, slot);
        auto result = run_operation(m_wb, slot, *d, values);
        if (!result) return result.status();
        // The command produced a new slot: the old one is freed and the caller's slot follows the
        // result.
        if (*result != slot) {
            free_slot(m_wb, slot);
            slot = *result;
        }
        return Status::success();
    };
    auto none = [](OpValues&) {};
    // Builds the same value for all three planes for codes 4 and 5, and one value per plane for
    // codes 17 and 18.
    auto planes = [&](double a, double b, double c) {
        return [a, b, c](OpValues& o) { o.plane_values = {a, b, c}; };
    };
    switch (step.code) {
    case 1: {
        // The margins are counted in pixels from each edge. For width 100 with left 10 and right
        // 5, columns 10 to 94 are kept, giving width 85. Margins that meet or cross refuse the
        // step.
        const int top = int(v(0)), bottom = int(v(1)), left = int(v(2)), right = int(v(3));
        if (top < 0 || bottom < 0 || left < 0 || right < 0 || left + right >= image.width ||
            top + bottom >= image.height)
            return {Error::bad_parameter, "the margins leave no image"};
        Status st = crop_image(image, image, left, top, image.width - 1 - right,
                               image.height - 1 - bottom);
        if (st) s.header.update_image_size(image.width, image.height);
        return finish_kernel(st);
    }
    case 2:
        return op("add-border", [&](OpValues& o) {
            o.set("top", v(0)), o.set("bottom", v(1)), o.set("left", v(2)), o.set("right", v(3));
            o.set("value", 0);
        });
    case 3:
        return op("resize", [&](OpValues& o) {
            o.set("horizontal", v(0)), o.set("vertical", v(1));
            o.set("anti-moire", step.option ? 1 : 0);
            // An interpolation of -1 becomes index 2, and any other value is clamped to 0..4.
            o.choice = std::clamp(step.int_option < 0 ? 2 : step.int_option, 0, 4);
        });
    case 4: return op("add-value", planes(v(0), v(0), v(0)));
    case 5: return op("multiply-value", planes(v(0), v(0), v(0)));
    case 6: return op("invert", none);
    case 7: return op("limit-below", [&](OpValues& o) { o.set("value", v(0)); });
    case 8: return op("limit-above", [&](OpValues& o) { o.set("value", v(0)); });
    case 9:
        return op("gauss-smooth", [&](OpValues& o) {
            o.set("radius", v(0));
            // The strength is fixed at 100; only the radius comes from the recipe.
            o.set("strength", 100);
        });
    case 11: {
        Status st;
        const Image* dark = parameter_image(std::string(trim(step.values[0])), st);
        if (!dark) return st;
        DarkSubtractParams p;
        p.hot_pixels = step.option;
        p.temperature = step.temperature;
        // Hot pixels of frames that are stacked become transparent: the other frames
        // fill them.
        p.stacking_run = m_series && m_series_step->code == 10;
        auto r = subtract_dark(image, *dark, p, run);
        return finish_kernel(r.ok() ? Status::success() : r.status());
    }
    case 12: {
        Status st;
        const Image* flat = parameter_image(std::string(trim(step.values[0])), st);
        if (!flat) return st;
        FlatParams p;
        p.fitted = step.option;
        // Whether the division result is scaled follows the program settings, not the recipe.
        p.scale_result = m_wb.settings.scale_division_results;
        auto r = divide_flat(image, *flat, p, run);
        return finish_kernel(r.ok() ? Status::success() : r.status());
    }
    case 13: {
        // The preset becomes the program's sensor settings, as the dialog's "open" does.
        if (Status st = load_debayer_settings(resolved(std::string(trim(step.values[0]))),
                                              m_wb.debayer);
            !st)
            return st;
        // The colour image lands in a new slot, and the mosaic slot is freed.
        auto made = generate_colour_image(m_wb, slot);
        if (!made) return made.status();
        free_slot(m_wb, slot);
        slot = *made;
        return Status::success();
    }
    case 10:
    case 14: return series_step(slot);
    case 15: return op("defect-remove", none);
    case 16:
        if (image.plane_count != 3) return Status::success();  // already grey
        return op("colour-to-mono-luma", none);
    case 17: return op("add-value", planes(v(0), v(1), v(2)));
    case 18: return op("multiply-value", planes(v(0), v(1), v(2)));
    case 19: return op("rotate", [&](OpValues& o) { o.set("angle", v(0)); });
    case 20: {
        Status st;
        const Image* mask = parameter_image(std::string(trim(step.values[0])), st);
        if (!mask) return st;
        return finish_kernel(mask_image(image, *mask, run));
    }
    case 21: return op("mirror", none);
    case 22: {
        // Each plane moved so that the given share of its histogram lies below 0.
        const double pc = std::clamp(v(0), 0.0, 100.0);
        for (int p = 1; p <= image.plane_count; ++p) {
            const float level = value_at_percent(image, p,
                                                 PixelRegion{0, 0, image.width - 1, image.height - 1},
                                                 pc, pc, run)
                                    .first;
            for (float& x : image.plane(p))
                if (is_defined(x)) x -= level;
        }
        return finish_kernel(Status::success());
    }
    case 23: return op("square", none);
    case 26: return op("square-root", none);
    case 29: return op("defect-remove-plus", none);
    case 30:
        if (image.plane_count != 3) return Status::success();  // no colour to filter
        return op("chroma-noise", [&](OpValues& o) {
            o.set("threshold", v(0));
            o.set("radius", v(1));
        });
    default:
        return {Error::unsupported, batch_function_missing(step)};
    }
}

// Three answers are possible. Yes overwrites and keeps overwriting without asking again. No counts
// the frame as skipped and succeeds. Cancel sets the abort flag and returns cancelled, which
// `next` turns into an aborted run.
Status BatchRun::save(int slot, const std::string& input, int counter) {
    const std::string path =
        batch_output_name(m_target, input, counter, m_wb.settings.fits_extension);
    std::error_code ec;
    if (fs::exists(path, ec) && !m_overwrite_all) {
        const Answer a = m_wb.host().ask(
            job_text(m_wb.language, "Die Datei ist schon vorhanden") + "\n" + path + "\n" +
                job_text(m_wb.language, "Ja       ->  diese und alle weiteren Dateien überschreiben") + "\n" +
                job_text(m_wb.language, "Nein    ->  diese Datei überspringen") + "\n" +
                job_text(m_wb.language, "Abbrechen ->  Batchverarbeitung abbrechen"),
            true);
        if (a == Answer::cancel) {
            m_wb.abort_requested = true;
            return {Error::cancelled, "aborted at an existing file"};
        }
        if (a == Answer::no) {
            ++m_summary.skipped;
            return Status::success();
        }
        m_overwrite_all = true;
    }
    if (Status s = write_image(slot, path); !s) return s;
    ++m_summary.done;
    m_summary.outputs.push_back(path);
    return Status::success();
}

// FITS files are saved without display data. Other formats are saved with no replace prompt,
// because `save` has already asked. A failure is shown with the path and returned as an I/O error.
Status BatchRun::write_image(int slot, const std::string& path) {
    m_wb.host().job_status(job_text(m_wb.language, "Batch Bearbeitung"), short_file_name(path),
                           job_text(m_wb.language, "Datei speichern"));
    const SaveFormat format = format_for_extension(path);
    Status s = Status::success();
    if (format == SaveFormat::fits) {
        FitsSaveOptions o;
        o.with_display = false;
        auto r = save_fits(m_wb, slot, path, o);
        s = r.ok() ? Status::success() : r.status();
    } else {
        SaveOptions o;
        o.ask_before_replacing = false;
        o.batch = true;
        s = save_file(m_wb, slot, path, format, o);
    }
    if (!s) {
        m_wb.host().message(job_text(m_wb.language, "Fehler beim Abspeichern der Datei") + " " + path);
        return {Error::io, "not saved: " + path};
    }
    return Status::success();
}

// `done` counts both saved frames and frames taken into the stack. For example, 1 gives the
// singular text and 2 the plural.
std::string BatchRun::counter_text() const {
    const int n = m_summary.done;
    return std::to_string(n) +
           job_text(m_wb.language, n == 1 ? " Bild bearbeitet" : " Bilder bearbeitet");
}

// Calling it again does nothing. The parameter image cache is freed first, and a stack is only
// written if its first frame was taken.
void BatchRun::finish() {
    if (m_ended) return;
    m_ended = true;
    m_images.clear();
    if (m_series && m_series_started) finish_series();
    if (!m_summary.aborted) m_wb.host().message(job_text(m_wb.language, "Keine weiteren Bilder gefunden."));
    m_wb.host().job_finished(
        job_text(m_wb.language, m_summary.aborted ? "Abbruch!" : "Bearbeitung fertig."));
}

// `index` is the step's place in the recipe, so 1 means step 2. The fit step ignores the function.
// Minimum and Maximum combine in the single pass, while Median, Mittelmed and Sigma set
// `m_second_pass`; Add keeps the default sum.
Status BatchRun::start_series(const BatchStep& step, size_t index) {
    auto refuse = [this](const std::string& text) {
        m_wb.host().message(text);
        return Status{Error::bad_parameter, text};
    };
    const AddStepExtras& x = step.add;
    const StackFunction function = x.function.value_or(StackFunction::add);
    SeriesSettings s;
    s.fit = step.code == 14;
    s.marks = std::clamp(step.int_option, 0, 3);
    if (!s.fit) {
        switch (function) {
        case StackFunction::minimum: s.combine = StackPartial::Kind::minimum; break;
        case StackFunction::maximum: s.combine = StackPartial::Kind::maximum; break;
        case StackFunction::median: m_second_pass = StackMethod::median; break;
        case StackFunction::mittelmed: m_second_pass = StackMethod::trimmed; break;
        case StackFunction::sigma: m_second_pass = StackMethod::sigma; break;
        default: break;
        }
    }
    // The two-pass functions read the input files again: no step may change them first.
    if (m_second_pass && index != 1)
        return refuse(job_text(m_wb.language, "Median, MitteM und Sigma müssen als 2.Bearbeitungsschritt folgen.") +
                      "\n" +
                      job_text(m_wb.language, "Die Zwischenschritte müssen getrennt bearbeitet und Zwischengespeichert werden."));
    s.planet = x.page == AddStepPage::planet;
    s.planet_edges = x.planet_edges;
    s.edge_percent = x.edge_percent;
    s.comet_x = x.comet_x;
    s.comet_y = x.comet_y;
    s.per_minute = x.per_minute;
    s.method = interpolation_from_index(x.interpolation >= 0 ? x.interpolation
                                                             : m_wb.settings.interpolation);
    s.shift_method = m_wb.shift_method;
    // The workbench's shift method is the default. The fit step with its option box, and the
    // planet page without edges, use cross correlation. The planet page with edge detection uses
    // the centroid.
    if ((s.fit && step.option) || (s.planet && !x.planet_edges))
        s.shift_method = ShiftMethod::cross_correlation;
    if (s.planet && x.planet_edges) s.shift_method = ShiftMethod::centroid;
    s.interactive = !m_options.headless;
    s.low_quality = m_options.low_quality;
    // Refused when the preset cannot be read, its pattern is unknown, or the function is anything
    // other than Add.
    if (!s.fit && x.page == AddStepPage::bayer) {
        // The colour filter file's pattern decides which plane each mosaic pixel feeds.
        DebayerSettings preset;
        auto params = load_debayer_settings(resolved(std::string(trim(x.bayer_file))), preset)
                          ? debayer_params(preset)
                          : Result<DebayerParams>(Status{Error::io, "no colour filter file"});
        const int index = params ? bayer_index(params->pattern) : -1;
        if (index < 0 || m_second_pass || s.combine != StackPartial::Kind::sum)
            return refuse(job_text(m_wb.language, "Die Bayer Spezial Funktion konnte nicht initialisiert werden!"));
        s.bayer_pattern = kBayerPatterns[size_t(index)];
        s.swarp = step.option;
    }
    if (!trim(x.shift_list).empty()) {
        const std::string path = resolved(std::string(trim(x.shift_list)));
        auto list = load_shift_list(path);
        if (!list)
            return refuse(job_text(m_wb.language, "Die Verschiebungsliste konnte nicht geladen werden:") +
                          " " + path + "\n" + list.status().detail());
        // With more than two frames, the user picks a percentage. A non-positive or unparsable
        // answer keeps 100, a value above 100 becomes 100, and no answer cancels.
        if (list->frames.size() > 2) {
            double percent = 100;
            const auto typed = m_wb.host().prompt_value(
                job_text(m_wb.language, "Wieviele Bilder"),
                job_text(m_wb.language, "...sollen verwendet werden? (Prozentangabe!)"), "100");
            if (!typed) return {Error::cancelled, "no percentage"};
            if (auto v = parse_double(trim(*typed)); v && *v > 0) percent = std::min(*v, 100.0);
            list->frames = keep_best_frames(list->frames, percent);
        }
        // The run goes over the frames the list keeps, in its order.
        m_list.clear();
        // The list replaces every other input source, including the series chain.
        for (const FrameShift& f : list->frames) m_list.push_back(f.path);
        m_list_pos = 0;
        m_series_next.reset();
        s.shift_list = std::move(*list);
    }
    // Shares of one stack written to one target would overwrite each other.
    if (!s.fit && m_options.shards > 1 && m_options.partial_path.empty())
        return refuse(job_text(m_wb.language, "Ein auf mehrere Rechner verteilter Stapel schreibt Teilsummen (kelvarin-cli stack --partial)."));
    // Points into `m_recipe.steps`, so it stays valid only while that vector is left unchanged.
    m_series_step = &step;
    if (!s.fit) {
        // The stack's file: the step's target name, else "Zielbild" in the target folder;
        // an existing one is added onto or gets a number.
        const fs::path t(m_target);
        std::string stem = t.stem().string();
        const bool named = !stem.empty() && stem.back() != '*';
        std::string ext = t.extension().string();
        if (ext.size() < 4) ext = m_wb.settings.fits_extension;
        if (!named) stem = "Zielbild";
        if (s.bayer_pattern && s.swarp) stem = "Swarp_" + stem;
        fs::path target = t.parent_path() / (stem + ext);
        std::error_code ec;
        if (m_options.partial_path.empty() && fs::exists(target, ec) && !m_options.overwrite) {
            if (named && m_wb.host().ask(job_text(m_wb.language, "Die Zieldatei existiert schon, soll auf dieses Bild aufaddiert werden?")) ==
                             Answer::yes) {
                m_add_onto_target = true;
            } else {
                for (int n = 1; fs::exists(target, ec); ++n)
                    target = t.parent_path() / fmt::format("{}{}{}", stem, n, ext);
            }
        }
        m_summary.target = target.string();
    }
    m_series = std::make_unique<SeriesStack>(m_wb, std::move(s));
    return Status::success();
}

// The first frame becomes the reference through `first`, with a flag saying whether this shard
// also counts it. A failure there aborts the whole run. Add-step frames are marked consumed and so
// are not saved; fit-step frames go on to the later steps.
Status BatchRun::series_step(int slot) {
    if (!m_series) return {Error::unsupported, "no stacking step"};
    const bool add_step = m_series_step->code == 10;
    if (!m_series_started) {
        Slot& s = m_wb.slot(slot);
        if (m_options.first_marks) s.marks = *m_options.first_marks;
        Status st = m_series->first(slot, m_current, m_options.shard == 1);
        if (!st) {
            // Without its reference (marks missing, the user aborted) the run cannot go on.
            m_wb.abort_requested = true;
            return st;
        }
        m_series_started = true;
        if (m_options.shard == 1) {
            m_summary.stacked.push_back(m_current);
            m_consumed = add_step;
        } else {
            // Another machine counts the first frame: here it is only the reference.
            m_series_skipped = m_reference_only = true;
        }
        return Status::success();
    }
    switch (m_series->add(slot, m_current)) {
    case FrameOutcome::added:
        m_summary.stacked.push_back(m_current);
        m_consumed = add_step;
        return Status::success();
    case FrameOutcome::skipped:
        m_series_skipped = true;
        return Status::success();
    case FrameOutcome::aborted:
        m_wb.abort_requested = true;
        return {Error::cancelled, "aborted at the star check"};
    case FrameOutcome::failed: break;
    }
    // An alignment failure is returned as an error, so `next` counts that frame as failed and the
    // run goes on.
    return {Error::bad_parameter, "the frame could not be aligned onto the first"};
}

// The fit step only writes its shift list. A shard writes a partial: the sum, or the first-pass
// records when no band is given. Otherwise the stack is built in a free slot, from the second pass
// or from the running result, optionally added onto the existing target, saved, and then shown or
// freed.
void BatchRun::finish_series() {
    m_summary.low_quality = m_series->low_quality_frames();
    if (m_series_step->code != 10) {
        if (!m_summary.aborted) write_shift_list();
        return;
    }
    // A shard's partial: its frames' sum, or, for Median, Mittelmed and Sigma without a
    // band, the first pass: the shift records of its frames, which combine-partials joins
    // into the list the bands of the second pass place the frames with.
    if (!m_options.partial_path.empty() && (!m_second_pass || m_options.bands == 0)) {
        if (Status st = save_stack_partial(m_options.partial_path, m_series->partial()); !st) {
            fail(m_options.partial_path, st.detail());
            return;
        }
        m_summary.outputs.push_back(m_options.partial_path);
        if (!m_summary.aborted) write_shift_list();
        return;
    }
    const int slot = m_wb.slots().find_free();
    if (slot < 0) {
        fail(m_summary.target, m_wb.tr(8969, "Es sind zu viele Bilder geöffnet."));
        return;
    }
    // An aborted run still keeps what it stacked so far: the abort applies to the
    // frames, not to saving the target.
    const bool aborted = m_wb.abort_requested.exchange(false);
    // Puts the abort flag back on every return below, so the caller still sees that the run was
    // aborted.
    struct Restore {
        Workbench& wb;
        bool aborted;
        ~Restore() { wb.abort_requested = aborted; }
    } restore{m_wb, aborted};
    const Run run = m_wb.run();
    if (m_second_pass && !m_summary.aborted && m_series->placed().size() < 3) {
        // Median, Mittelmed and Sigma of one or two frames would pass for a stack.
        fail(m_summary.target, job_text(m_wb.language, "Diese Methoden machen nur bei mehr als 2 Dateien einen Sinn."));
        return;
    }
    if (m_second_pass && !m_summary.aborted) {
        // Median, Mittelmed and Sigma need every frame at once: the files again, each
        // placed by what the first pass measured.
        StackRequest r;
        r.method = *m_second_pass;
        r.kind = FrameKind::dark;  // lights are levelled by offsets as darks are
        r.interpolation = m_series->settings().method;
        for (const SeriesStack::Placed& p : m_series->placed()) {
            r.files.push_back(p.path);
            r.placements.push_back({p.transform, p.offset_x, p.offset_y});
        }
        r.band = m_options.band;
        r.bands = m_options.bands;
        auto report = stack_files(m_wb, slot, r);
        if (!report) {
            fail(m_summary.target, report.status().detail());
            if (m_wb.slot(slot).used) free_slot(m_wb, slot);
            return;
        }
        if (!m_options.partial_path.empty()) {
            // This machine's rows, for combine-partials to put together.
            const Slot& s = m_wb.slot(slot);
            const StackPartial band = band_partial(s.image, s.header, *report);
            free_slot(m_wb, slot);
            if (Status st = save_stack_partial(m_options.partial_path, band); !st) {
                fail(m_options.partial_path, st.detail());
                return;
            }
            m_summary.outputs.push_back(m_options.partial_path);
            return;
        }
    } else {
        Slot& s = m_wb.slot(slot);
        s = Slot{};
        auto image = m_series->result(s.header);
        if (!image) {
            fail(m_summary.target, image.status().detail());
            return;
        }
        s.image = std::move(*image);
        s.used = true;
        // The history reads, for example, "12 Bilder" followed by the combine word for sum,
        // minimum or maximum.
        const int frames = m_series->partial().frames;
        const StackPartial::Kind kind = m_series->partial().kind;
        std::string history = fmt::format(
            "{} Bilder {}", frames,
            combine_word(kind == StackPartial::Kind::minimum   ? CombineType::minimum
                         : kind == StackPartial::Kind::maximum ? CombineType::maximum
                                                               : CombineType::add));
        if (m_series->settings().bayer_pattern) {
            // The mosaics became a colour image, at twice the size with the Swarp option.
            s.header.make_colour(0);
            history = fmt::format("{} Bilder Bayerspezial addiert", frames);
        }
        s.header.append_history(history, &m_wb.language.header_chars());
    }
    Slot& s = m_wb.slot(slot);
    s.file_name = m_summary.target;
    // The old target is added only when its size matches; otherwise the new stack is saved on its
    // own. An undefined old pixel is skipped, and an undefined new one takes the old value. When
    // the old image has fewer planes, its last plane feeds the extra ones: a grey old image adds
    // its single plane to all three colour planes.
    if (m_add_onto_target) {
        Image old;
        HeaderCards cards;
        if (load_exposure(m_wb, m_summary.target, old, cards) && old.width == s.image.width &&
            old.height == s.image.height) {
            for (int p = 1; p <= s.image.plane_count; ++p) {
                const Plane& o = old.plane(std::min(p, old.plane_count));
                Plane& v = s.image.plane(p);
                for (size_t i = 0; i < s.image.pixel_count(); ++i) {
                    if (!is_defined(o[i])) continue;
                    v[i] = is_defined(v[i]) ? v[i] + o[i] : o[i];
                }
            }
        }
    }
    // Statistics are recomputed after the adding, so the saved file reflects the summed planes.
    recompute_statistics(s.image, run);
    s.header.update_image_size(s.image.width, s.image.height);
    if (Status st = write_image(slot, m_summary.target); st)
        m_summary.outputs.push_back(m_summary.target);
    else
        fail(m_summary.target, st.detail());
    // Without a host view the slot is freed; otherwise the stack stays open and is shown.
    if (m_options.headless)
        free_slot(m_wb, slot);
    else
        m_wb.host().show_slot(slot);
    // An aborted run keeps its stack as far as it got, but no list of shifts that would
    // stand for the whole series.
    if (!m_summary.aborted) write_shift_list();
}

// Nothing is written when the stack runs without marks, when the shifts came from a loaded list,
// or when no frame was placed. The file goes into the first frame's folder, or "." when that
// folder is empty. It is named by `shift_list_path` from the mark count and the frame count.
void BatchRun::write_shift_list() {
    // A share of a stack keeps its frames' records in its partial; combine-partials
    // joins them, so no machine writes a list of only its own frames.
    if (m_options.shards > 1 && m_series_step->code == 10) return;
    const ShiftList list = m_series->shift_list();
    if (m_series->settings().marks <= 0 || m_series->settings().shift_list || list.frames.empty())
        return;
    const std::string first_dir = fs::path(list.frames.front().path).parent_path().string();
    std::string path = shift_list_path(first_dir.empty() ? "." : first_dir, list.marks,
                                       int(list.frames.size()));
    if (Status st = save_shift_list(path, list); !st) {
        // The list must not be lost with a read-only folder of frames: the target
        // folder takes it, and the user is told where it is.
        const std::string other = shift_list_path(m_target_dir.empty() ? "." : m_target_dir,
                                                   list.marks, int(list.frames.size()));
        if (Status again = save_shift_list(other, list); !again) {
            m_wb.host().message(job_text(m_wb.language, "Die Verschiebungsliste konnte nicht gespeichert werden:") +
                                " " + path);
            return;
        }
        path = other;
        m_wb.host().message(job_text(m_wb.language, "Der Ordner der ersten Datei ist nicht beschreibbar, die Verschiebungsliste steht im Zielordner:") +
                            " " + path);
    }
    m_summary.shift_list = path;
}

}  // namespace kv
