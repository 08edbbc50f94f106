#pragma once
// Small helpers the smoothing kernels share.

#include <cmath>
#include <vector>

#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv::detail {

/// The region lies inside the image and is not empty.
inline bool region_inside(const Image& im, const WorkRegion& r) {
    return r.x0 >= 0 && r.y0 >= 0 && r.x0 <= r.x1 && r.y0 <= r.y1 && r.x1 < im.width &&
           r.y1 < im.height;
}

/// Planes 1..count, or the one plane asked for; empty when the image lacks it.
inline std::vector<int> planes_of(const Image& im, int plane) {
    std::vector<int> p;
    if (plane == 0)
        for (int i = 1; i <= im.plane_count && i <= 3; ++i) p.push_back(i);
    else if (plane >= 1 && plane <= im.plane_count && plane <= 3)
        p.push_back(plane);
    return p;
}

/// Planes 1..count whose bit is set in `mask` (bit n = plane n).
inline std::vector<int> masked_planes(const Image& im, int mask) {
    std::vector<int> p;
    for (int i = 1; i <= im.plane_count && i <= 3; ++i)
        if (mask & (1 << i)) p.push_back(i);
    return p;
}

/// A finite value within [lo, hi].
inline bool in_range(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

inline Status bad(const char* what) {
    return {Error::bad_parameter, what};
}
inline Status cancelled() {
    return {Error::cancelled, "cancelled"};
}

}  // namespace kv::detail
