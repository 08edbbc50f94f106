#pragma once
// The two defect-pixel cleaners. Both work through the region in reading order and
// correct in place, so a corrected pixel already feeds the neighbourhoods after it; that
// order makes them sequential (one thread, identical results anyway). The region keeps
// one pixel from the image edges. `dst` arrives as a copy of `src`; transparent pixels
// stay transparent and are never read as data.

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv {

/// Replaces pixels that stand out from their eight neighbours by more than
/// `tolerance` x their spread plus the plane's noise level (tolerance 2 for
/// "&Störpixel entfernen", 1 for "Störpixel &entfernen +"), keeping a smooth profile
/// such as a star's. Works on the planes whose bit is set in `plane_mask`.
Status remove_defect_pixels(const Image& src, Image& dst, double tolerance, int plane_mask,
                            const WorkRegion& region, const Run& run);

/// The 3 x 3 clipping filter of "Fehlpixel &glätten": a pixel further from the mean of
/// its eight neighbours than their local spread is pulled back to that limit, widened by
/// the ridge term so that lines survive. Pixels with a transparent neighbour are left as
/// they are. Every plane.
Status clip_defect_pixels(const Image& src, Image& dst, const WorkRegion& region, const Run& run);

}  // namespace kv
