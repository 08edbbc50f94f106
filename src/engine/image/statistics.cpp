#include "image/statistics.h"

#include <algorithm>

#include "core/parallel.h"

namespace kv {
namespace {

constexpr int64_t kGrain = 1 << 16;

struct MinMax {
    float min = 1e20f, max = -1e20f;
};

}  // namespace

void recompute_statistics(Image& image, const Run& run) {
    float lo = 1e20f, hi = -1e20f;
    bool any = false;
    for (int p = 1; p <= image.plane_count; ++p) {
        Plane& plane = image.plane(p);
        float* data = plane.data();
        auto r = parallel_reduce<MinMax>(
            run, static_cast<int64_t>(plane.size()), kGrain, MinMax{},
            [data](int64_t b, int64_t e) {
                MinMax m;
                // Written without branches on the common path so that it vectorises;
                // the rare clip above 1e18 is a second pass over the block.
                bool clip = false;
                for (int64_t i = b; i < e; ++i) {
                    float v = data[i];
                    bool def = v > kTransparentLimit;
                    m.max = def && v > m.max ? v : m.max;
                    m.min = def && v < m.min ? v : m.min;
                    clip |= v > kValueCeiling;
                }
                if (clip) {
                    for (int64_t i = b; i < e; ++i)
                        if (data[i] > kValueCeiling) data[i] = kValueCeiling;
                    m.max = std::min(m.max, kValueCeiling);
                }
                return m;
            },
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
        [](Sum a, Sum b) { return Sum{a.sum + b.sum, a.count + b.count}; });
    if (!r.ok() || r->count == 0) return 0;
    return r->sum / static_cast<double>(r->count);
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
