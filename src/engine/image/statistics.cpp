#include "image/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "core/simd.h"

// The vector helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

constexpr int64_t kGrain = 1 << 16;

struct MinMax {
    float min = 1e20f, max = -1e20f;
};

// Min and max of the defined values of data[b, e), clipping values above 1e18 in place.
// The main loop keeps eight lanes with min/max instructions (no branch per value); the
// arguments of vmin/vmax stand in the order that keeps a lane's value on a tie, as the
// minps/maxps instructions the loop was first written with did.
MinMax block_min_max(float* data, int64_t b, int64_t e) {
    MinMax m;
    bool clip = false;
    int64_t i = b;
    using simd::Float4;
    using simd::vmax;
    using simd::vmin;
    const Float4 limit = Float4{} + kTransparentLimit, ceiling = Float4{} + kValueCeiling;
    const Float4 low_fill = Float4{} + 1e20f, high_fill = Float4{} + -1e20f;
    Float4 mn0 = low_fill, mn1 = low_fill, mx0 = high_fill, mx1 = high_fill;
    simd::Int32x4 over = {};
    for (; i + 8 <= e; i += 8) {
        const Float4 v0 = simd::load<Float4>(data + i), v1 = simd::load<Float4>(data + i + 4);
        const simd::Int32x4 d0 = v0 > limit, d1 = v1 > limit;  // NaN: false
        mn0 = vmin(d0 ? v0 : low_fill, mn0);
        mn1 = vmin(d1 ? v1 : low_fill, mn1);
        mx0 = vmax(d0 ? v0 : high_fill, mx0);
        mx1 = vmax(d1 ? v1 : high_fill, mx1);
        over |= (v0 > ceiling) | (v1 > ceiling);
    }
    const Float4 lanes_min = vmin(mn1, mn0), lanes_max = vmax(mx1, mx0);
    for (int k = 0; k < 4; ++k) {
        m.min = std::min(m.min, lanes_min[k]);
        m.max = std::max(m.max, lanes_max[k]);
    }
    clip = !simd::none(over);
    for (; i < e; ++i) {
        float v = data[i];
        if (v > kTransparentLimit) {
            m.max = std::max(m.max, v);
            m.min = std::min(m.min, v);
        }
        clip |= v > kValueCeiling;
    }
    if (clip) {
        for (int64_t k = b; k < e; ++k)
            if (data[k] > kValueCeiling) data[k] = kValueCeiling;
        m.max = std::min(m.max, kValueCeiling);
    }
    return m;
}

}  // namespace

void recompute_statistics(Image& image, const Run& run) {
    float lo = 1e20f, hi = -1e20f;
    bool any = false;
    for (int p = 1; p <= image.plane_count; ++p) {
        Plane& plane = image.plane(p);
        float* data = plane.data();
        auto r = parallel_reduce<MinMax>(
            run, static_cast<int64_t>(plane.size()), kGrain, MinMax{},
            [data](int64_t b, int64_t e) { return block_min_max(data, b, e); },
            [](MinMax a, MinMax b) {
                return MinMax{std::min(a.min, b.min), std::max(a.max, b.max)};
            });
        MinMax m = r.ok() ? *r : MinMax{};
        size_t i = static_cast<size_t>(p - 1);
        if (m.min < 1e18f) {
            image.plane_min[i] = m.min;
            image.plane_max[i] = m.max;
            lo = any ? std::min(lo, m.min) : m.min;
            hi = any ? std::max(hi, m.max) : m.max;
            any = true;
        } else {
            image.plane_min[i] = 0;
            image.plane_max[i] = 1;
        }
    }
    image.min_value = any ? lo : 0;
    image.max_value = any ? hi : 1;
}

double plane_mean(const Image& image, int p, const Run& run) {
    if (p < 1 || p > 3) return 0;
    const Plane& plane = image.plane(p);
    if (plane.empty()) return 0;
    const float* data = plane.data();
    struct Sum {
        double sum = 0;
        int64_t count = 0;
    };
    auto r = parallel_reduce<Sum>(
        run, static_cast<int64_t>(plane.size()), kGrain, Sum{},
        [data](int64_t b, int64_t e) {
            Sum s;
            for (int64_t i = b; i < e; ++i)
                if (data[i] > kTransparentLimit) {
                    s.sum += data[i];
                    ++s.count;
                }
            return s;
        },
        [](Sum a, Sum b) {
            return Sum{a.sum + b.sum, a.count + b.count};
        });
    if (!r.ok() || r->count == 0) return 0;
    return r->sum / static_cast<double>(r->count);
}

namespace {

// Smallest and largest defined, finite value of s[0, n), folded into lo and hi, in
// lanes without a branch per value. Vectors of 8 floats: a family compares those into
// lane masks in vector registers (wider ones need mask registers the baseline AVX-512
// build does not turn back into lanes).
KV_SIMD_CLONES void fold_range(const float* s, size_t n, float& lo, float& hi) {
    using Floats = simd::Vector<float, 8>;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Floats lanes_lo[2] = {Floats{} + lo, Floats{} + lo};
    Floats lanes_hi[2] = {Floats{} + hi, Floats{} + hi};
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 2; ++k) {
            const Floats v = simd::load<Floats>(s + i + size_t(8 * k));
            // NaN and the transparent value fail the first test, infinities one of the two.
            const auto usable = (v > kTransparentLimit) & (v < kInf) & (v > -kInf);
            lanes_lo[k] = simd::vmin(lanes_lo[k], usable ? v : Floats{} + kInf);
            lanes_hi[k] = simd::vmax(lanes_hi[k], usable ? v : Floats{} - kInf);
        }
    lanes_lo[0] = simd::vmin(lanes_lo[0], lanes_lo[1]);
    lanes_hi[0] = simd::vmax(lanes_hi[0], lanes_hi[1]);
    for (int j = 0; j < 8; ++j) {
        lo = std::min(lo, lanes_lo[0][j]);
        hi = std::max(hi, lanes_hi[0][j]);
    }
    for (; i < n; ++i)
        if (is_defined(s[i]) && std::isfinite(s[i])) {
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
}

}  // namespace

Result<std::pair<double, double>> defined_range(const Image& image, int plane_mask,
                                                const Run& run) {
    using Range = std::pair<float, float>;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const size_t count = image.pixel_count();
    auto usable = [&](int p) { return (plane_mask & (1 << p)) && image.plane(p).size() >= count; };
    auto range = parallel_reduce<Range>(
        run, static_cast<int64_t>(count), kGrain, Range{kInf, -kInf},
        [&](int64_t b, int64_t e) {
            Range r{kInf, -kInf};
            for (int p = 1; p <= image.plane_count; ++p)
                if (usable(p))
                    fold_range(image.plane(p).data() + b, size_t(e - b), r.first, r.second);
            return r;
        },
        [](Range a, Range b) {
            return Range{std::min(a.first, b.first), std::max(a.second, b.second)};
        });
    if (!range) return range.status();
    auto [lo, hi] = *range;
    // -0 and +0 compare equal, so the lanes may have kept either; the value is the first
    // zero in the order blocks, planes, pixels, as a scan from the start would keep it.
    if (lo == 0 || hi == 0) {
        bool lo_found = lo != 0, hi_found = hi != 0;
        for (int64_t b = 0; b < int64_t(count) && !(lo_found && hi_found); b += kGrain)
            for (int p = 1; p <= image.plane_count && !(lo_found && hi_found); ++p) {
                if (!usable(p)) continue;
                const float* s = image.plane(p).data();
                for (int64_t i = b; i < std::min(b + kGrain, int64_t(count)); ++i)
                    if (s[i] == 0) {
                        if (!lo_found) lo = s[i], lo_found = true;
                        if (!hi_found) hi = s[i], hi_found = true;
                        break;
                    }
            }
    }
    return std::pair<double, double>{lo, hi};
}

int64_t count_transparent(const Image& image, const Run& run) {
    int64_t total = 0;
    for (int p = 1; p <= image.plane_count; ++p) {
        const float* data = image.plane(p).data();
        auto r = parallel_reduce<int64_t>(
            run, static_cast<int64_t>(image.plane(p).size()), kGrain, 0,
            [data](int64_t b, int64_t e) {
                int64_t n = 0;
                for (int64_t i = b; i < e; ++i) n += data[i] > kTransparentLimit ? 0 : 1;
                return n;
            },
            [](int64_t a, int64_t b) { return a + b; });
        if (r.ok()) total += *r;
    }
    return total;
}

}  // namespace kv
