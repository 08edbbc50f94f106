#pragma once
// What the Gaussian blurs (gauss_recursive.cpp, gauss_direct.cpp) share; not for other
// code, which goes through gauss.h.

#include <cmath>

#include "process/smooth/gauss.h"
#include "process/smooth/smooth_common.h"

namespace kv::detail {

/// The parameter, region and size checks of every blur in gauss.h; an empty Status when
/// the call may go ahead.
inline Status gauss_check(const Image& src, const Image& dst, const GaussParams& p,
                          const WorkRegion& r) {
    if (!detail::in_range(p.radius, 1e-6, 10000)) return bad("radius out of range");
    if (std::isnan(p.strength)) return bad("strength is not a number");
    if (!detail::region_inside(src, r)) return bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height) return bad("size mismatch");
    if (detail::planes_of(src, p.plane).empty()) return bad("no such plane");
    return {};
}

}  // namespace kv::detail
