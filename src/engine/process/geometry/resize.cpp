// Resizing: exact pair averaging for strong reductions, then one interpolating row pass
// and one column pass, or a widened (anti-moire) kernel for reductions.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "core/simd.h"
#include "process/geometry/geometry.h"
#include "process/geometry/image_shape.h"

// The vector helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

// The threshold given to both resamplers of a wide (anti-moire) axis plan.
constexpr float kAntiMoireThreshold = 0.1f;

int round_int(double v) {
    return int(round_to_int64(v));
}

// The taps of one pass along an axis. dSinc picks its kernel per pixel from the data
// (steep edges ring with a long kernel), so it keeps a second set of taps and a rule.
struct AxisPlan {
    // fixed outputs always take the primary taps. sinc_or_cubic outputs take dsinc taps, or neural
    // taps when a steep step lies near. sinc_or_bicubic_wide outputs take the widened kernel, or a
    // widened bicubic one when a step far from the centre dominates.
    enum class Choice : uint8_t { fixed, sinc_or_cubic, sinc_or_bicubic_wide };
    LineResampler primary, secondary;
    std::vector<Choice> choice;  // per output; empty when every output is fixed
    std::vector<int> centre;     // trunc(x) per output (adaptive outputs only)
    // For example, last_tap 4 at f = 0.5 gives round_int(2.0) = 2 samples.
    int outer = 0;               // samples left out at each side of the wide window

    bool adaptive() const { return !choice.empty(); }
};

// Aligns pixel centres rather than edges: at f = 0.5, output 0 reads x = 0.5, midway between
// sources 0 and 1; at f = 2, output 0 reads x = -0.25, which plan_axis clamps to 0.
double source_position(int n, double f) {
    return n / f + 0.5 / f - 0.5;
}

// Taps trunc(x) - half + 1 .. trunc(x) + half, weights of `table` at (c - x) * f.
void add_wide(LineResampler& r, const KernelTable& table, int length, double x, double f, int half,
              std::vector<float>& w) {
    // Callers clamp x to at least 0, so int(x) is the floor, and taps are clipped to the line.
    // With half 3 and x = 1.4, lo = 0 and hi = 4. Distances are scaled by f, stretching the kernel
    // by 1 / f.
    const int t = int(x);
    const int lo = std::max(t - half + 1, 0), hi = std::min(t + half, length - 1);
    w.clear();
    for (int c = lo; c <= hi; ++c) w.push_back(table.at((c - x) * f));
    if (w.empty())
        r.add_empty();
    else
        r.add(lo, w.data(), int32_t(w.size()));
}

// Builds the taps taking one axis from length to out_length at factor f. Wide plans stretch the
// method's kernel for every output, dsinc plans pair each output with fallback taps, and all other
// methods sample plainly at source_position.
AxisPlan plan_axis(int length, int out_length, double f, Interpolation method, bool wide) {
    AxisPlan plan;
    const bool dsinc = method == Interpolation::dsinc;
    if (wide) {
        const KernelTable& table = kernel_table(method);
        // The kernel's reach of last_tap becomes last_tap / f source pixels. The fallback at the
        // next line uses a reach of 2 for the bicubic kernel.
        const int half = round_int(table.last_tap / f + 0.4);
        const int half2 = round_int(2 / f + 0.4);
        plan.primary.threshold = plan.secondary.threshold = kAntiMoireThreshold;
        plan.outer = round_int(table.last_tap / f * 0.2 + 0.4);
        std::vector<float> w;
        for (int n = 0; n < out_length; ++n) {
            const double x = std::max(source_position(n, f), 0.0);
            add_wide(plan.primary, table, length, x, f, half, w);
            // Every output of a wide dsinc plan is adaptive, with centre trunc(x) recorded for
            // use_secondary.
            if (dsinc) {
                add_wide(plan.secondary, kernel_table(Interpolation::bicubic), length, x, f, half2,
                         w);
                plan.choice.push_back(AxisPlan::Choice::sinc_or_bicubic_wide);
                plan.centre.push_back(int(x));
            }
        }
        return plan;
    }
    if (!dsinc) {
        // The neural method samples a row or column exactly like its one-dimensional
        // cubic kernel (the other axis sits on a pixel), so one path serves all four.
        plan.primary = LineResampler::sampling(
            length, out_length, method, [f](int n) { return source_position(n, f); },
            [](int) { return true; });
        return plan;
    }
    float w[kMaxTapsPerAxis];
    for (int n = 0; n < out_length; ++n) {
        const double x = std::max(source_position(n, f), 0.0);
        const int t = int(x);
        const double nearest = std::nearbyint(x);
        int32_t first = 0;
        AxisPlan::Choice c = AxisPlan::Choice::fixed;
        // An output within 0.0025 of a source pixel copies it with a weight of 1. At f = 1/3, x =
        // 3n + 1, so every output is a copy; min keeps a rounded-up last index inside the line.
        if (std::fabs(x - nearest) < 0.0025) {
            const float one = 1;
            plan.primary.add(std::min(int32_t(nearest), int32_t(length - 1)), &one, 1);
        } else if (t > 3 && t < length - 5) {
            int count = line_taps(length, Interpolation::dsinc, x, first, w);
            plan.primary.add(first, w, count);
            c = AxisPlan::Choice::sinc_or_cubic;
        } else {
            int count = line_taps(length, Interpolation::bicubic, x, first, w);
            plan.primary.add(first, w, count);
        }
        // Non-adaptive outputs still get an empty secondary entry, so secondary stays
        // index-aligned with primary.
        if (c == AxisPlan::Choice::sinc_or_cubic) {
            int count = line_taps(length, Interpolation::neural, x, first, w);
            plan.secondary.add(first, w, count);
        } else {
            plan.secondary.add_empty();
        }
        // choice and centre get an entry for every output, even fixed ones, so every dsinc plan is
        // adaptive.
        plan.choice.push_back(c);
        plan.centre.push_back(t);
    }
    return plan;
}

// The largest |r(c) - r(c + 1)| for c in [from, to].
float largest_step(const float* line, ptrdiff_t stride, int from, int to) {
    float m = 0;
    for (int c = from; c <= to; ++c)
        m = std::max(m, std::fabs(line[c * stride] - line[(c + 1) * stride]));
    return m;
}

// For sinc_or_cubic, the limit is 3.5 times the largest of the three steps at the centre, minus
// 0.1. Central steps of 0.2 give 0.6, so a step of 0.8 anywhere in the ten selects the neural
// taps. Flat centres give -0.1, so they always select them.
bool use_secondary(const AxisPlan& plan, int n, const float* line, ptrdiff_t stride) {
    const int t = plan.centre[size_t(n)];
    auto r = [&](int k) { return line[(t + k) * stride]; };
    switch (plan.choice[size_t(n)]) {
        case AxisPlan::Choice::fixed:
            return false;
        case AxisPlan::Choice::sinc_or_cubic: {
            const float limit = 3.5f * std::max({std::fabs(r(0) - r(1)), std::fabs(r(1) - r(2)),
                                                 std::fabs(r(0) - r(-1))}) -
                                0.1f;
            for (int k = -4; k <= 4; ++k)
                if (std::fabs(r(k) - r(k + 1)) > limit) return true;
            return false;
        }
        case AxisPlan::Choice::sinc_or_bicubic_wide: {
            const LineResampler::Taps& taps = plan.primary.taps(n);
            if (taps.count == 0) return false;
            const int lo = taps.first, hi = taps.first + taps.count - 1;
            // all covers the window with outer samples left off each side, and centre covers about
            // outer samples either side of t. Either range may be empty, giving 0.
            const float all = largest_step(line, stride, lo + plan.outer, hi - plan.outer - 1);
            const float centre = largest_step(line, stride, std::max(t - plan.outer + 1, lo),
                                              std::min(t + plan.outer - 2, hi - 1));
            return all > 3.5f * centre - 0.1f;
        }
    }
    return false;
}

// Non-adaptive plans process the whole line in one call; adaptive ones decide output by output
// which taps to use.
void apply_plan(const AxisPlan& plan, const float* line, ptrdiff_t stride, float* out) {
    if (!plan.adaptive()) {
        plan.primary.apply_line(line, stride, out);
        return;
    }
    const int n_out = plan.primary.output_length();
    for (int n = 0; n < n_out; ++n)
        out[n] = use_secondary(plan, n, line, stride) ? plan.secondary.apply_at(line, stride, n)
                                                      : plan.primary.apply_at(line, stride, n);
}

// The mean of a pair of neighbours when both are defined, else the defined one, else
// the second as it is.
inline float pair(float first, float second) {
    const bool a = is_defined(first), b = is_defined(second);
    if (a && b) return (first + second) * 0.5f;
    return a ? first : second;
}

// The same for eight pairs at once, and the even and odd values of 16 in a row.
using Float8 = simd::Vector<float, 8>;
using Int8 = simd::Vector<int, 8>;

[[gnu::always_inline]] inline Float8 pair8(Float8 first, Float8 second) {
    const Int8 a = first > Float8{} + kTransparentLimit, b = second > Float8{} + kTransparentLimit;
    const Float8 mean = (first + second) * 0.5f;
    return (a & b) ? mean : (a ? first : second);
}

// From 16 consecutive inputs, the even indices are the first of each pair and the odd indices the
// second, giving 8 pair results.
[[gnu::always_inline]] inline Float8 pair8_along(const float* in) {
    const Float8 lo = simd::load<Float8>(in), hi = simd::load<Float8>(in + 8);
    return pair8(__builtin_shuffle(lo, hi, Int8{0, 2, 4, 6, 8, 10, 12, 14}),
                 __builtin_shuffle(lo, hi, Int8{1, 3, 5, 7, 9, 11, 13, 15}));
}

// w is the output width, so 2w inputs are read and an odd source's last value is never used. Eight
// outputs go per vector step, and the rest are done scalar.
KV_SIMD_CLONES void halve_row(const float* in, int w, float* o) {
    int x = 0;
    for (; x + 8 <= w; x += 8) simd::store(o + x, pair8_along(in + 2 * x));
    for (; x < w; ++x) o[x] = pair(in[2 * x], in[2 * x + 1]);
}

KV_SIMD_CLONES void pair_rows(const float* in0, const float* in1, int w, float* o) {
    int x = 0;
    for (; x + 8 <= w; x += 8)
        simd::store(o + x, pair8(simd::load<Float8>(in0 + x), simd::load<Float8>(in1 + x)));
    for (; x < w; ++x) o[x] = pair(in0[x], in1[x]);
}

// Pairs along the row first, then across the two rows: the same order as halve_width followed by
// halve_height.
KV_SIMD_CLONES void halve_two_rows(const float* in0, const float* in1, int w, float* o) {
    int x = 0;
    for (; x + 8 <= w; x += 8)
        simd::store(o + x, pair8(pair8_along(in0 + 2 * x), pair8_along(in1 + 2 * x)));
    for (; x < w; ++x)
        o[x] = pair(pair(in0[2 * x], in0[2 * x + 1]), pair(in1[2 * x], in1[2 * x + 1]));
}

// The pair averagings write into `out`, whose planes are reused when they have the size.
Status halve_width(const Image& src, Image& out, const Run& run) {
    // An odd width drops its last column, so 7 becomes 3.
    const int w = src.width / 2;
    detail::reshape_like(out, src, w, src.height);
    return parallel_for(run, src.height, detail::kRowGrain * 4, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = b; y < e; ++y)
                halve_row(src.plane(p).data() + size_t(y) * size_t(src.width), w,
                          out.plane(p).data() + size_t(y) * size_t(w));
    });
}

// Output row y pairs source rows 2y and 2y + 1; an odd height drops its last row.
Status halve_height(const Image& src, Image& out, const Run& run) {
    const int h = src.height / 2, w = src.width;
    detail::reshape_like(out, src, w, h);
    return parallel_for(run, h, detail::kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = b; y < e; ++y) {
                const float* in0 = src.plane(p).data() + size_t(2 * y) * size_t(w);
                pair_rows(in0, in0 + w, w, out.plane(p).data() + size_t(y) * size_t(w));
            }
    });
}

Status halve_both(const Image& src, Image& out, const Run& run) {
    const int w = src.width / 2, h = src.height / 2;
    detail::reshape_like(out, src, w, h);
    return parallel_for(run, h, detail::kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = b; y < e; ++y) {
                const float* in0 = src.plane(p).data() + size_t(2 * y) * size_t(src.width);
                halve_two_rows(in0, in0 + src.width, w,
                               out.plane(p).data() + size_t(y) * size_t(w));
            }
    });
}

Status row_pass(const Image& src, Image& out, const AxisPlan& plan, const Run& run) {
    const int w = plan.primary.output_length();
    detail::reshape_like(out, src, w, src.height);
    return parallel_for(run, src.height, detail::kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = b; y < e; ++y)
                apply_plan(plan, src.plane(p).data() + size_t(y) * size_t(src.width), 1,
                           out.plane(p).data() + size_t(y) * size_t(w));
    });
}

// Fixed plans write output rows across all columns, each task with one weight buffer. Adaptive
// plans gather each column into a contiguous line, run apply_plan on it, and scatter the result
// back, with tasks split by column.
Status column_pass(const Image& src, Image& out, const AxisPlan& plan, const Run& run) {
    const int h = plan.primary.output_length(), w = src.width;
    detail::reshape_like(out, src, w, h);
    if (!plan.adaptive()) {
        return parallel_for(run, h, detail::kRowGrain, [&](int64_t b, int64_t e) {
            std::vector<float> weight(static_cast<size_t>(w));
            for (int p = 1; p <= src.plane_count; ++p)
                for (int64_t y = b; y < e; ++y)
                    plan.primary.apply_rows(src.plane(p).data(), size_t(w), int(y), 0, w,
                                            out.plane(p).data() + size_t(y) * size_t(w),
                                            weight.data());
        });
    }
    return parallel_for(run, w, 16, [&](int64_t b, int64_t e) {
        std::vector<float> line(static_cast<size_t>(src.height)), result(static_cast<size_t>(h));
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t x = b; x < e; ++x) {
                simd::gather_strip<1>(src.plane(p).data() + x, size_t(w), {0}, 1, src.height,
                                      line.data());
                apply_plan(plan, line.data(), 1, result.data());
                simd::scatter_strip<1>(result.data(), 1, h, out.plane(p).data() + x, size_t(w),
                                       {0});
            }
    });
}

// trunc(2 f length + 0.1) div 2, or -1 when that does not fit an int.
int64_t interpolated_length(int64_t length, double f) {
    // For example, length 5 at f = 1.5 gives trunc(15.1) = 15, so 7, and length 3 at f = 0.5 gives
    // 3, so 1. A NaN also fails the comparison and yields -1.
    const double v = std::trunc(2 * f * double(length) + 0.1);
    if (!(v < 4e9)) return -1;
    return int64_t(v) / 2;
}

}  // namespace

// Follows resize_image's pair averaging: while factor <= 0.5, the length halves and the factor
// grows by n / half. For length 101 at 0.25: n = 50, factor = 0.505, and interpolated_length gives
// 25.
int resized_length(int length, double factor, bool pair_average) {
    int64_t n = length;
    while (pair_average && n >= 2 && factor <= 0.5) {
        const int64_t half = n / 2;
        factor *= double(n) / double(half);
        n = half;
    }
    // An exact 1 after halving means no interpolation, so 100 at 0.5 returns 50.
    if (factor == 1) return int(n);
    const int64_t r = interpolated_length(n, factor);
    // -1 covers both a result beyond INT32_MAX and interpolated_length's own -1.
    return r > INT32_MAX ? -1 : int(r);
}

// Halves by pair averaging while a factor is at most 0.5 (unless anti_moire is set), then
// interpolates the remaining factor per axis. current always points at the latest result, and
// store and next alternate as memory.
Status resize_image(const Image& src, Image& dst, const ResizeParams& params, const Run& run,
                    bool* anti_moire_used) {
    if (anti_moire_used) *anti_moire_used = false;
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    // Written as a negation so that NaN factors are refused too.
    if (!(std::isfinite(params.fx) && std::isfinite(params.fy) && params.fx > 0 && params.fy > 0))
        return {Error::bad_parameter, "resize factors must be numbers above 0"};
    // With anti_moire set, no pair averaging happens and the wide kernel does the whole reduction.
    const bool pairs = !params.anti_moire;
    const int final_w = resized_length(src.width, params.fx, pairs);
    const int final_h = resized_length(src.height, params.fy, pairs);
    if (final_w < 0 || final_h < 0)
        return {Error::bad_parameter, "the result would exceed the largest plane"};
    if (Status s = detail::check_image_size(final_w, final_h); !s) return s;

    // Each pass reads the previous result; the source itself is never copied.
    const Image* current = &src;
    Image store, next;
    // Swapped rather than moved: the planes given up become the next pass's memory.
    auto take = [&] {
        std::swap(store, next);
        current = &store;
    };
    double fx = params.fx, fy = params.fy;
    // The first pair averaging writes into dst's planes (handed back with the result at
    // the end), so that a repeated reduction finds its memory ready instead of fresh pages.
    if (pairs && &dst != &src && ((src.width >= 2 && fx <= 0.5) || (src.height >= 2 && fy <= 0.5)))
        std::swap(next, dst);
    // True when, after one width halving, fx exceeds 0.5. Width 100 at fx = 0.3 gives 0.6, so one
    // halving; at 0.2 another width halving follows, so both loops below run instead, all width
    // halvings before any height halving.
    const int half_w = current->width / 2;
    const bool one_width_halving =
        half_w < 2 || fx * double(current->width) / std::max(half_w, 1) > 0.5;
    if (pairs && current->width >= 2 && fx <= 0.5 && one_width_halving && current->height >= 2 &&
        fy <= 0.5) {
        // A single width halving followed by the first height halving, in one pass: the
        // same sums in the same order as one after the other.
        const int old_w = current->width, old_h = current->height;
        if (Status s = halve_both(*current, next, run); !s) return s;
        // Scaling by old / new size keeps the remaining factor aimed at the same final size.
        fx *= double(old_w) / next.width;
        fy *= double(old_h) / next.height;
        take();
    }
    while (pairs && current->width >= 2 && fx <= 0.5) {
        const int old = current->width;
        if (Status s = halve_width(*current, next, run); !s) return s;
        fx *= double(old) / next.width;
        take();
    }
    while (pairs && current->height >= 2 && fy <= 0.5) {
        const int old = current->height;
        if (Status s = halve_height(*current, next, run); !s) return s;
        fy *= double(old) / next.height;
        take();
    }
    std::optional<AxisPlan> rows, columns;
    bool wide_rows = false;
    // No row plan is made when fx is exactly 1 or the interpolated width equals the current width;
    // the same holds for columns.
    if (fx != 1) {
        const int w = int(interpolated_length(current->width, fx));
        wide_rows = params.anti_moire && fx < 1;
        if (w != current->width) rows = plan_axis(current->width, w, fx, params.method, wide_rows);
    }
    if (fy != 1) {
        const int h = int(interpolated_length(current->height, fy));
        const bool wide = params.anti_moire && fy < 1;
        if (h != current->height) columns = plan_axis(current->height, h, fy, params.method, wide);
    }
    // Only a wide row plan sets the flag; a wide column plan alone leaves it false.
    if (rows && wide_rows && anti_moire_used) *anti_moire_used = true;
    // The last pass writes into dst itself when it may: its planes are reused.
    Image* target = &dst == &src ? &next : &dst;
    // Both axes run in one fused pass unless the column plan is adaptive. An adaptive row plan is
    // fine here, because row_pass calls apply_plan row by row.
    if (rows && columns && !columns->adaptive()) {
        const Image& in = *current;
        detail::reshape_like(*target, in, rows->primary.output_length(),
                             columns->primary.output_length());
        for (int p = 1; p <= in.plane_count; ++p) {
            SeparablePass pass;
            pass.source_height = in.height;
            pass.mid_width = target->width;
            const float* plane = in.plane(p).data();
            const AxisPlan& row_plan = *rows;
            pass.row_pass = [&](int y, float* out) {
                apply_plan(row_plan, plane + size_t(y) * size_t(in.width), 1, out);
            };
            pass.columns = &columns->primary;
            pass.y_end = target->height;
            pass.x_end = target->width;
            float* out = target->plane(p).data();
            const size_t pitch = size_t(target->width);
            pass.output_row = [&](int y) { return out + size_t(y) * pitch; };
            if (Status s = run_separable(pass, run); !s) return s;
        }
    } else {
        if (rows) {
            // When columns follow, the row result goes to next and take() makes it current, so the
            // column pass reads it.
            if (Status s = row_pass(*current, columns ? next : *target, *rows, run); !s) return s;
            if (columns) take();
        }
        if (columns) {
            if (Status s = column_pass(*current, *target, *columns, run); !s) return s;
        }
    }
    // After interpolation, the result is in target. With no pass at all, dst gets a copy of src.
    // After halving alone, the last result sits in store.
    if (rows || columns) {
        if (target != &dst) dst = std::move(*target);
    } else if (current == &src) {
        if (&dst != &src) dst = src;
    } else {
        dst = std::move(store);
    }
    return Status::success();
}

}  // namespace kv
