#include "process/pixel_math/pixel_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "core/parallel.h"
#include "core/simd.h"
#include "image/statistics.h"

// The vector helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

// Rows per block: small enough to spread a modest region over the threads, large enough
// that a block is far more work than handing it out.
constexpr int64_t kRowGrain = 16;

Status refuse(const char* what) {
    return {Error::bad_parameter, what};
}

// A one-plane image always works on its plane; colour images on the mask's planes.
int effective_planes(const Image& im, int planes) {
    return im.plane_count < 3 ? 0b10 : planes & kAllPlanes;
}

// row(s, d, n, plane) over the row pieces of the mask's planes inside the region, in
// blocks of rows that do not depend on the thread count.
template <class Row>
Status map_rows(const Image& src, Image& dst, int planes, const WorkRegion& r, const Run& run,
                Row row) {
    if (Status s = detail::check_region(src, dst, r); !s) return s;
    const int mask = effective_planes(src, planes);
    const size_t width = size_t(src.width);
    const size_t n = size_t(r.x1 - r.x0 + 1);
    return parallel_for(run, int64_t(r.y1) - r.y0 + 1, kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p) {
            if (!(mask & (1 << p))) continue;
            const float* s = src.plane(p).data();
            float* d = dst.plane(p).data();
            for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
                const size_t at = size_t(y) * width + size_t(r.x0);
                row(s + at, d + at, n, p);
            }
        }
    });
}

// f(v, plane) for every defined value of the mask's planes inside the region. The select
// instead of a branch lets the compiler vectorise the row.
template <class F>
Status map_values(const Image& src, Image& dst, int planes, const WorkRegion& r, const Run& run,
                  F f) {
    return map_rows(src, dst, planes, r, run, [&](const float* s, float* d, size_t n, int p) {
        for (size_t i = 0; i < n; ++i) {
            const float v = s[i];
            const float out = float(f(double(v), p));
            d[i] = is_defined(v) ? out : v;
        }
    });
}

// The logarithm command's v -> float(log10(v - m + 1) x scale), eight values at a time.
// The double logarithm comes from a table of 256 steps of the leading mantissa bits and a
// series of degree 5 in r = mantissa / step - 1 (0 <= r < 1/256), relative error below
// 2^-42 on every input 1 <= x < 2^1000; log10 of the C library is within 2 units of its
// last place. A result whose float rounding could differ between the two, one within
// 2^-38 of a halfway point between floats, and every value outside that range, is
// computed again with the library logarithm: the command gives exactly the bytes of the
// value-by-value formula, on every processor build.
struct LogSteps {
    std::array<double, 256> inverse{};  // 1 / (1 + k / 256), rounded
    std::array<double, 256> log{};      // -ln(inverse), so that the rounding cancels
};

const LogSteps& log_steps() {
    static const LogSteps steps = [] {
        LogSteps s;
        for (size_t k = 0; k < 256; ++k) {
            s.inverse[k] = 1.0 / (1.0 + double(k) / 256);
            s.log[k] = double(-std::log(static_cast<long double>(s.inverse[k])));
        }
        return s;
    }();
    return steps;
}

float logarithm_value(float v, double m, double scale) {
    return is_defined(v) ? float(std::log10(double(v) - m + 1) * scale) : v;
}

KV_SIMD_CLONES void logarithm_row(const float* s, float* d, size_t n, double m, double scale,
                                  const LogSteps& steps) {
    using Doubles = simd::Vector<double, 8>;
    using Words = simd::Vector<long long, 8>;
    using Floats = simd::Vector<float, 8>;
    using Ints = simd::Vector<int, 8>;
    const float lowest = float(m);  // the smallest defined value, a float itself
    const double to_log10 = scale / std::numbers::ln10;
    // The values to compute again, gathered over a chunk and looked at once per chunk.
    constexpr size_t kChunk = 64;
    Ints redo[kChunk / 8];
    size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        Ints any_redo{};
        for (size_t c = 0; c < kChunk / 8; ++c) {
            const size_t at = i + 8 * c;
            const Floats in = simd::load<Floats>(s + at);
            const Doubles v = __builtin_convertvector(in, Doubles);
            const Doubles x = (v - m) + 1.0;
            const Words bits = std::bit_cast<Words>(x);
            // For the x in range (tested below) the sign bit is 0 and bits >> 52 is the
            // biased exponent.
            const Doubles exponent =
                std::bit_cast<Doubles>((bits >> 52) | 0x4330000000000000LL) - (0x1p52 + 1023);
            const Doubles mantissa =
                std::bit_cast<Doubles>((bits & 0xFFFFFFFFFFFFFLL) | 0x3FF0000000000000LL);
            long long step[8];
            simd::store(step, (bits >> 44) & 255);
            double inverse_at[8], log_at[8];
            for (int j = 0; j < 8; ++j) {
                inverse_at[j] = steps.inverse[size_t(step[j])];
                log_at[j] = steps.log[size_t(step[j])];
            }
            const Doubles inverse = simd::load<Doubles>(inverse_at);
            const Doubles step_log = simd::load<Doubles>(log_at);
            const Doubles r = mantissa * inverse - 1.0;
            const Doubles series = r * (1.0 + r * (-0.5 + r * (1.0 / 3 + r * (-0.25 + r * 0.2))));
            const Doubles y = ((exponent * std::numbers::ln2 + step_log) + series) * to_log10;
            // Rounding is monotonic: when both ends of a band of 2^-38 around y round to
            // one float, so does the library's value inside it.
            const Floats below = __builtin_convertvector(y * (1 - 0x1p-38), Floats);
            const Floats above = __builtin_convertvector(y * (1 + 0x1p-38), Floats);
            // Only m <= v < infinity gives 1 <= x < 2^1000, where the series holds.
            const Ints usable = (in >= lowest) & (in < std::numeric_limits<float>::infinity());
            const Ints defined = in > kTransparentLimit;
            redo[c] = ((below != above) | ~usable) & defined;
            any_redo |= redo[c];
            simd::store(d + at, defined ? below : in);
        }
        if (!simd::none(any_redo))
            for (size_t c = 0; c < kChunk / 8; ++c)
                for (size_t j = 0; j < 8; ++j)
                    if (redo[c][j]) d[i + 8 * c + j] = logarithm_value(s[i + 8 * c + j], m, scale);
    }
    for (; i < n; ++i) d[i] = logarithm_value(s[i], m, scale);
}

// The root of a float, taken in float: the double root rounded to float is the same value
// (a double has more than twice the digits of a float), in a fraction of the time.
KV_SIMD_CLONES void square_root_row(const float* s, float* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = s[i];
        const float out = v > 0 ? std::sqrt(v) : 0.f;
        d[i] = is_defined(v) ? out : v;
    }
}

double plane_value(const std::array<double, 3>& values, const Image& im, int p) {
    return im.plane_count < 3 ? values[0] : values[size_t(p - 1)];
}

bool all_finite(const std::array<double, 3>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

namespace detail {

Status check_region(const Image& src, const Image& dst, const WorkRegion& r) {
    if (r.x0 < 0 || r.y0 < 0 || r.x1 >= src.width || r.y1 >= src.height || r.x0 > r.x1 ||
        r.y0 > r.y1)
        return {Error::bad_parameter, "work region outside the image"};
    if (dst.width != src.width || dst.height != src.height || dst.plane_count != src.plane_count)
        return {Error::bad_parameter, "result image does not match the source"};
    for (int p = 1; p <= src.plane_count; ++p)
        if (src.plane(p).size() < src.pixel_count() || dst.plane(p).size() < src.pixel_count())
            return {Error::bad_parameter, "plane without data"};
    return Status::success();
}

}  // namespace detail

Status add_values(const Image& src, Image& dst, const std::array<double, 3>& values,
                  const WorkRegion& region, const Run& run) {
    if (!all_finite(values)) return refuse("value to add is not a finite number");
    const std::array<double, 3> a{plane_value(values, src, 1), plane_value(values, src, 2),
                                  plane_value(values, src, 3)};
    return map_values(src, dst, kAllPlanes, region, run,
                      [&](double v, int p) { return v + a[size_t(p - 1)]; });
}

Status multiply_values(const Image& src, Image& dst, const std::array<double, 3>& factors,
                       const WorkRegion& region, const Run& run) {
    std::array<double, 3> f{};
    for (int p = 1; p <= 3; ++p) {
        const double v = plane_value(factors, src, p);
        if (std::isnan(v)) return refuse("factor is not a number");
        f[size_t(p - 1)] = std::clamp(v, -kFactorLimit, kFactorLimit);
    }
    return map_values(src, dst, kAllPlanes, region, run,
                      [&](double v, int p) { return v * f[size_t(p - 1)]; });
}

Status divide_values(const Image& src, Image& dst, const std::array<double, 3>& divisors,
                     const WorkRegion& region, const Run& run) {
    std::array<double, 3> factors{};
    for (size_t i = 0; i < 3; ++i) {
        if (std::isnan(divisors[i])) return refuse("divisor is not a number");
        // 1 / 0 is infinite and clamps to 1e8, as the command promises for a divisor of 0.
        factors[i] = 1.0 / divisors[i];
    }
    return multiply_values(src, dst, factors, region, run);
}

Status limit_below(const Image& src, Image& dst, double limit, int planes, const WorkRegion& region,
                   const Run& run) {
    if (!std::isfinite(limit)) return refuse("limit is not a finite number");
    return map_values(src, dst, planes, region, run,
                      [&](double v, int) { return v < limit ? limit : v; });
}

Status limit_above(const Image& src, Image& dst, double limit, int planes, const WorkRegion& region,
                   const Run& run) {
    if (!std::isfinite(limit)) return refuse("limit is not a finite number");
    return map_values(src, dst, planes, region, run,
                      [&](double v, int) { return v > limit ? limit : v; });
}

Status invert_values(const Image& src, Image& dst, double black, double white, int planes,
                     const WorkRegion& region, const Run& run) {
    if (!std::isfinite(black) || !std::isfinite(white)) return refuse("display range not finite");
    if (src.plane_count >= 3 && src.colour_model == 1)
        return map_values(src, dst, planes & 0b1100, region, run, [](double v, int) { return -v; });
    const double sum = white + black;
    return map_values(src, dst, planes, region, run, [=](double v, int) { return sum - v; });
}

Status logarithm_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                        const Run& run) {
    if (Status s = detail::check_region(src, dst, region); !s) return s;
    const int mask = effective_planes(src, planes);
    // The range of the whole image, not only the region: the same value maps alike
    // wherever it lies.
    auto range = defined_range(src, mask, run);
    if (!range) return range.status();
    const auto [m, top] = *range;
    if (m > top) return Status::success();  // no defined value
    const double d = top - m;
    // A constant image has no range to spread: everything maps to 0, as m does.
    const double scale = d > 0 ? d / std::log10(d + 1) : 0;
    if (scale == 0)
        return map_values(src, dst, planes, region, run, [](double, int) { return 0.0; });
    const LogSteps& steps = log_steps();
    return map_rows(src, dst, planes, region, run, [&](const float* s, float* out, size_t n, int) {
        logarithm_row(s, out, n, m, scale, steps);
    });
}

Status square_root_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                          const Run& run) {
    return map_rows(src, dst, planes, region, run,
                    [](const float* s, float* d, size_t n, int) { square_root_row(s, d, n); });
}

Status square_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                     const Run& run) {
    return map_values(src, dst, planes, region, run, [](double v, int) { return v * v; });
}

Status round_values(const Image& src, Image& dst, const WorkRegion& region, const Run& run) {
    // nearbyint rounds ties to even in the default rounding mode.
    return map_values(src, dst, kAllPlanes, region, run,
                      [](double v, int) { return std::nearbyint(v); });
}

Status shift_toward_zero(const Image& src, Image& dst, double amount, const WorkRegion& region,
                         const Run& run) {
    if (!std::isfinite(amount)) return refuse("amount is not a finite number");
    return map_values(src, dst, kAllPlanes, region, run, [=](double v, int) {
        return v >= 0 ? std::max(v - amount, 0.0) : std::min(v + amount, 0.0);
    });
}

}  // namespace kv
