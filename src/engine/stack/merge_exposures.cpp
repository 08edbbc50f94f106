// The merge of a long and a short exposure of one scene: the exposure ratio and offset
// are read from how the short exposure's values follow the long one's, then the long
// exposure's clipped top is filled from the scaled short exposure and the short
// exposure's noisy bottom gives way to the long one.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "core/parallel.h"
#include "image/statistics.h"
#include "stack/combine.h"

namespace kv {
namespace {

constexpr int kBins = 256;
constexpr int64_t kRowGrain = 32;

// Transparent values, NaN and infinities are no data.
inline bool has_data(float v) {
    return v > kTransparentLimit && v <= std::numeric_limits<float>::max();
}

// An exposure's offset below its darkest value and its value range.
struct Levels {
    double offset = 0, range = 0.1, max = 0;

    // Values above the range (the range widened to its least, or the top value's
    // rounding) fall into the end bins instead of past the tables.
    int bin(double v) const {
        const double b = std::nearbyint((v - offset) * 255 / range);
        if (!(b > 0)) return 0;
        return b < 255 ? int(b) : 255;
    }
};

Levels levels_of(std::pair<double, double> r, bool swapped) {
    if (r.first > r.second) r = {0, 0};  // no data at all
    Levels l;
    l.offset = swapped ? r.first : r.first - 0.1;
    l.range = std::max(r.second - r.first, 0.1) + (swapped ? 0.01 : 0);
    l.max = r.second;
    return l;
}

struct Histogram {
    std::array<int64_t, kBins> count{};
    std::array<double, kBins> sum_q{};  // of Q above its offset
};

struct RatioSum {
    double sum = 0;
    int64_t count = 0;
};

// Plane p of the result and the second image's plane that serves it.
const float* second_plane(const Image& second, int p) {
    return second.plane(second.plane_count == 1 ? 1 : std::min(p, second.plane_count)).data();
}

Result<MergeReport> merge(Image& result, const Image& second, const Run& run) {
    if (result.width != second.width || result.height != second.height)
        return Status{Error::bad_parameter, "the exposures to merge differ in size"};
    for (const Image* im : std::array<const Image*, 2>{&result, &second})
        for (int p = 1; p <= im->plane_count; ++p)
            if (im->plane(p).size() != im->pixel_count())
                return Status{Error::bad_parameter, "an exposure has no planes of its size"};
    const int64_t w = result.width, h = result.height;

    int result_mask = 0, second_mask = 0;
    for (int p = 1; p <= result.plane_count; ++p) {
        result_mask |= 1 << p;
        second_mask |= 1 << (second.plane_count == 1 ? 1 : std::min(p, second.plane_count));
    }
    auto range_a = defined_range(result, result_mask, run);
    if (!range_a) return range_a.status();
    auto range_b = defined_range(second, second_mask, run);
    if (!range_b) return range_b.status();

    const float* a1 = result.plane(1).data();
    const float* b1 = second_plane(second, 1);

    // The longer exposure is the one whose values grow faster over their range.
    MergeReport report;
    {
        const Levels la = levels_of(*range_a, false), lb = levels_of(*range_b, false);
        auto ratio = parallel_reduce(
            run, h, kRowGrain, RatioSum{},
            [&](int64_t y0, int64_t y1) {
                RatioSum s;
                for (size_t i = size_t(y0 * w); i < size_t(y1 * w); ++i) {
                    if (!has_data(a1[i]) || !has_data(b1[i])) continue;
                    s.sum += (b1[i] - lb.offset) * la.range / ((a1[i] - la.offset) * lb.range);
                    ++s.count;
                }
                return s;
            },
            [](RatioSum x, const RatioSum& y) {
                x.sum += y.sum, x.count += y.count;
                return x;
            });
        if (!ratio) return ratio.status();
        report.swapped = ratio->count > 0 && ratio->sum / double(ratio->count) > 1;
    }
    const bool swapped = report.swapped;
    const Levels lp = levels_of(swapped ? *range_b : *range_a, swapped);
    const Levels lq = levels_of(swapped ? *range_a : *range_b, swapped);
    const float* p1 = swapped ? b1 : a1;
    const float* q1 = swapped ? a1 : b1;

    // How Q follows P on plane 1, away from Q's noisy bottom and clipped top.
    const double q_low = lq.offset + lq.range / 25, q_high = lq.max - 0.04 * lq.range;
    auto hist = parallel_reduce(
        run, h, kRowGrain, Histogram{},
        [&](int64_t y0, int64_t y1) {
            Histogram s;
            for (size_t i = size_t(y0 * w); i < size_t(y1 * w); ++i) {
                const float p = p1[i], q = q1[i];
                if (!has_data(p) || !has_data(q) || !(q > q_low && q < q_high)) continue;
                const int b = lp.bin(p);
                ++s.count[size_t(b)];
                s.sum_q[size_t(b)] += q - lq.offset;
            }
            return s;
        },
        [](Histogram x, const Histogram& y) {
            for (int b = 0; b < kBins; ++b) x.count[size_t(b)] += y.count[size_t(b)];
            for (int b = 0; b < kBins; ++b) x.sum_q[size_t(b)] += y.sum_q[size_t(b)];
            return x;
        });
    if (!hist) return hist.status();
    std::array<double, kBins> mean_q{};
    for (int b = 0; b < kBins; ++b)
        if (hist->count[size_t(b)])
            mean_q[size_t(b)] = hist->sum_q[size_t(b)] / double(hist->count[size_t(b)]);

    // Exposure ratio from the slope of mean Q over P's bins, paired low and high bins.
    double slope_sum = 0, slope_weight = 0;
    for (int i = 25; i <= 100; ++i) {
        const double wgt = double(std::min(hist->count[size_t(i)], hist->count[size_t(255 - i)]));
        if (wgt <= 0) continue;
        slope_sum += wgt * (mean_q[size_t(255 - i)] - mean_q[size_t(i)]) / (255 - 2 * i);
        slope_weight += wgt;
    }
    double gain = 1;
    // A slope that does not rise says nothing about the ratio: the exposures are taken
    // as equal then.
    if (slope_weight > 0 && slope_sum / slope_weight > 0)
        gain = std::clamp(lp.range / (255 * (slope_sum / slope_weight)), 1.0, 50.0);

    // Offset: P above its offset minus G (Q above its offset), averaged over the bins.
    // On P's scale that is P = G (Q + F) with F = (that + e_P) / G - e_Q.
    double f_sum = 0, f_count = 0;
    for (int i = 25; i <= 230; ++i) {
        const double n = double(hist->count[size_t(i)]);
        if (n <= 0) continue;
        f_sum += n * (i * lp.range / 255 - gain * mean_q[size_t(i)]);
        f_count += n;
    }
    const double lifted = f_count > 0 ? f_sum / f_count : 0;
    const double offset = (lifted + lp.offset) / gain - lq.offset;
    report.gain = gain;
    report.offset = offset;

    // P gives way at its clipped top, Q at its noisy bottom.
    std::array<double, kBins> weight_p, weight_q;
    weight_p.fill(1);
    weight_q.fill(1);
    const int top = int(std::nearbyint(15 / gain)) + 1;
    const int ramp = std::max(1, int(std::nearbyint(100 / gain)));
    for (int b = 255 - top; b <= 255; ++b) weight_p[size_t(b)] = 0;
    for (int b = std::max(0, 255 - top - ramp); b < 255 - top; ++b)
        weight_p[size_t(b)] = double(255 - top - b) / ramp;
    const int low = std::max(1, int(std::nearbyint(std::nearbyint(255 / gain) / 3)));
    for (int b = 0; b < std::min(low, kBins); ++b) weight_q[size_t(b)] = 1e-5;
    for (int b = low; b < std::min(2 * low, kBins); ++b) {
        const double t = double(b - low) / low;
        weight_q[size_t(b)] = t * t + 1e-5;
    }

    // Every pixel on P's scale: the blend where both have data, the one that has it
    // elsewhere (so a swapped pair does not leave the short exposure's values around the
    // overlap).
    for (int plane = 1; plane <= result.plane_count; ++plane) {
        float* a = result.plane(plane).data();
        const float* b = second_plane(second, plane);
        Status s = parallel_for(run, h, kRowGrain, [&](int64_t y0, int64_t y1) {
            for (size_t i = size_t(y0 * w); i < size_t(y1 * w); ++i) {
                const float p = swapped ? b[i] : a[i], q = swapped ? a[i] : b[i];
                const bool has_p = has_data(p), has_q = has_data(q);
                double v = kTransparent;
                if (has_p && has_q) {
                    const double wp = weight_p[size_t(lp.bin(p))], wq = weight_q[size_t(lq.bin(q))];
                    v = (p * wp + (q + offset) * gain * wq) / (wp + wq);
                } else if (has_p) {
                    v = p;
                } else if (has_q) {
                    v = (q + offset) * gain;
                }
                const float out = float(v);
                a[i] = std::isfinite(out) ? out : kTransparent;
            }
        });
        if (!s.ok()) return s;
        run.report(double(plane) / result.plane_count);
    }
    recompute_statistics(result, run);
    return report;
}

}  // namespace

Result<MergeReport> merge_exposures(Image& result, const Image& second, const Run& run) {
    try {
        return merge(result, second, run);
    } catch (const std::bad_alloc&) {
        return Status{Error::out_of_memory, "no memory to merge the exposures"};
    }
}

}  // namespace kv
