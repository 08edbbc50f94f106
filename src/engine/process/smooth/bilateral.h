#pragma once
// The bilateral noise filter ("&Rauschfilter"): neighbours are weighted by distance and
// by how much their guide value differs from the centre's, each weight a blend of a
// Gaussian and a Cauchy curve looked up in tables. Shared rules as in gauss.h; `dst`
// must be a separate image.

#include <vector>

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv {

struct BilateralParams {
    double threshold = 1;     ///< value difference scale t (absolute, > 0 for any effect)
    double radius = 2;        ///< spatial scale d in pixels, 1..10
    double cauchy = 0.5;      ///< share of the Cauchy curve in both weights, 0..1
    int plane_mask = 0b1110;  ///< planes filtered, bit n = plane n
};

/// The guide of the filter: plane 1 of a one-plane or YUV image, the luma
/// 0.299 R + 0.587 G + 0.114 B of an RGB image (transparent where any plane is).
std::vector<float> bilateral_guide(const Image& im);

/// Filters every plane within the region, guided by `guide` (one value per pixel).
/// Pixels whose guide or own value is transparent stay as they are.
Status bilateral_filter(const Image& src, Image& dst, const std::vector<float>& guide,
                        const BilateralParams& params, const WorkRegion& region, const Run& run);

}  // namespace kv
