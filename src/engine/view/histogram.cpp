/*
 * Counts each of the first three planes' defined pixels into kHistogramBins + 1 bins across the
 * slot's histogram range, on a linear or square-root axis. Each plane is split into parallel
 * blocks whose counts are then added. Where the processor has a vector path, it bins chunks of 64
 * values, and a scalar loop takes the rest. The file also finds the values at two percentages of a
 * region, from 65001 finer bins or, for small regions, by rank. auto_gamma reads the histograms
 * compute_histograms stored in the slot, so it follows that call for the current range. The
 * remaining functions map gamma to and from the slider and step the transfer mode.
 */
#include "view/histogram.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "core/simd.h"
#include "image/statistics.h"
#include "view/display_state.h"
#include "view/fast_round.h"

namespace kv {
namespace {

using detail::round_small;
using Counts = std::array<int32_t, kHistogramBins + 1>;

// Elements per parallel block.
constexpr int64_t kGrain = 1 << 16;
constexpr int kPercentBins = 65000;  // bins 0..65000 of value_at_percent
constexpr int64_t kSmallRegion = 16384;  // regions up to this many pixels sort their bins

// Bin 0..65000 of a defined value in value_at_percent's counts (truncating).
inline int32_t percent_bin(float v, double lo, double factor) {
    // Truncates, so a value lands in the bin whose lower edge it reaches. Values below lo go to
    // bin 0 and values above the top go to bin 65000.
    double d = (v - lo) * factor;
    d = d > 0 ? d : 0;
    d = d < kPercentBins ? d : kPercentBins;
    return static_cast<int32_t>(d);
}

int clamped_round(double v, int lo, int hi) {
    // The negated test sends NaN to lo as well.
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(std::nearbyint(v));
}

// The bins of many values at once where the processor has vector square roots: the
// same operations on each value as count_block's loop, so the counts do not change.
using BinsOf = void (*)(const float* data, int n, double low, double factor, bool sqrt_axis,
                        int* bins);

#ifdef KV_SIMD_FAMILIES
// The helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
KV_SIMD_BEGIN_AVX2
namespace bins_avx2 {
constexpr int L = 4;
[[gnu::always_inline]] inline simd::Vector<double, L> root(simd::Vector<double, L> x) {
    return simd::Vector<double, L>(_mm256_sqrt_pd(__m256d(x)));
}
#include "view/histogram_bins.inc"
}  // namespace bins_avx2
KV_SIMD_END
KV_SIMD_BEGIN_AVX512
namespace bins_avx512 {
constexpr int L = 8;
[[gnu::always_inline]] inline simd::Vector<double, L> root(simd::Vector<double, L> x) {
    // The zero-masked form: the plain one starts from an undefined register.
    return simd::Vector<double, L>(_mm512_maskz_sqrt_pd(__mmask8(0xff), __m512d(x)));
}
#include "view/histogram_bins.inc"
}  // namespace bins_avx512
KV_SIMD_END
#pragma GCC diagnostic pop
#elif defined(__AVX2__)
// A build for one processor path: the family its compiler target names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace bins_one {
constexpr int L = 4;
[[gnu::always_inline]] inline simd::Vector<double, L> root(simd::Vector<double, L> x) {
    return simd::Vector<double, L>(_mm256_sqrt_pd(__m256d(x)));
}
#include "view/histogram_bins.inc"
}  // namespace bins_one
#pragma GCC diagnostic pop
#endif

// Returns null where no vector path was built or the processor only has the baseline. count_block
// then bins everything in its scalar loop.
BinsOf bins_for_this_processor() {
#ifdef KV_SIMD_FAMILIES
    switch (simd::processor_family()) {
        case simd::Family::avx512:
            return bins_avx512::bins_of;
        case simd::Family::avx2:
            return bins_avx2::bins_of;
        case simd::Family::baseline:
            break;
    }
#elif defined(__AVX2__)
    return bins_one::bins_of;
#endif
    return nullptr;
}

// Counts one block of values. Four interleaved sets of counts: a sky puts most pixels
// into a few bins, and one set would make every increment wait for the previous one.
template <bool kSqrtAxis>
Counts count_block(const float* data, int64_t b, int64_t e, double low, double factor) {
    int32_t sets[4][kHistogramBins + 1] = {};
    // Chosen once, on first use of each instantiation.
    static const BinsOf bins_of = bins_for_this_processor();
    constexpr int kChunk = 64;  // a multiple of every family's lanes and of the 4 sets
    if (bins_of) {
        int bins[kChunk];
        // Whole chunks only. The scalar loop below continues from b with the remainder. A negative
        // bin marks a value to skip.
        for (; b + kChunk <= e; b += kChunk) {
            bins_of(data + b, kChunk, low, factor, kSqrtAxis, bins);
            for (int k = 0; k < kChunk; ++k)
                if (bins[k] >= 0) ++sets[(b + k) & 3][bins[k]];
        }
    }
    for (int64_t i = b; i < e; ++i) {
        const float v = data[i];
        if (!(v > kTransparentLimit)) continue;
        double d;
        if constexpr (kSqrtAxis) {
            // On the square-root axis, values below low have no root and are dropped. The linear
            // axis puts them into bin 0 instead.
            if (!(v >= low)) continue;
            d = std::sqrt(v - low) * factor;
        } else {
            d = (v - low) * factor;
            d = d > 0 ? d : 0;
        }
        d = d < kHistogramBins ? d : kHistogramBins;
        // Clamped to the last bin, then rounded to the nearest with ties to even. For example, d =
        // 12.5 goes to bin 12 and d = 12.6 to bin 13.
        ++sets[i & 3][round_small(d)];
    }
    Counts c;
    for (size_t j = 0; j < c.size(); ++j) c[j] = sets[0][j] + sets[1][j] + sets[2][j] + sets[3][j];
    return c;
}

Counts count_plane(const Plane& plane, double low, double range, bool sqrt_axis, const Run& run) {
    const float* data = plane.data();
    // Scaled so that low + range falls on the last bin on either axis.
    const double factor = sqrt_axis ? kHistogramBins / std::sqrt(range) : kHistogramBins / range;
    auto r = parallel_reduce<Counts>(
        run, static_cast<int64_t>(plane.size()), kGrain, Counts{},
        [data, low, factor, sqrt_axis](int64_t b, int64_t e) {
            return sqrt_axis ? count_block<true>(data, b, e, low, factor)
                             : count_block<false>(data, b, e, low, factor);
        },
        [](Counts a, const Counts& b) {
            for (size_t j = 0; j < a.size(); ++j) a[j] += b[j];
            return a;
        });
    // A failed reduction yields all-zero counts.
    return r.ok() ? *r : Counts{};
}

struct MinMax {
    // Start values that any defined value replaces. min > max afterwards means no defined value
    // was seen.
    float min = 1e20f, max = -1e20f;
};

// Smallest and largest defined value of a row, together with m.
MinMax defined_min_max(const float* v, int64_t n, MinMax m) {
    int64_t i = 0;
    // Four at a time: the compiler leaves the scalar loop alone because of NaN and the
    // sign of zero, neither of which can reach the result here. (vmin/vmax take the new
    // value first, like the minps/maxps instructions this loop was first written with.)
    using simd::Float4;
    const Float4 limit = Float4{} + kTransparentLimit;
    const Float4 none_low = Float4{} + 1e20f, none_high = Float4{} + -1e20f;
    Float4 lo = Float4{} + m.min, hi = Float4{} + m.max;
    for (; i + 4 <= n; i += 4) {
        const Float4 x = simd::load<Float4>(v + i);
        const simd::Int32x4 defined = x > limit;  // false for NaN
        // Undefined lanes are given the start values, so they can never win.
        lo = simd::vmin(defined ? x : none_low, lo);
        hi = simd::vmax(defined ? x : none_high, hi);
    }
    // Folds the four lanes into m before the scalar tail.
    for (int k = 0; k < 4; ++k) {
        m.min = std::min(m.min, lo[k]);
        m.max = std::max(m.max, hi[k]);
    }
    for (; i < n; ++i) {
        if (!(v[i] > kTransparentLimit)) continue;
        m.min = std::min(m.min, v[i]);
        m.max = std::max(m.max, v[i]);
    }
    return m;
}

}  // namespace

// Forces the inner points 1..5 to rise by at least 0.0001 each, from at least black up to at most
// range_high. The downward pass runs last, so the upper bound wins where the two conflict.
void order_curve_points(SlotView& v) {
    auto& p = v.curve_points;
    p[1].x = std::max(p[1].x, v.black);
    for (size_t i = 2; i <= 5; ++i) p[i].x = std::max(p[i].x, p[i - 1].x + 0.0001f);
    p[5].x = std::min(p[5].x, v.range_high);
    for (size_t i = 4; i >= 1; --i) p[i].x = std::min(p[i].x, p[i + 1].x - 0.0001f);
}

// Every histogram is cleared first. A plane whose data is shorter than the image keeps zero
// counts. histogram_peak is the largest count in any bin of planes 1 to 3.
void compute_histograms(SlotView& v, const Image& image, const Run& run) {
    for (auto& h : v.histograms) h.fill(0);
    const double range = std::max(double(v.range_high) - v.range_low, 0.001);
    int32_t peak = 0;
    for (int p = 1; p <= std::min(image.plane_count, 3); ++p) {
        if (image.plane(p).size() < image.pixel_count()) continue;
        const Counts c = count_plane(image.plane(p), v.range_low, range, v.sqrt_histogram, run);
        std::copy(c.begin(), c.end(), v.histograms[static_cast<size_t>(p - 1)].begin());
        peak = std::max(peak, *std::max_element(c.begin(), c.end()));
    }
    v.histogram_peak = peak;
}

// Inverts the square-root axis. With width 200 and p 100, rel is 0.5, squared to 0.25, which over
// a range of 0..1000 gives 250.
double histogram_pos_to_value(const SlotView& v, double p, int width) {
    double rel = p / width;
    if (v.sqrt_histogram && p > 0) rel *= rel;
    return v.range_low + (double(v.range_high) - v.range_low) * rel;
}

std::pair<float, float> value_at_percent(const Image& image, int plane, PixelRegion region,
                                         double low_percent, double high_percent, const Run& run) {
    // A plane out of range falls back to plane 1. The region's corners are ordered and clamped
    // into the image.
    if (plane < 1 || plane > image.plane_count) plane = 1;
    const Plane& data = image.plane(plane);
    if (data.size() < image.pixel_count()) return {0.f, 0.f};
    const int x0 = std::clamp(std::min(region.x0, region.x1), 0, image.width - 1);
    const int x1 = std::clamp(std::max(region.x0, region.x1), 0, image.width - 1);
    const int y0 = std::clamp(std::min(region.y0, region.y1), 0, image.height - 1);
    const int y1 = std::clamp(std::max(region.y0, region.y1), 0, image.height - 1);
    const int64_t w = image.width;
    const float* px = data.data();
    const int64_t rows = y1 - y0 + 1;
    // About kGrain pixels per block, whatever the row width.
    const int64_t row_grain = std::max<int64_t>(1, kGrain / (x1 - x0 + 1));

    auto mm = parallel_reduce<MinMax>(
        run, rows, row_grain, MinMax{},
        [&](int64_t b, int64_t e) {
            MinMax m;
            for (int64_t y = y0 + b; y < y0 + e; ++y)
                m = defined_min_max(px + y * w + x0, x1 - x0 + 1, m);
            return m;
        },
        [](MinMax a, MinMax b) {
            return MinMax{std::min(a.min, b.min), std::max(a.max, b.max)};
        });
    // No defined value in the region gives {0, 0}.
    if (!mm.ok() || mm->min > mm->max) return {0.f, 0.f};
    const double lo = mm->min;
    // The bins span the region's own min..max, each r/65000 wide, with the span floored at 0.001.
    const double r = std::max(double(mm->max) - lo, 0.001);
    const double factor = kPercentBins / r;

    // A small region (a star's rectangle, a template) picks its values' bins by rank
    // instead of filling 65001 counts: the walks below stop at the same bins.
    const int64_t cells = rows * (x1 - x0 + 1);
    if (cells <= kSmallRegion) {
        std::vector<int32_t> bins;
        bins.reserve(size_t(cells));
        for (int64_t y = y0; y <= y1; ++y) {
            const float* row = px + y * w;
            for (int64_t x = x0; x <= x1; ++x) {
                const float v = row[x];
                if (!(v > kTransparentLimit)) continue;
                bins.push_back(percent_bin(v, lo, factor));
            }
        }
        const int64_t n = int64_t(bins.size());
        // The bin of the value with `index` values below it in ascending order.
        auto kth = [&bins](int64_t index) {
            std::nth_element(bins.begin(), bins.begin() + index, bins.end());
            return bins[size_t(index)];
        };
        auto at = [&](double percent) {
            percent = std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 100.0);
            // Integer division after rounding. n = 1000 at 5 % gives k = 50, and n = 7 at 50 %
            // gives 3.
            const int64_t k = static_cast<int64_t>(std::nearbyint(double(n) * percent)) / 100;
            int i;
            if (percent < 50)
                // The first bin at which the running count from below reaches k.
                i = k == 0 ? 0 : kth(k - 1);
            else
                // The last bin from above at which at most k values lie at or below it.
                i = n <= k ? kPercentBins : std::max(kth(k) - 1, 0);
            // Converts a bin back to the value at its lower edge.
            return static_cast<float>(i / factor + lo);
        };
        const float low = at(low_percent);
        const float high = high_percent == low_percent ? low : at(high_percent);
        return {low, high};
    }

    // Large blocks: each keeps its own 65001 counts.
    const int64_t count_grain = std::max<int64_t>(1, (int64_t(1) << 20) / (x1 - x0 + 1));
    using Bins = std::vector<int32_t>;
    auto counted = parallel_reduce<Bins>(
        run, rows, count_grain, Bins{},
        [px, w, x0, x1, y0, lo, factor](int64_t b, int64_t e) {
            Bins c(kPercentBins + 1);
            int32_t* counts = c.data();
            for (int64_t y = y0 + b; y < y0 + e; ++y) {
                const float* row = px + y * w;
                for (int64_t x = x0; x <= x1; ++x) {
                    const float v = row[x];
                    if (!(v > kTransparentLimit)) continue;
                    ++counts[percent_bin(v, lo, factor)];
                }
            }
            return c;
        },
        [](Bins a, const Bins& b) {
            // The reduction starts from an empty vector, so the first merge takes the other side
            // whole.
            if (a.empty()) return b;
            for (size_t j = 0; j < a.size(); ++j) a[j] += b[j];
            return a;
        });
    if (!counted.ok() || counted->empty()) return {0.f, 0.f};
    const Bins& h = *counted;
    int64_t n = 0;
    for (int32_t c : h) n += c;

    auto at = [&](double percent) {
        percent = std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 100.0);
        const int64_t k = static_cast<int64_t>(std::nearbyint(double(n) * percent)) / 100;
        int i;
        // Below 50 %, walks up to the first bin where the running count reaches k. From 50 % on,
        // it walks down while more than k values lie at or below the current bin.
        if (percent < 50) {
            i = 0;
            int64_t sum = h[0];
            while (sum < k && i < kPercentBins) sum += h[static_cast<size_t>(++i)];
        } else {
            i = kPercentBins;
            int64_t remaining = n;
            while (remaining > k && i > 0) remaining -= h[static_cast<size_t>(i--)];
        }
        return static_cast<float>(i / factor + lo);
    };
    const float low = at(low_percent);
    const float high = high_percent == low_percent ? low : at(high_percent);
    return {low, high};
}

float auto_gamma(const SlotView& v, const Image& image) {
    const bool rgb = image.plane_count >= 3 && image.colour_model == 0;
    // An RGB image (three planes, colour model 0) uses plane 2's histogram, and anything else uses
    // plane 1's.
    const auto& h = v.histograms[rgb ? 1 : 0];
    const double width = double(v.range_high) - v.range_low + 0.001;
    auto bin = [&](double value, int lo, int hi) {
        const double rel = (value - v.range_low) / width;
        return clamped_round(
            v.sqrt_histogram ? std::sqrt(rel) * kHistogramBins : rel * kHistogramBins, lo, hi);
    };
    // The black and white bins are clamped into 3..190 and 200..kHistogramBins, so w0 - b0 is
    // always at least 10.
    const int b0 = bin(v.black, 3, 190);
    const int w0 = bin(v.white, 200, kHistogramBins);
    double total = 0;
    for (int j = b0; j <= w0; ++j) total += h[static_cast<size_t>(j)];

    // Walks down from the top until a tenth of the counts between black and white lie at or above
    // i, going no lower than b0 + 5. Counts above w0 are included in this walk.
    int i = kHistogramBins + 1;  // upper decile
    double sum = 0;
    while (sum < total / 10 && i > b0 + 5) sum += h[static_cast<size_t>(--i)];
    int j = b0 - 1;  // median
    sum = 0;
    while (sum < total / 2 && j < w0) sum += h[static_cast<size_t>(++j)];
    // The median must be kept off b0 so that orel stays above zero.
    if (j == b0) j = b0 + 1;

    double hr, orel;
    if (v.sqrt_histogram) {
        // Squares bin numbers to undo the square-root axis. The constant factor cancels in both
        // ratios.
        auto sq = [](int k) { return (0.002 * k) * (0.002 * k); };
        const double span = sq(w0) - sq(b0);
        hr = (sq(i) - sq(b0)) / span;
        orel = (sq(std::max(j, b0 + 2)) - sq(b0)) / span;
    } else {
        hr = double(i - b0) / (w0 - b0);
        orel = double(j - b0) / (w0 - b0);
    }
    // g1 is the exponent that puts the upper decile at half the output, since hr = 0.5^g1. g2 is
    // the exponent that puts the median at a tenth, since orel = 0.1^g2. With hr 0.25 and orel
    // 0.01 both are 2, so g is 2. Their harmonic mean is used once either reaches 1, and their
    // average otherwise.
    const double g1 = std::clamp(hr <= 0 ? 10.0 : std::log2(hr) / std::log2(0.5), 0.5, 5.0);
    const double g2 = std::clamp(orel <= 0 ? 1.0 : std::log2(orel) / std::log2(0.1), 0.5, 5.0);
    const double g = g1 >= 1 || g2 >= 1 ? 1 / (0.5 / g1 + 0.5 / g2) : (g1 + g2) / 2;
    return static_cast<float>(std::clamp(g, 1.0, 5.0));
}

float gamma_from_slider(int position, bool equalisation) {
    position = std::clamp(position, kGammaSliderMin, kGammaSliderMax);
    // Equalisation gives zero at the slider minimum and values growing more negative toward the
    // maximum.
    if (equalisation) return static_cast<float>(-(position - kGammaSliderMin) * 0.0054945);
    // Position kGammaSliderOne gives 1. Every 130 positions multiply gamma by 10, up to 5.
    return static_cast<float>(std::min(5.0, std::pow(10.0, (position - kGammaSliderOne) / 130.0)));
}

int slider_from_gamma(float gamma) {
    if (gamma == kToneCurveGamma) return kGammaSliderOne;
    // Inverts gamma_from_slider. Non-positive gammas are read as equalisation: -0.54945 maps to
    // kGammaSliderMin + 100.
    double p = gamma > 0 ? kGammaSliderOne + 130 * std::log10(double(gamma))
                         : kGammaSliderMin - gamma / 0.0054945;
    return clamped_round(p, kGammaSliderMin, kGammaSliderMax);
}

void cycle_transfer(SlotView& v) {
    // Steps tone curve, then gamma 1, then 0, then back to the tone curve, which also turns
    // smoothing on. Any other positive gamma goes to 0, and any other non-positive value goes to
    // the tone curve.
    if (v.gamma == kToneCurveGamma) {
        v.gamma = 1;
    } else if (v.gamma > 0) {
        v.gamma = 0;
    } else {
        v.gamma = kToneCurveGamma;
        v.smooth_curve = true;
    }
    v.redraw_requested = true;
}

}  // namespace kv
