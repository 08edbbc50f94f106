/*
 * Turns lists of calibration files into saved masters and focus stacks. create_masters drives one
 * MasterRun through a fixed order: the master dark (noise from two frames, then the stack), then
 * the flat dark (loaded or stacked), then the master flat stacked with it, each step running only
 * while the status so far is a success. Every stack lands in a free slot, gets its temperature
 * card, is saved as float FITS and its slot freed. create_focus_stack seeds a slot from the first
 * readable file and accumulates each file's values weighted by focus_weights before dividing.
 * MasterRun carries the outcome and the status-window title shared by these steps.
 */
#include "stack/master_commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

#include <fmt/format.h>

#include "core/language_file.h"
#include "core/numbers.h"
#include "ops/job_texts.h"
#include "core/parallel.h"
#include "image/noise_estimate.h"
#include "image/statistics.h"
#include "stack/calibration.h"
#include "stack/finite.h"
#include "stack/shift.h"
#include "workbench/fits_file.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// The texts of one kind of master.
struct MasterTexts {
    const char* title;       ///< status window title
    const char* failed;      ///< the stacking gave nothing
    const char* exists;      ///< title of the question before replacing a file
    // The name output_path uses when the list's output is blank.
    const char* default_name;
};

constexpr MasterTexts kDarkTexts{"Masterdark erstellen",
                                 "Die Masterdark-Datei konnte nicht erstellt werden",
                                 "Die Masterdark-Datei existiert schon", kMasterDarkName};
constexpr MasterTexts kFlatTexts{"Masterflat erstellen",
                                 "Die Masterflat-Datei konnte nicht erstellt werden",
                                 "Die Masterflat-Datei existiert schon", kMasterFlatName};
// The empty failed text makes failed() show no message for this kind.
constexpr MasterTexts kFocusTexts{"Multifokusdatei erstellen", "",
                                  "Die Multifokus-Datei existiert schon", kFocusStackName};

// The name a master is saved under: the default when none is given, beside the list's
// first file when it has no folder.
std::string output_path(const MasterList& list, const MasterTexts& texts) {
    // A blank or whitespace-only output takes the default; otherwise the trimmed text is used, so
    // "  Dark1 " becomes "Dark1".
    std::string name = trim(list.output).empty() ? std::string(texts.default_name)
                                                 : std::string(trim(list.output));
    std::filesystem::path p(name);
    // A bare name goes into the first file's folder: files starting with "/data/d1.fit" and the
    // name "Masterdark" give "/data/Masterdark". With no files the name stays relative.
    if (!p.has_parent_path() && !list.files.empty())
        p = std::filesystem::path(list.files.front()).parent_path() / p;
    return p.string();
}

// The FITS name save_fits will write for `path`.
std::string fits_name(const Workbench& wb, std::string path) {
    // A dot counts as an extension only after the last '/', so "/a.b/name" has none. The check
    // ignores case: "x.fts" is kept, "x.tif" becomes "x" plus the settings' extension, and
    // "Masterdark" just gets the extension appended.
    const size_t dot = path.rfind('.'), sep = path.rfind('/');
    const std::string ext = dot == std::string::npos || (sep != std::string::npos && dot < sep)
                                ? std::string()
                                : to_upper(path.substr(dot));
    if (ext != ".FIT" && ext != ".FTS" && ext != ".FITS") {
        if (!ext.empty()) path.resize(dot);
        path += wb.settings.fits_extension;
    }
    return path;
}

// One master creation run: the workbench, the strip limits passed to every stack, the outcome the
// steps add to and the title the status window shows.
class MasterRun {
public:
    MasterRun(Workbench& wb, int64_t max_values, int64_t budget)
        : m_wb(wb), m_max_values(max_values), m_budget(budget) {}

    // Gathers the saved paths in order. complete is cleared by any file left out, any step that
    // failed and any save the user cancelled.
    MasterOutcome outcome;

    std::string tr(std::string_view german) const { return job_text(m_wb.language, german); }

    void status(const std::string& file, const std::string& progress) {
        m_wb.host().job_status(m_title, file, progress);
    }

    // Stacks a list into a free slot; the slot, or -1 with the status.
    Result<int> stack(const MasterList& list, FrameKind kind, const Image* flat_dark,
                      const char* title, StackReport& report) {
        // The title stays set for the later status calls, including save's, until the next step
        // sets its own.
        m_title = list.method == StackMethod::mean
                      ? tr(title)
                      : tr(stack_method_name(list.method)) + tr(" Funktion");
        const int slot = m_wb.slots().find_free();
        if (slot < 0) {
            m_wb.message(8969, "Es sind zu viele Bilder geöffnet.");
            return Status{Error::no_free_slot, "every slot is in use"};
        }
        StackRequest r;
        r.files = list.files;
        r.method = list.method;
        r.kind = kind;
        r.flat_dark = flat_dark;
        r.max_strip_values = m_max_values;
        r.memory_budget = m_budget;
        r.progress = [this](std::string_view file, int percent) {
            status(std::string(file), std::to_string(percent) + " %");
        };
        // Mean lists go to mean_files; the other methods go to stack_files, which needs at least
        // three files.
        auto got = list.method == StackMethod::mean ? mean_files(m_wb, slot, r)
                                                    : stack_files(m_wb, slot, r);
        if (!got) return got.status();
        report = *got;
        // Incomplete when a read file did not contribute, or when more than kMaxStackFiles were
        // listed so the rest were never read. For example, 5000 listed and 4048 used still counts
        // as incomplete.
        if (report.used < std::min<int>(report.listed, kMaxStackFiles) ||
            report.listed > kMaxStackFiles)
            outcome.complete = false;
        return slot;
    }

    void write_temperature(int slot, const StackReport& report) {
        // Without a valid reading no card: the mean of nothing is no temperature.
        if (report.temperature_count > 0)
            m_wb.slot(slot).header.set_real("CCD-TEMP",
                                           report.temperature_sum / report.temperature_count);
    }

    // Saves and frees the slot. A file of that name is replaced only after the user
    // confirmed the name (which may be changed); cancelling keeps the file and saves
    // nothing.
    void save(int slot, const MasterList& list, const MasterTexts& texts) {
        // The destination is resolved as output_path and then given a FITS extension by fits_name.
        std::string path = fits_name(m_wb, output_path(list, texts));
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            // The prompt offers the existing path. No answer or a blank one skips the save and
            // frees the slot. Any other answer is written as typed, even if that file exists too,
            // and fits_name is not applied to it.
            auto answer = m_wb.host().prompt_value(
                tr(texts.exists), tr("Bei gleichem Namen wird die Datei überschrieben."), path);
            if (!answer || trim(*answer).empty()) {
                outcome.complete = false;
                free_slot(m_wb, slot);
                return;
            }
            path = std::string(trim(*answer));
        }
        status(short_file_name(path), tr("Datei speichern"));
        FitsSaveOptions options;
        // Saved as 32-bit floats and without display data.
        options.bitpix = -32;
        options.with_display = false;
        auto saved = save_fits(m_wb, slot, path, options);
        if (saved) {
            // Records the path save_fits reports, which can differ from the requested one.
            outcome.saved.push_back(*saved);
        } else {
            m_wb.host().message(m_wb.tr(text_id(44, 2), "Die Datei konnte nicht gespeichert werden: ") +
                                path);
            outcome.complete = false;
        }
        // The slot is freed whether or not the save worked, so no master stays open.
        free_slot(m_wb, slot);
    }

    // The noise of a dark: the level of the difference of the list's first two frames.
    float dark_noise(const MasterList& list) {
        m_title = tr(kDarkTexts.title);
        status("", tr("Rauschanteil bestimmen..."));
        Image a, b;
        HeaderCards ca, cb;
        if (!load_exposure(m_wb, list.files[0], a, ca) ||
            !load_exposure(m_wb, list.files[1], b, cb))
            return 0;
        if (!subtract_dark(a, b, DarkSubtractParams{}, m_wb.run())) return 0;
        // For three-plane frames the noise is measured on plane 2, otherwise on plane 1.
        return estimate_noise(a, a.plane_count == 3 ? 2 : 1, 1, m_wb.run());
    }

    Status master_dark(const MasterList& list) {
        // The noise is measured before stacking, so an abort during it ends the run before any
        // slot is used.
        const float sigma = dark_noise(list);
        if (m_wb.abort_requested) return detail::cancelled();
        StackReport report;
        auto slot = stack(list, FrameKind::dark, nullptr, kDarkTexts.title, report);
        if (!slot) return failed(slot.status(), kDarkTexts);
        write_temperature(*slot, report);
        if (sigma > 0 && report.used > 0)
            m_wb.slot(*slot).image.dark_rms = sigma / std::sqrt(2.0 * report.used);
        save(*slot, list, kDarkTexts);
        return Status::success();
    }

    // The flat dark for the flats; false when the run ends here.
    bool flat_dark(const MasterList& list, Image& dark, bool& have) {
        have = false;
        if (list.files.empty()) return true;
        if (list.files.size() == 1) {
            m_title = tr("Flatdark laden");
            HeaderCards cards;
            if (load_exposure(m_wb, list.files[0], dark, cards)) {
                have = true;
                return true;
            }
            outcome.complete = false;
            return m_wb.host().ask(tr("Die Flatdark-Datei konnte nicht geladen werden. Wollen "
                                      "Sie ohne diese weitermachen?")) == Answer::yes;
        }
        StackReport report;
        auto slot = stack(list, FrameKind::dark, nullptr, "Flatdark erstellen", report);
        if (!slot) {
            outcome.complete = false;
            if (slot.status().code() == Error::cancelled) return false;
            return m_wb.host().ask(tr("Die Flatdark-Datei konnte nicht erstellt werden. Wollen "
                                      "Sie ohne diese weitermachen?")) == Answer::yes;
        }
        // The image is moved out before the slot is freed, so the flat dark survives the slot.
        dark = std::move(m_wb.slot(*slot).image);
        free_slot(m_wb, *slot);
        have = true;
        return true;
    }

    Status master_flat(const MasterList& list, const Image* dark) {
        StackReport report;
        auto slot = stack(list, FrameKind::flat, dark, kFlatTexts.title, report);
        if (!slot) return failed(slot.status(), kFlatTexts);
        write_temperature(*slot, report);
        save(*slot, list, kFlatTexts);
        return Status::success();
    }

    // Marks the run incomplete and shows the kind's failure text, except on cancellation or when
    // that text is empty.
    Status failed(const Status& s, const MasterTexts& texts) {
        outcome.complete = false;
        if (s.code() != Error::cancelled && texts.failed[0]) m_wb.host().message(tr(texts.failed));
        return s;
    }

    void finish(const Status& s) {
        m_wb.host().job_finished(tr(s.code() == Error::cancelled ? "Bearbeitung abgebrochen"
                                                                  : "Bearbeitung fertig"));
    }

    std::string m_title;

private:
    Workbench& m_wb;
    int64_t m_max_values, m_budget;
};

}  // namespace

// Each master is made only when its own list holds two or more files, but the call proceeds if any
// one list does.
Result<MasterOutcome> create_masters(Workbench& wb, const MasterJob& job) {
    if (job.darks.files.size() < 2 && job.flats.files.size() < 2 &&
        job.flat_darks.files.size() < 2) {
        wb.host().message(
            job_text(wb.language, "Es sind nicht genug Dateien zur Bearbeitung ausgewählt worden."));
        return Status{Error::bad_parameter, "no list holds two files"};
    }
    // Clears any earlier abort so it cannot cancel this run.
    wb.abort_requested = false;
    MasterRun run(wb, job.max_strip_values, job.memory_budget);
    Status s = Status::success();
    if (job.darks.files.size() >= 2) s = run.master_dark(job.darks);
    // A list of one dark makes no master; its file did not contribute.
    if (job.darks.files.size() == 1) run.outcome.complete = false;
    Image dark;
    bool have_dark = false;
    // flat_dark returning false means either an abort or the user declining to go on; these become
    // cancelled and io respectively.
    if (s && !run.flat_dark(job.flat_darks, dark, have_dark))
        s = wb.abort_requested ? detail::cancelled() : Status{Error::io, "no flat dark"};
    if (s && job.flats.files.size() >= 2)
        s = run.master_flat(job.flats, have_dark ? &dark : nullptr);
    if (job.flats.files.size() == 1) run.outcome.complete = false;
    run.finish(s);
    // A failure returns only the status, so the list of masters saved before it does not reach the
    // caller.
    if (!s) return s;
    return run.outcome;
}

std::vector<float> focus_weights(const Image& image, float noise, float w0, const Run& run) {
    const int w = image.width, h = image.height;
    const float* v = image.plane(measuring_plane(image)).data();
    const size_t n = image.pixel_count();
    // Sharpness above the noise and the spot radius it earns, per pixel.
    std::vector<float> strength(n, 0);
    std::vector<int8_t> radius(n, -1);
    (void)parallel_for(run, h, 16, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (!is_defined(v[i])) continue;
                float c = 0;
                // Only the defined neighbours inside the image count, so a pixel with none has c =
                // 0 and makes no spot.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int64_t yy = y + dy, xx = x + dx;
                        if ((dx | dy) == 0 || yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                        const float u = v[size_t(yy) * size_t(w) + size_t(xx)];
                        if (is_defined(u)) c = std::max(c, std::fabs(u - v[i]));
                    }
                const float s = c - 4 * noise;
                // Written as !(s > 0) so that a NaN is rejected as well.
                if (!(s > 0)) continue;
                strength[i] = s;
                // For example, s / w0 = 1000 gives 2 × 3 = 6. Ratios below about 1.8 round to 0 (a
                // single pixel), and the radius is capped at 10 so it fits the int8 and the
                // ±10-row margin below.
                radius[i] = int8_t(std::clamp(std::nearbyint(2 * std::log10(s / w0)), 0.0f, 10.0f));
            }
    });
    // Each output row takes the strongest spot that reaches it: a maximum, so the order
    // in which spots are met does not matter.
    std::vector<float> weight(n, w0);
    (void)parallel_for(run, h, 16, [&](int64_t b, int64_t e) {
        // Each block writes only its own output rows b..e-1 but scans source rows up to 10 beyond
        // them, the largest radius. So no two blocks write the same row and the result is
        // independent of the split.
        for (int64_t sy = std::max<int64_t>(0, b - 10); sy < std::min<int64_t>(h, e + 10); ++sy)
            for (int sx = 0; sx < w; ++sx) {
                const size_t i = size_t(sy) * size_t(w) + size_t(sx);
                const int r = radius[i];
                if (r < 0) continue;
                const float s = strength[i];
                for (int64_t y = std::max(b, sy - r); y < std::min(e, sy + r + 1); ++y)
                    for (int x = std::max(0, sx - r); x < std::min(w, sx + r + 1); ++x) {
                        const double d = std::hypot(double(x - sx), double(y - sy));
                        if (d > r) continue;
                        // The spot falls linearly from s at its centre to s / (r + 1) at distance
                        // r. With r = 3 and d = 2 it gives s × 0.5.
                        const float spot = float(s * (1 - d / (r + 1)));
                        float& o = weight[size_t(y) * size_t(w) + size_t(x)];
                        o = std::max(o, spot);
                    }
            }
    });
    return weight;
}

Result<MasterOutcome> create_focus_stack(Workbench& wb, const MasterList& list) {
    if (list.files.size() < 2) {
        wb.host().message(
            job_text(wb.language, "Es sind nicht genug Dateien zur Bearbeitung ausgewählt worden."));
        return Status{Error::bad_parameter, "fewer than two files"};
    }
    wb.abort_requested = false;
    MasterRun job(wb, 0, 0);
    job.m_title = job.tr(kFocusTexts.title);
    // Every file's weights and the accumulation use this one run.
    const Run run = wb.run();
    const int slot = wb.slots().find_free();
    if (slot < 0) {
        wb.message(8969, "Es sind zu viele Bilder geöffnet.");
        return Status{Error::no_free_slot, "every slot is in use"};
    }
    Status s = Status::success();
    std::vector<double> sum, total;
    float noise = 0, w0 = 0;
    int used = 0;
    // Stops at the first failed accumulation or on abort. Unreadable files are skipped and mark
    // the run incomplete.
    for (size_t i = 0; i < list.files.size() && s; ++i) {
        if (wb.abort_requested) {
            s = detail::cancelled();
            break;
        }
        job.status(short_file_name(list.files[i]),
                   std::to_string(int(std::nearbyint(100.0 * double(i) / list.files.size()))) +
                       " %");
        wb.host().pump();
        Image im;
        HeaderCards cards;
        if (!load_exposure(wb, list.files[i], im, cards)) {
            job.outcome.complete = false;
            continue;
        }
        Slot& dest = wb.slot(slot);
        if (!dest.used) {
            // The first readable file fixes the noise (at least 0.001) and w0 = 8e-4 × noise /
            // file count. Noise 5 with 4 files gives w0 = 0.001.
            noise = std::max(0.001f, estimate_noise(im, measuring_plane(im), 1, run));
            w0 = float(2e-4 * 4 * noise / double(list.files.size()));
            // The slot is reset and seeded with a copy of the first image and its header. That
            // image then falls through and is accumulated like every other file.
            dest = Slot{};
            dest.image = im;
            dest.header = std::move(cards);
            dest.file_name = list.files[i];
            dest.used = true;
            // sum keeps one value per plane and pixel, plane-major; total keeps one weight per
            // pixel.
            sum.assign(dest.image.pixel_count() * size_t(dest.image.plane_count), 0.0);
            total.assign(dest.image.pixel_count(), 0.0);
        } else if (im.plane_count < dest.image.plane_count) {
            wb.host().message(list.files[i] +
                              job.tr(": Die Datei hat weniger Farbebenen als die erste."));
            job.outcome.complete = false;
            continue;
        }
        const Image& ref = dest.image;
        const std::vector<float> weight = focus_weights(im, noise, w0, run);
        const size_t pixels = ref.pixel_count();
        // Only the overlap of the file and the reference is visited; j indexes the file's layout
        // and o indexes the reference's.
        s = parallel_for(run, std::min(ref.height, im.height), 16, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y)
                for (int64_t x = 0; x < std::min(ref.width, im.width); ++x) {
                    const size_t j = size_t(y) * size_t(im.width) + size_t(x);
                    const size_t o = size_t(y) * size_t(ref.width) + size_t(x);
                    bool any = false;
                    for (int p = 1; p <= ref.plane_count; ++p) {
                        const float u = im.plane(p)[j];
                        if (!is_defined(u)) continue;
                        sum[size_t(p - 1) * pixels + o] += double(weight[j]) * u;
                        any = true;
                    }
                    // A pixel's weight is added once when any of its planes was defined.
                    if (any) total[o] += weight[j];
                }
        });
        ++used;
    }
    // If every file was skipped, the result is io rather than an empty stack.
    if (s && used == 0) s = Status{Error::io, "no file could be read"};
    if (s) {
        Image& ref = wb.slot(slot).image;
        const size_t pixels = ref.pixel_count();
        for (int p = 1; p <= ref.plane_count; ++p)
            for (size_t o = 0; o < pixels; ++o)
                ref.plane(p)[o] = total[o] > 0 ? detail::stored(sum[size_t(p - 1) * pixels + o] /
                                                                total[o])
                                               : kTransparent;
        recompute_statistics(ref, run);
        // The HISTORY card counts only the files that were accumulated, for example "3 Bilder
        // Multifokus".
        wb.slot(slot).header.append_history(fmt::format("{} Bilder Multifokus", used),
                                            &wb.language.header_chars());
        job.save(slot, list, kFocusTexts);
    } else if (wb.slot(slot).used) {
        free_slot(wb, slot);
    }
    job.finish(s);
    if (!s) return s;
    return job.outcome;
}

}  // namespace kv
