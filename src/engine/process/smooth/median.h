#pragma once
// The shaped median filter. Shared rules as in gauss.h, except that `dst` must be a
// separate image (it arrives as a copy of `src`).

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv {

struct MedianParams {
    /// Window pixel count: 5, 9, 13, 21, 29, 37 or 45 (a cross, 3x3, a diamond, 5x5
    /// without corners, and growing discs up to 7x7).
    int pixels = 9;
    /// How often the centre value counts, 1..20.
    int centre_weight = 1;
    int plane = 0;  ///< 1..3, or 0 for every plane
};

/// Every valid pixel of the region becomes the median (interpolated for an even count)
/// of the valid window samples inside the region plus centre_weight - 1 more copies of
/// the centre. Error::bad_parameter for a window size not in the list, a centre weight
/// outside 1..20 or a plane the image lacks.
Status median_filter(const Image& src, Image& dst, const MedianParams& params,
                     const WorkRegion& region, const Run& run);

}  // namespace kv
