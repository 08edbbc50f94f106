/*
 * Stacks a list of image files into one destination slot by plain mean, sigma-clipped mean,
 * trimmed mean or median. It also provides the per-pixel combining rules, strip sizing, file
 * loading and band splitting that this needs. Stacker drives one run: find_reference puts the
 * first usable file into the slot and resolve_band fixes the rows. run then reads, places and
 * normalises every file once per strip into a shared buffer and combines each strip into the slot,
 * while run_mean sums the files instead. run_stacker wraps either way, frees the slot on failure
 * and writes statistics and history.
 */
#include "stack/master_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <tuple>

#include <fmt/format.h>
#include <optional>

#include "core/memory.h"
#include "core/numbers.h"
#include "ops/job_texts.h"
#include "core/parallel.h"
#include "core/sorting_network.h"
#include "image/noise_estimate.h"
#include "image/statistics.h"
#include "io/fits.h"
#include "stack/combine.h"
#include "stack/finite.h"
#include "stack/shift.h"
#include "view/histogram.h"
#include "colour/load_commands.h"
#include "workbench/load_file.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// Indexed by StackMethod's integer value. stack_method_from_name maps names back through the same
// index.
constexpr std::string_view kMethodNames[] = {"Mitteln", "Sigma", "Mittelmed", "Median"};

// The rejection factors: log10 of the count for up to 4096 values, fixed beyond.
double log_count(size_t k, double beyond) {
    // Example: k = 100 gives 2. log10(4096) is about 3.61, so the fixed value 3.62 that sigma_mean
    // passes for larger counts follows on from it.
    return k > 4096 ? beyond : std::log10(double(k));
}

struct Moments {
    double mean = 0, deviation = 0;
};

// Mean and population deviation of the values not excluded (variance at least 0.001).
Moments moments(std::span<const float> v, int skip_a, int skip_b) {
    double sum = 0;
    size_t k = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (int(i) != skip_a && int(i) != skip_b) sum += v[i], ++k;
    const double mean = sum / double(k);
    double squares = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (int(i) != skip_a && int(i) != skip_b) squares += (v[i] - mean) * (v[i] - mean);
    return {mean, std::sqrt(std::max(0.001, squares / double(k)))};
}

}  // namespace

std::string_view stack_method_name(StackMethod method) {
    return kMethodNames[static_cast<int>(method)];
}

// Names match case-insensitively. The index itself is also accepted as a digit string, so "3"
// selects the fourth name.
std::optional<StackMethod> stack_method_from_name(std::string_view name) {
    for (int i = 0; i < 4; ++i)
        if (to_upper(name) == to_upper(kMethodNames[i]) || name == std::to_string(i))
            return static_cast<StackMethod>(i);
    return std::nullopt;
}

// At most one high value and then one low value are rejected, and each rejection refines the
// moments. The result is the mean of every value within a window around the refined mean. Example:
// nine 100s and one 200 give mean 110 and deviation 30. The limit 110 + 30 * 1.9 = 167 drops 200,
// and the remaining nine have deviation 0.0316. Only the 100s fall inside the final window, so the
// result is 100.
float sigma_mean(std::span<const float> v) {
    const size_t k = v.size();
    if (k == 0) return kTransparent;
    if (k == 1) return v[0];
    if (k == 2) return detail::stored((double(v[0]) + v[1]) / 2);
    // If the maximum occurs more than once, the first occurrence is the candidate.
    const int hi = int(std::max_element(v.begin(), v.end()) - v.begin());
    Moments m = moments(v, -1, -1);
    int dropped_hi = -1;
    size_t left = k;
    double d = log_count(k, 3.62) + 0.95;
    if (v[size_t(hi)] > m.mean + m.deviation * (log_count(k, 3.62) + 0.9)) {
        dropped_hi = hi;
        --left;
        m = moments(v, hi, -1);
        d = log_count(left, 3.62) + 0.95;
    }
    double e = d + 0.05;
    // A low value is rejected only while at least three values remain.
    if (left >= 3) {
        int lo = -1;
        // The lowest value is searched among all values except the high one already dropped.
        for (size_t i = 0; i < k; ++i)
            if (int(i) != dropped_hi && (lo < 0 || v[i] < v[size_t(lo)])) lo = int(i);
        if (v[size_t(lo)] < m.mean - m.deviation * d) {
            --left;
            m = moments(v, dropped_hi, lo);
            e = log_count(left, 3.62) + 1.0;
        }
    }
    // Beyond 4096 values the factors are 4.52, 4.57 and 4.62 (log_count gives 3.62).
    double sum = 0;
    size_t n = 0;
    const double limit = m.deviation * e;
    // The final pass runs over all k values, rejected ones included. Only the window decides what
    // is averaged.
    for (float x : v)
        if (std::fabs(x - m.mean) < limit) sum += x, ++n;
    // If the window holds no value, the pixel becomes transparent.
    return n ? detail::stored(sum / double(n)) : kTransparent;
}

// Callers pass only defined values. The median reorders v in place.
float combine_values(StackMethod method, std::span<float> v) {
    const size_t k = v.size();
    if (k == 0) return kTransparent;
    switch (method) {
    case StackMethod::sigma:
        return sigma_mean(v);
    case StackMethod::median: {
        if (k > 64) return quantile_of(v, 0.5);
        // A stack's few values per pixel sort fastest in place; the interpolation is
        // quantile_of's, so both give the same value.
        for (size_t i = 1; i < k; ++i) {
            const float x = v[i];
            size_t j = i;
            for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
            v[j] = x;
        }
        // Example: sorted {1, 2, 5, 9} gives i = 1 and 2 + 0.5 * (5 - 2) = 3.5. For five values, i
        // = 2 is the middle value itself.
        const size_t i = (k - 1) / 2;
        const double lo = v[i];
        if (k % 2) return float(lo);
        return float(lo + 0.5 * (double(v[i + 1]) - lo));
    }
    // Drops one smallest and one largest value. Example: {1, 2, 3, 10} gives (16 - 1 - 10) / 2 =
    // 2.5. Two values give their plain mean.
    case StackMethod::trimmed: {
        if (k == 1) return v[0];
        double sum = 0;
        float lo = v[0], hi = v[0];
        for (float x : v) sum += x, lo = std::min(lo, x), hi = std::max(hi, x);
        if (k == 2) return detail::stored(sum / 2);
        return detail::stored((sum - lo - hi) / double(k - 2));
    }
    case StackMethod::mean:
        break;
    }
    // The plain mean for StackMethod::mean. detail::stored turns an overflowing sum into
    // transparent.
    double sum = 0;
    for (float x : v) sum += x;
    return detail::stored(sum / double(k));
}

// per_row counts the buffered values of one image row across all files and planes. Example: width
// 1000, 10 files and 3 planes give 30000. A budget of 2.1e9 then gives 2.1e9 / 210000 = 10000
// rows. Without a budget, a height of 3000 gives 3000 * 4 / 30 = 400 rows. Either result is capped
// by max_values / per_row and clamped to 1 to height.
int strip_rows(int64_t width, int64_t height, int planes, int64_t files, int64_t budget_bytes,
               int64_t max_values) {
    const int64_t per_row = std::max<int64_t>(1, width * files * planes);
    int64_t rows = budget_bytes > 0 ? budget_bytes / (per_row * 7)
                                    : height * 4 / std::max<int64_t>(1, files * planes);
    rows = std::min(rows, max_values / per_row);
    return int(std::clamp<int64_t>(rows, 1, std::max<int64_t>(1, height)));
}


std::string short_file_name(std::string_view path) {
    // Longer paths keep their last 30 characters behind "...", 33 characters in all.
    if (path.size() <= 33) return std::string(path);
    return "..." + std::string(path.substr(path.size() - 30));
}

// Fills image and cards without keeping a slot. A free slot is required even on the FITS path,
// which never uses it.
Status load_exposure(Workbench& wb, const std::string& path, Image& image, HeaderCards& cards) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        wb.host().message(path + job_text(wb.language, " ist nicht vorhanden."));
        return {Error::io, "no such file: " + path};
    }
    const int slot = wb.slots().find_free();
    if (slot < 0) {
        wb.message(8969, "Es sind zu viele Bilder geöffnet.");
        return {Error::no_free_slot, "every slot is in use"};
    }
    const std::string ext = load_extension(path);
    // Compared in upper case as load_extension returns them.
    if (ext == ".FIT" || ext == ".FTS" || ext == ".FZ") {
        // Straight from the reader: the statistics and display a slot needs would only
        // cost time for a frame that is read for its values.
        FitsReadOptions options;
        options.flip = wb.settings.flip_fits;
        auto info = read_fits(path, options, image, cards, wb.run());
        if (!info) {
            report_unreadable_file(wb, path);
            return info.status();
        }
        // The plane count follows the reader's colour flag: 3 for colour, otherwise 1.
        image.plane_count = image.is_colour ? 3 : 1;
        return Status::success();
    }
    // Other formats load through the free slot. Their image and header are moved out before the
    // slot is freed.
    if (Status s = load_image_file(wb, slot, path); !s) return s;
    Slot& s = wb.slot(slot);
    image = std::move(s.image);
    cards = std::move(s.header);
    free_slot(wb, slot);
    return Status::success();
}

namespace {

// A file's contribution as the stacking has decided it on its first reading.
struct FileState {
    enum { unread, used, left_out } state = unread;
    // One level per plane, for up to three planes.
    std::array<float, 3> level{0, 0, 0};
};

bool is_flat(const StackRequest& r) {
    return r.kind == FrameKind::flat;
}

// Level of plane p as the stacking measures it: 30 % (darks) or 70 % (flats) of the
// plane's defined values.
float level_of(const Image& im, int p, FrameKind kind, const Run& run) {
    const double pc = kind == FrameKind::flat ? 70 : 30;
    return value_at_percent(im, p, PixelRegion{0, 0, im.width - 1, im.height - 1}, pc, pc, run)
        .first;
}

// The flat dark's plane that serves plane p of the stack (a monochrome flat dark serves
// every plane, a colour one serves a monochrome stack with its measuring plane).
int dark_plane(const Image& stack, const Image& dark, int p) {
    if (stack.plane_count == 1) return measuring_plane(dark);
    return dark.plane_count == 1 ? 1 : std::min(p, dark.plane_count);
}

// Only a finite number above -300 counts. Sum and count let the caller form an average
// temperature.
void add_temperature(StackReport& report, const HeaderCards& cards) {
    const std::string text = cards.card_value("CCD-TEMP", true);
    const auto t = parse_double(trim(text));
    if (t && std::isfinite(*t) && *t > -300) {
        report.temperature_sum += *t;
        ++report.temperature_count;
    }
}

// Everything one stacking run shares: the reference, the levels, the flat dark.
class Stacker {
public:
    Stacker(Workbench& wb, int dest, const StackRequest& request)
        : m_wb(wb), m_dest(dest), m_req(request), m_run(wb.run()) {
        m_report.listed = int(request.files.size());
        // Files beyond kMaxStackFiles are never read, but `listed` still counts every file given.
        m_count = std::min<size_t>(request.files.size(), kMaxStackFiles);
        m_files.resize(m_count);
    }

    StackReport& report() { return m_report; }
    // A reference into the workbench's slot. It holds the reference image only once find_reference
    // has filled it.
    Image& result() { return m_wb.slot(m_dest).image; }

    // Reads files from the first on until one can be the reference; it goes into the
    // destination slot. False when none can.
    Status find_reference() {
        if (m_req.files.size() > kMaxStackFiles)
            m_wb.host().message(fmt::format("{} {}", job_text(m_wb.language, "Es können höchstens so viele Dateien gestapelt werden:"), kMaxStackFiles));
        for (size_t i = 0; i < m_count; ++i) {
            if (m_run.cancelled()) return detail::cancelled();
            Image im;
            HeaderCards cards;
            if (!load_exposure(m_wb, m_req.files[i], im, cards)) {
                leave_out(i, "");
                continue;
            }
            if (Status st = place(i, im, im.width, im.height); !st) return st;
            if (!first_reading(i, im, cards)) continue;
            m_reference = i;
            m_level0 = m_files[i].level;
            Slot& s = m_wb.slot(m_dest);
            s = Slot{};
            s.image = std::move(im);
            s.header = std::move(cards);
            s.file_name = m_req.files[i];
            s.used = true;
            if (m_req.flat_dark) {
                for (int p = 1; p <= result().plane_count; ++p)
                    m_dark_level[size_t(p - 1)] = level_of(
                        *m_req.flat_dark, dark_plane(result(), *m_req.flat_dark, p), m_req.kind,
                        m_run);
            }
            return Status::success();
        }
        return {Error::io, "no file can be stacked"};
    }

    // File i of a series resampled onto the reference's geometry (w x h) where the request
    // places it.
    Status place(size_t i, Image& im, int w, int h) {
        if (i >= m_req.placements.size()) return Status::success();
        const FilePlacement& f = m_req.placements[i];
        if (f.transform.count == 0 && f.offset_x == 0 && f.offset_y == 0 && im.width == w &&
            im.height == h)
            return Status::success();
        Image out;
        out.width = w;
        out.height = h;
        if (Status st = resample_onto(im, out, f.transform, m_req.interpolation, m_run, nullptr,
                                      f.offset_x, f.offset_y);
            !st)
            return st;
        im = std::move(out);
        return Status::success();
    }

    // A loaded file brought to the reference's planes; false (and the file left out)
    // when it has fewer planes.
    bool fit_planes(size_t i, Image& im) {
        const int planes = result().plane_count;
        if (im.plane_count < planes) {
            leave_out(i, job_text(m_wb.language, ": Die Datei hat weniger Farbebenen als die erste."));
            return false;
        }
        if (im.plane_count > planes) {
            im.planes[1] = Plane();
            im.planes[2] = Plane();
            im.plane_count = 1;
            im.is_colour = false;
        }
        return true;
    }

    // The first reading of file i: its levels; false when it is left out.
    bool first_reading(size_t i, Image& im, const HeaderCards& cards) {
        FileState& f = m_files[i];
        // The plain mean keeps every file's own level.
        for (int p = 1; p <= im.plane_count && m_req.method != StackMethod::mean; ++p) {
            const float l = level_of(im, p, m_req.kind, m_run);
            if (is_flat(m_req) && !(l > 0)) {
                leave_out(i, job_text(m_wb.language, ": Das Flat ist zu dunkel (Helligkeit nicht über 0)."));
                return false;
            }
            f.level[size_t(p - 1)] = l;
        }
        f.state = FileState::used;
        // The temperature is counted only for files that pass this reading.
        add_temperature(m_report, cards);
        return true;
    }

    // Loads file i for a strip (the reference comes from the destination slot). Null
    // when it is left out.
    const Image* frame(size_t i, Image& holder) {
        if (m_files[i].state == FileState::left_out) return nullptr;
        if (i == m_reference) return &result();
        HeaderCards cards;
        if (!load_exposure(m_wb, m_req.files[i], holder, cards)) {
            // A file that vanished after its first strip no longer counts at all.
            leave_out(i, "");
            return nullptr;
        }
        if (!place(i, holder, result().width, result().height)) {
            leave_out(i, "");
            return nullptr;
        }
        if (!fit_planes(i, holder)) return nullptr;
        if (m_files[i].state == FileState::unread && !first_reading(i, holder, cards))
            return nullptr;
        return &holder;
    }

    // Value v of file i, plane p brought to the reference's level; fd the flat dark's
    // pixel (0 without one).
    struct Normalise {
        enum { offset, factor, dark_factor } kind = offset;
        double d = 0;
    };
    // Darks and lights: reference level 1000 and file level 1020 give d = -20, so a value of 1050
    // becomes 1030, less any flat dark pixel. Flats without a flat dark: 20000 / 25000 = 0.8. With
    // a flat dark level of 500: 19500 / 24500 is about 0.796.
    Normalise normalisation(size_t i, int p) const {
        const double l0 = m_level0[size_t(p - 1)], li = m_files[i].level[size_t(p - 1)];
        if (!is_flat(m_req)) return {Normalise::offset, l0 - li};
        if (!m_req.flat_dark) return {Normalise::factor, l0 / li};
        const double f = m_dark_level[size_t(p - 1)];
        // Above the flat dark's level the dark-free levels are compared; a flat at or
        // below it (or a reference there) is scaled by its plain level.
        if (li - f > 0 && l0 - f > 0) return {Normalise::dark_factor, (l0 - f) / (li - f)};
        return {Normalise::dark_factor, l0 / li};
    }

    // Copies rows y0..y0+rows-1 of file i, normalised, into its strip buffers (pixels
    // outside the file or without a value stay transparent).
    Status fill_strip(size_t i, const Image& im, int y0, int rows, std::vector<float>& buffer) {
        const Image& ref = result();
        const int64_t w = ref.width;
        const int planes = ref.plane_count;
        const Image* fd = m_req.flat_dark;
        return parallel_for(m_run, rows, 16, [&](int64_t b, int64_t e) {
            for (int p = 1; p <= planes; ++p) {
                const Normalise n = normalisation(i, p);
                const int dp = fd ? dark_plane(ref, *fd, p) : 1;
                for (int64_t r = b; r < e; ++r) {
                    float* out = buffer.data() + ((size_t(p - 1) * m_count + i) * size_t(rows) +
                                                  size_t(r)) * size_t(w);
                    std::fill(out, out + w, kTransparent);
                    const int y = y0 + int(r);
                    if (y >= im.height) continue;
                    const float* src = im.plane(p).data() + size_t(y) * size_t(im.width);
                    const float* dark = fd && y < fd->height
                                            ? fd->plane(dp).data() + size_t(y) * size_t(fd->width)
                                            : nullptr;
                    const int64_t cols = std::min<int64_t>(w, im.width);
                    const int64_t dark_cols = dark ? std::min<int64_t>(cols, fd->width) : 0;
                    for (int64_t x = 0; x < cols; ++x) {
                        const float v = src[x];
                        if (!is_defined(v)) continue;
                        double fdv = 0;
                        if (x < dark_cols) {
                            if (!is_defined(dark[x])) continue;
                            fdv = dark[x];
                        }
                        double o;
                        switch (n.kind) {
                        case Normalise::offset: o = v + n.d - fdv; break;
                        case Normalise::factor: o = v * n.d; break;
                        default: o = (v - fdv) * n.d; break;
                        }
                        out[x] = detail::stored(o);
                    }
                }
            }
        });
    }

    // Combines the strip's rows into the result.
    Status combine_strip(int y0, int rows, const std::vector<float>& buffer) {
        Image& ref = result();
        const int64_t w = ref.width;
        const int planes = ref.plane_count;
        const size_t n = m_count;
        if (m_req.method == StackMethod::median && n <= 64) return median_strip(y0, rows, buffer);
        return parallel_for(m_run, rows, 4, [&](int64_t b, int64_t e) {
            constexpr int64_t kBlock = 64;
            std::vector<float> tile(size_t(kBlock) * n);
            std::vector<float> values(n);
            for (int p = 1; p <= planes; ++p) {
                const float offset = m_report.level_offset[size_t(p - 1)];
                for (int64_t r = b; r < e; ++r) {
                    float* out = ref.plane(p).data() + size_t(y0 + r) * size_t(w);
                    for (int64_t x0 = 0; x0 < w; x0 += kBlock) {
                        const int64_t bw = std::min(kBlock, w - x0);
                        // Rows of the files side by side, so that each file's row is read
                        // in one run and each pixel's values lie together.
                        for (size_t i = 0; i < n; ++i) {
                            const float* row = buffer.data() +
                                               ((size_t(p - 1) * n + i) * size_t(rows) +
                                                size_t(r)) * size_t(w) + size_t(x0);
                            for (int64_t x = 0; x < bw; ++x) tile[size_t(x) * n + i] = row[x];
                        }
                        for (int64_t x = 0; x < bw; ++x) {
                            size_t k = 0;
                            const float* pixel = tile.data() + size_t(x) * n;
                            for (size_t i = 0; i < n; ++i)
                                if (is_defined(pixel[i])) values[k++] = pixel[i];
                            const float c =
                                combine_values(m_req.method, std::span<float>(values.data(), k));
                            out[x0 + x] =
                                is_defined(c) ? detail::stored(double(c) + offset) : kTransparent;
                        }
                    }
                }
            }
        });
    }

    // The median of up to 64 files for 64 pixels at once: the files' rows through a
    // sorting network, missing values as +infinity so that the k valid ones come first;
    // then the value at (k - 1) / 2 (or between it and the next) as quantile_of takes it.
    Status median_strip(int y0, int rows, const std::vector<float>& buffer) {
        Image& ref = result();
        const int64_t w = ref.width;
        const size_t n = m_count;
        const int size = n <= 32 ? 32 : 64;
        const auto& net = sorting_network_for(size);
        return parallel_for(m_run, rows, 4, [&](int64_t b, int64_t e) {
            constexpr int64_t kBlock = 64;
            std::vector<float> a(size_t(size) * kBlock);
            std::array<int, kBlock> valid{};
            for (int p = 1; p <= ref.plane_count; ++p) {
                const float offset = m_report.level_offset[size_t(p - 1)];
                for (int64_t r = b; r < e; ++r) {
                    float* out = ref.plane(p).data() + size_t(y0 + r) * size_t(w);
                    for (int64_t x0 = 0; x0 < w; x0 += kBlock) {
                        const int64_t bw = std::min(kBlock, w - x0);
                        valid.fill(0);
                        for (size_t i = 0; i < size_t(size); ++i) {
                            float* ai = a.data() + i * kBlock;
                            if (i >= n) {
                                std::fill(ai, ai + kBlock, HUGE_VALF);
                                continue;
                            }
                            const float* row = buffer.data() +
                                               ((size_t(p - 1) * n + i) * size_t(rows) +
                                                size_t(r)) * size_t(w) + size_t(x0);
                            for (int64_t x = 0; x < kBlock; ++x) {
                                const float v = x < bw ? row[x] : kTransparent;
                                const bool ok = is_defined(v);
                                ai[x] = ok ? v : HUGE_VALF;
                                valid[size_t(x)] += ok;
                            }
                        }
                        sort_columns<size_t(kBlock)>(net, a.data());
                        for (int64_t x = 0; x < bw; ++x) {
                            const int k = valid[size_t(x)];
                            if (k == 0) {
                                out[x0 + x] = kTransparent;
                                continue;
                            }
                            const size_t i = size_t(k - 1) / 2;
                            const double lo = a[i * kBlock + size_t(x)];
                            const float c =
                                k % 2 ? float(lo)
                                      : float(lo + 0.5 * (double(a[(i + 1) * kBlock + size_t(x)]) - lo));
                            out[x0 + x] = detail::stored(double(c) + offset);
                        }
                    }
                }
            }
        });
    }

    // The median of (L_i - L0) over the files that contributed.
    void finish_levels() {
        for (int p = 1; p <= result().plane_count; ++p) {
            std::vector<float> d;
            for (const FileState& f : m_files)
                if (f.state == FileState::used)
                    d.push_back(f.level[size_t(p - 1)] - m_level0[size_t(p - 1)]);
            m_report.level_offset[size_t(p - 1)] = d.empty() ? 0 : quantile_of(d, 0.5);
        }
    }

    // The rows the request asks for, once the reference's height is known.
    Status resolve_band() {
        const int height = result().height;
        int first = m_req.first_row, rows = m_req.rows;
        if (m_req.bands != 0 || m_req.band != 0) {
            if (m_req.bands < 1 || m_req.band < 1 || m_req.band > m_req.bands ||
                m_req.bands > height)
                return {Error::bad_parameter,
                        fmt::format("band {} of {} for {} rows", m_req.band, m_req.bands, height)};
            std::tie(first, rows) = band_rows(m_req.band, m_req.bands, height);
        } else if (rows == 0) {
            rows = height - first;
        }
        // The test is written as first > height - rows so that first + rows cannot overflow.
        if (first < 0 || rows < 1 || first > height - rows)
            return {Error::bad_parameter, fmt::format("rows {}..{} of an image of {} rows", first,
                                                      int64_t(first) + rows - 1, height)};
        m_report.first_row = first;
        m_report.rows = rows;
        return Status::success();
    }

    Status run() {
        if (Status s = find_reference(); !s) return s;
        if (Status s = resolve_band(); !s) return s;
        Image& ref = result();
        const int planes = ref.plane_count;
        const int row0 = m_report.first_row, row_end = m_report.first_row + m_report.rows;
        const int64_t frame_bytes = int64_t(ref.pixel_count()) * planes * 4;
        // A budget of 0 (memory unknown) makes strip_rows size by height. A positive budget first
        // loses one frame's bytes for the result image, keeping at least 1.
        int64_t budget = m_req.memory_budget > 0
                             ? m_req.memory_budget
                             : int64_t(std::min<uint64_t>(available_memory().value_or(0),
                                                          uint64_t(INT64_MAX)));
        if (budget > 0) budget = std::max<int64_t>(budget - frame_bytes, 1);
        int rows = strip_rows(ref.width, m_report.rows, planes, int64_t(m_count), budget,
                              m_req.max_strip_values);
        std::vector<float> buffer;
        // Strip buffers that cannot be had are tried again at half the height.
        for (int attempt = 0;; ++attempt) {
            try {
                buffer.assign(size_t(rows) * size_t(ref.width) * m_count * size_t(planes),
                              kTransparent);
                break;
            } catch (const std::bad_alloc&) {
                if (attempt >= 8 || rows == 1) return {Error::out_of_memory, "strip buffers"};
                rows = std::max(1, rows / 2);
            }
        }
        m_report.strip_rows = rows;
        // The levels must be known before the first strip is combined: the first strip
        // reads every file once, and the median offset follows from what they gave.
        // Each row's values come from every file whatever strip it falls into, so a band
        // gives its rows exactly as the run over all rows does.
        for (int y0 = row0; y0 < row_end; y0 += rows) {
            // The last strip may be shorter. fill_strip and the clearing below both lay out the
            // buffer with this h.
            const int h = std::min(rows, row_end - y0);
            for (size_t i = 0; i < m_count; ++i) {
                if (m_run.cancelled()) return detail::cancelled();
                Image holder;
                const Image* im = frame(i, holder);
                // Any failure of fill_strip is returned as cancelled.
                if (im && !fill_strip(i, *im, y0, h, buffer)) return detail::cancelled();
                // The buffer still holds the previous strip. Without this the left-out file's old
                // values would be combined into these rows.
                if (!im) {
                    // Its earlier strips must not count either.
                    for (int p = 0; p < planes; ++p)
                        std::fill_n(buffer.begin() + std::ptrdiff_t((size_t(p) * m_count + i) *
                                                                     size_t(h) * size_t(ref.width)),
                                    size_t(h) * size_t(ref.width), kTransparent);
                }
                if (m_req.progress) {
                    // Example: 1000 rows, strip of 250 starting at row 250, file 5 of 10. Share 25
                    // gives 25 + 5 * 25 / 10 = 37.5, which rounds to 38.
                    const double share = double(h) / m_report.rows * 100;
                    m_req.progress(short_file_name(m_req.files[i]),
                                   int(std::nearbyint(double(y0 - row0) / m_report.rows * 100 +
                                                      double(i) * share / double(m_count))));
                }
                m_wb.host().pump();
            }
            // The reference is read from the destination image before combine_strip overwrites the
            // strip. Each strip writes only its own rows, so later strips still read original
            // reference values.
            if (y0 == row0) finish_levels();
            if (Status s = combine_strip(y0, h, buffer); !s) return s;
        }
        return Status::success();
    }

    // The plain mean: one file after the other added into sums and counts per pixel.
    Status run_mean() {
        if (Status s = find_reference(); !s) return s;
        if (Status s = resolve_band(); !s) return s;
        Image& ref = result();
        const int planes = ref.plane_count;
        // Sums and counts of the band's rows only; `pixels` is one plane of them.
        const int64_t row0 = m_report.first_row, row_end = row0 + m_report.rows;
        const size_t pixels = size_t(m_report.rows) * size_t(ref.width);
        std::vector<double> sum(pixels * size_t(planes), 0.0);
        // A count per pixel and plane; 32 bits hold any number of files.
        std::vector<uint32_t> count(pixels * size_t(planes), 0);
        const Image* fd = m_req.flat_dark;
        for (size_t i = 0; i < m_count; ++i) {
            if (m_run.cancelled()) return detail::cancelled();
            Image holder;
            const Image* im = frame(i, holder);
            if (m_req.progress)
                m_req.progress(short_file_name(m_req.files[i]),
                               int(std::nearbyint(double(i) * 100 / double(m_count))));
            m_wb.host().pump();
            if (!im) continue;
            // Example: band rows 100 to 599 and a file 400 rows high give 300 rows, from that
            // file's rows 100 to 399.
            const int64_t rows_in_file = std::min<int64_t>(row_end, im->height) - row0;
            if (rows_in_file <= 0) continue;
            Status s = parallel_for(m_run, rows_in_file, 16, [&](int64_t b, int64_t e) {
                for (int p = 1; p <= planes; ++p) {
                    const int dp = fd ? dark_plane(ref, *fd, p) : 1;
                    for (int64_t y = row0 + b; y < row0 + e; ++y) {
                        const float* src = im->plane(p).data() + size_t(y) * size_t(im->width);
                        const float* dark =
                            fd && y < fd->height
                                ? fd->plane(dp).data() + size_t(y) * size_t(fd->width)
                                : nullptr;
                        const int64_t cols = std::min(ref.width, im->width);
                        const int64_t dark_cols = dark ? std::min<int64_t>(cols, fd->width) : 0;
                        const size_t row =
                            size_t(p - 1) * pixels + size_t(y - row0) * size_t(ref.width);
                        for (int64_t x = 0; x < cols; ++x) {
                            const float v = src[x];
                            if (!is_defined(v)) continue;
                            double d = 0;
                            if (x < dark_cols) {
                                if (!is_defined(dark[x])) continue;
                                d = dark[x];
                            }
                            sum[row + size_t(x)] += double(v) - d;
                            ++count[row + size_t(x)];
                        }
                    }
                }
            });
            if (!s) return s;
        }
        // Pixels that no file defined become transparent.
        return parallel_for(m_run, m_report.rows, 16, [&](int64_t b, int64_t e) {
            for (int p = 1; p <= planes; ++p) {
                float* out = ref.plane(p).data() + size_t(row0) * size_t(ref.width);
                const size_t base = size_t(p - 1) * pixels;
                for (size_t j = size_t(b) * size_t(ref.width); j < size_t(e) * size_t(ref.width);
                     ++j)
                    out[j] = count[base + j] ? detail::stored(sum[base + j] / count[base + j])
                                             : kTransparent;
            }
        });
    }

    // Files read after the first strip was combined cannot change that strip: a file
    // left out late is reported, and the count reflects the files used throughout.
    int used_count() const {
        // A file left out after it was read still has its earlier strips in the result but is not
        // counted here.
        int n = 0;
        for (const FileState& f : m_files) n += f.state == FileState::used;
        return n;
    }

private:
    // Each file enters left_out once. A message is shown only when a reason is given.
    void leave_out(size_t i, const std::string& why) {
        if (m_files[i].state == FileState::left_out) return;
        m_files[i].state = FileState::left_out;
        m_report.left_out.push_back(m_req.files[i]);
        if (!why.empty()) m_wb.host().message(m_req.files[i] + why);
    }

    Workbench& m_wb;
    int m_dest;
    // Held by reference, so the request must outlive the Stacker.
    const StackRequest& m_req;
    Run m_run;
    StackReport m_report;
    size_t m_count = 0;
    std::vector<FileState> m_files;
    // Index of the file that became the reference; frame serves it from the destination slot.
    size_t m_reference = 0;
    std::array<float, 3> m_level0{0, 0, 0};
    std::array<float, 3> m_dark_level{0, 0, 0};
};

void finish_stack(Workbench& wb, int dest, const std::string& history) {
    Slot& s = wb.slot(dest);
    recompute_statistics(s.image, wb.run());
    s.header.append_history(history, &wb.language.header_chars());
}

}  // namespace

namespace {

// Runs one of the stacker's two ways and finishes the slot; on failure the slot is free.
Result<StackReport> run_stacker(Workbench& wb, int dest, const StackRequest& request,
                                Status (Stacker::*way)(), const std::string& method_words) {
    Stacker stacker(wb, dest, request);
    Status s = Status::success();
    try {
        s = (stacker.*way)();
    } catch (const std::bad_alloc&) {
        s = {Error::out_of_memory, "stacking"};
    }
    if (!s) {
        if (wb.slot(dest).used) free_slot(wb, dest);
        return s;
    }
    StackReport report = stacker.report();
    report.used = stacker.used_count();
    finish_stack(wb, dest, fmt::format("{} Bilder {}", report.used, method_words));
    return report;
}

}  // namespace

// The plain mean has no minimum count. The other methods need at least three listed files, whether
// or not they can all be read.
Result<StackReport> stack_files(Workbench& wb, int dest, const StackRequest& request) {
    if (!SlotTable::valid(dest)) return Status{Error::bad_parameter, "no such slot"};
    if (request.method == StackMethod::mean) return mean_files(wb, dest, request);
    if (request.files.size() < 3)
        return Status{Error::bad_parameter, "at least three files are needed"};
    return run_stacker(wb, dest, request, &Stacker::run,
                       std::string(stack_method_name(request.method)));
}

std::pair<int, int> band_rows(int k, int m, int height) {
    if (m < 1 || k < 1 || k > m || height < 1) return {0, 0};
    // Example with 1000 rows and 3 bands: band 2 starts at 333 with 666 - 333 = 333 rows, and band
    // 3 gets 1000 - 666 = 334. The bands cover every row without overlap, and the products are
    // formed in 64 bits.
    const int first = int(int64_t(k - 1) * height / m);
    return {first, int(int64_t(k) * height / m) - first};
}

StackPartial band_partial(const Image& result, const HeaderCards& header,
                          const StackReport& report) {
    StackPartial p;
    p.kind = StackPartial::Kind::band;
    p.width = result.width;
    p.height = result.height;
    p.planes = result.plane_count;
    p.first_row = report.first_row;
    p.rows = report.rows;
    // The band's rows are copied plane after plane into one vector.
    const size_t band = size_t(report.rows) * size_t(result.width);
    p.values.resize(size_t(p.planes) * band);
    for (int plane = 1; plane <= p.planes; ++plane) {
        const float* src = result.plane(plane).data() + size_t(report.first_row) * size_t(result.width);
        std::copy_n(src, band, p.values.begin() + std::ptrdiff_t(size_t(plane - 1) * band));
    }
    p.frames = report.used;
    p.temperature_sum = report.temperature_sum;
    p.temperature_count = report.temperature_count;
    p.attributes = result;
    // The planes are released, so attributes carries the image's other fields without pixel data.
    for (Plane& plane : p.attributes.planes) plane.release();
    p.header = header;
    return p;
}

Result<StackReport> mean_files(Workbench& wb, int dest, const StackRequest& request) {
    if (!SlotTable::valid(dest)) return Status{Error::bad_parameter, "no such slot"};
    // A copy with the method forced to mean, so a request naming another method still takes the
    // summing way.
    StackRequest plain = request;
    plain.method = StackMethod::mean;
    return run_stacker(wb, dest, plain, &Stacker::run_mean, "gemittelt");
}

}  // namespace kv
