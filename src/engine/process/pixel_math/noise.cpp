// The noise generator. Each sample is drawn from a hash of (seed, plane, x, y), never
// from a running generator, so blocks and threads cannot change the noise and a pixel
// gets the same noise whatever region is chosen.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "image/statistics.h"
#include "process/pixel_math/pixel_math.h"

namespace kv {
namespace {

constexpr int64_t kRowGrain = 16;

uint64_t mix(uint64_t z) {
    // splitmix64 finaliser: every input bit reaches every output bit.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform in [0, 1) from 53 bits of the hash.
double uniform(uint64_t h) {
    return double(h >> 11) * 0x1.0p-53;
}

// Standard normal deviates drawn once per seed; a sample picks one by its hash. A
// logarithm and a cosine per sample would cost ten times the rest of the command. The
// table is shifted and scaled to mean 0 and rms 1 exactly.
constexpr int kDeviateBits = 16;

std::vector<float> deviate_table(uint64_t seed) {
    std::vector<double> t(size_t(1) << kDeviateBits);
    double sum = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const uint64_t key = mix(mix(seed ^ 0x6e6f697365ULL) ^ i);
        // Box-Muller from two independent uniforms; 1 - u keeps the logarithm finite.
        const double u1 = 1.0 - uniform(key), u2 = uniform(mix(key));
        t[i] = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
        sum += t[i];
    }
    const double mean = sum / double(t.size());
    double square = 0;
    for (double& v : t) square += (v - mean) * (v - mean);
    const double scale = 1 / std::sqrt(square / double(t.size()));
    std::vector<float> out(t.size());
    for (size_t i = 0; i < t.size(); ++i) out[i] = float((t[i] - mean) * scale);
    return out;
}

double sample(const NoiseParams& np, const std::vector<float>& deviates, int plane, int x, int y) {
    const uint64_t key =
        mix(mix(np.seed ^ (uint64_t(plane) << 56)) ^ (uint64_t(uint32_t(y)) << 32 | uint32_t(x)));
    if (np.uniform) return (uniform(key) - 0.5) * 3.46410162;  // sqrt(12): rms 1
    return deviates[size_t(key >> (64 - kDeviateBits))];
}

// The low-pass of the noise buffer (w x h, row after row). First along the buffer as one
// sequence, rows joined end to start, then down the columns; both passes read only the
// values before the pass, and together they keep the rms (0.9416² x 1.062 x 1.062 ~ 1).
Status low_pass(std::vector<float>& s, int64_t w, int64_t h, const Run& run) {
    const int64_t n = w * h;
    std::vector<float> t(s.size());
    Status st = parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t j = b * w; j < e * w; ++j)
            t[size_t(j)] =
                j == 0 || j == n - 1
                    ? s[size_t(j)]
                    : float(((double(s[size_t(j - 1)]) + s[size_t(j + 1)]) * 0.176 + s[size_t(j)]) *
                            0.9416);
    });
    if (!st) return st;
    st = parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const size_t i = size_t(y * w + x);
                s[i] = y == 0 || y == h - 1
                           ? t[i]
                           : float((double(t[i - size_t(w)]) + t[i + size_t(w)]) * 0.176 + t[i]);
            }
    });
    return st;
}

}  // namespace

Status add_noise(const Image& src, Image& dst, const NoiseParams& np, int planes,
                 const WorkRegion& r, const Run& run) {
    if (!std::isfinite(np.rms) || np.rms < 0 || np.rms > kValueCeiling)
        return {Error::bad_parameter, "noise strength outside 0..1e18"};
    if (Status s = detail::check_region(src, dst, r); !s) return s;
    const int mask = src.plane_count < 3 ? 0b10 : planes & kAllPlanes;

    // Brightness-following noise is measured against the defined value range.
    double low = 0, span = 1;
    if (np.follow_brightness) {
        // Over every plane, as the brightness the noise follows is the image's.
        auto range = defined_range(src, 0b1110, run);
        if (!range) return range.status();
        auto [mn, mx] = *range;
        if (mn > mx) mn = 0, mx = 1;
        const double g = std::max((mx - mn) / 2, 0.01);
        low = mn - g / 8;
        span = std::max(g - low, 0.0001);
    }

    const int64_t w = int64_t(r.x1) - r.x0 + 1, h = int64_t(r.y1) - r.y0 + 1;
    std::vector<float> s(size_t(w * h));
    const std::vector<float> deviates = np.uniform ? std::vector<float>{} : deviate_table(np.seed);
    for (int p = 1; p <= src.plane_count; ++p) {
        if (!(mask & (1 << p))) continue;
        Status st = parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y)
                for (int64_t x = 0; x < w; ++x)
                    s[size_t(y * w + x)] =
                        float(np.rms * sample(np, deviates, p, int(r.x0 + x), int(r.y0 + y)));
        });
        if (!st) return st;
        if (np.low_pass)
            if (st = low_pass(s, w, h, run); !st) return st;
        const float* in = src.plane(p).data();
        float* out = dst.plane(p).data();
        st = parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y) {
                const size_t row = size_t(r.y0 + y) * size_t(src.width) + size_t(r.x0);
                for (int64_t x = 0; x < w; ++x) {
                    const float v = in[row + size_t(x)];
                    if (!is_defined(v)) continue;  // transparent pixels get no noise
                    double n = s[size_t(y * w + x)];
                    if (np.follow_brightness) n *= std::sqrt(std::max(0.0, (v - low) / span));
                    out[row + size_t(x)] = float(v + n);
                }
            }
        });
        if (!st) return st;
    }
    return Status::success();
}

}  // namespace kv
