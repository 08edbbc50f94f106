#pragma once
// The non-local-means noise filter: every pixel becomes a weighted mean of the pixels
// around it whose neighbourhoods (patches) look alike. Patches are compared on a 16-bit
// copy of each plane with integer sums, so every code path gives the same weights.
// Shared rules as in gauss.h; `dst` must be a separate image. Transparent pixels stay
// transparent, are never compared and never contribute.

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv {

struct NlmParams {
    int patch_radius = 2;           ///< p, 1..5: patches are (2p + 1) x (2p + 1), clipped at edges
    int search_radius = 7;          ///< w, 2..12: offsets up to +-w in both directions
    double strength = 100;          ///< S, percent of the plane's noise level, at least 1
    bool smooth_gradients = false;  ///< filter only the part above a radius-12 blur
    int plane_mask = 0b1110;        ///< planes filtered, bit n = plane n
};

/// Filters the region. Error::bad_parameter for a parameter out of range.
Status nlm_filter(const Image& src, Image& dst, const NlmParams& params, const WorkRegion& region,
                  const Run& run);

}  // namespace kv
