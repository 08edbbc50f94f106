#include "image/noise_estimate.h"

#include <algorithm>
#include <cmath>

#include "core/parallel.h"

namespace kv {
namespace {

struct PairSum {
    double sum = 0;
    int64_t count = 0;
};

// Sum and count of the squared pair differences below `limit` (all of them when limit
// is infinite). Pairs are (x[k], x[k + stride]) with k stepping by `stride`.
PairSum pair_sum(const float* x, size_t n, int stride, double limit, const Run& run) {
    const int64_t pairs = stride == 1 ? int64_t(n) - 1 : (int64_t(n) - 1) / 2;
    // Each block is an independent partial and the partials are added in block order,
    // so the figure does not depend on the thread count. No cancel: the run without a
    // cancel token keeps parallel_for from stopping early.
    Run spread;
    spread.threads = run.threads;
    auto r = parallel_reduce(
        spread, pairs, int64_t(1) << 16, PairSum{},
        [&](int64_t b, int64_t e) {
            PairSum p;
            for (int64_t i = b; i < e; ++i) {
                const size_t k = size_t(i) * size_t(stride);
                const float a = x[k], c = x[k + size_t(stride)];
                if (!is_defined(a) || !is_defined(c)) continue;
                const double d = double(a) - double(c);
                const double d2 = d * d;
                if (d2 < limit) {
                    p.sum += d2;
                    ++p.count;
                }
            }
            return p;
        },
        [](PairSum a, const PairSum& b) {
            a.sum += b.sum;
            a.count += b.count;
            return a;
        });
    return r.ok() ? *r : PairSum{};
}

}  // namespace

float estimate_noise(const float* values, size_t count, int stride, const Run& run) {
    stride = stride == 2 ? 2 : 1;
    double v = 1, s = 1;
    if (values && count >= (stride == 1 ? 6u : 12u)) {
        PairSum all = pair_sum(values, count, stride, HUGE_VAL, run);
        v = all.count ? all.sum / double(all.count) : 0.0;
        for (int pass = 0; pass < 10; ++pass) {
            s = v;
            PairSum kept = pair_sum(values, count, stride, 4.5 * s, run);
            v = kept.count ? kept.sum / double(kept.count) : s;
            v = std::max(v, 1e-4);
            if (s / v < 1.1) break;
        }
    }
    return float(std::sqrt(std::max(v * v / (s + 1e-4), 1e-4)) / 1.1);
}

float estimate_noise(const Image& image, int plane, int stride, const Run& run) {
    if (plane < 1 || plane > 3 || plane > image.plane_count || image.plane(plane).size() < 2)
        plane = 1;
    const Plane& p = image.plane(plane);
    return estimate_noise(p.data(), p.size(), stride, run);
}

float quantile_of(std::span<float> values, double q) {
    if (values.empty()) return kTransparent;
    if (values.size() == 1) return values[0];
    if (!(q >= 0)) q = 0;  // also NaN
    if (q > 1) q = 1;
    // NaN sorts after every number, which keeps the order strict and weak.
    auto less = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
    const double pos = double(values.size() - 1) * q;
    const size_t i = size_t(pos);
    const double frac = pos - double(i);
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(i), values.end(), less);
    const double lo = values[i];
    if (frac == 0 || i + 1 >= values.size()) return float(lo);
    const double hi = *std::min_element(values.begin() + ptrdiff_t(i) + 1, values.end(), less);
    return float(lo + frac * (hi - lo));
}

float trimmed_mean(std::span<const float> values) {
    const size_t n = values.size();
    if (n == 0) return kTransparent;
    if (n == 1) return values[0];
    if (n == 2) return float((double(values[0]) + values[1]) / 2);
    double sum = 0, lo = values[0], hi = values[0];
    for (float v : values) {
        sum += v;
        lo = std::min<double>(lo, v);
        hi = std::max<double>(hi, v);
    }
    return float((sum - lo - hi) / double(n - 2));
}

}  // namespace kv
