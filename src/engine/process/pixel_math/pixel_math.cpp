#include "process/pixel_math/pixel_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/parallel.h"
#include "image/statistics.h"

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

// f(v, plane) for every defined value of the mask's planes inside the region. The select
// instead of a branch lets the compiler vectorise the row.
template <class F>
Status map_values(const Image& src, Image& dst, int planes, const WorkRegion& r, const Run& run,
                  F f) {
    if (Status s = detail::check_region(src, dst, r); !s) return s;
    const int mask = effective_planes(src, planes);
    const size_t width = size_t(src.width);
    return parallel_for(run, int64_t(r.y1) - r.y0 + 1, kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p) {
            if (!(mask & (1 << p))) continue;
            const float* s = src.plane(p).data();
            float* d = dst.plane(p).data();
            for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
                const size_t row = size_t(y) * width;
                for (size_t i = row + size_t(r.x0); i <= row + size_t(r.x1); ++i) {
                    const float v = s[i];
                    const float out = float(f(double(v), p));
                    d[i] = is_defined(v) ? out : v;
                }
            }
        }
    });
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
    return map_values(src, dst, planes, region, run, [=](double v, int) {
        return scale == 0 ? 0.0 : std::log10(v - m + 1) * scale;
    });
}

Status square_root_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                          const Run& run) {
    return map_values(src, dst, planes, region, run,
                      [](double v, int) { return v > 0 ? std::sqrt(v) : 0.0; });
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
