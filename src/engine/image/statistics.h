#pragma once
// Statistics of an image over its defined pixels (value > -1e9).

#include <utility>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"

namespace kv {

/// Recomputes plane_min/plane_max and min_value/max_value. Values above 1e18 are
/// clipped to 1e18 in place. A plane without defined pixels gets 0..1, and so does the
/// image when no plane has any. Identical results for any thread count.
void recompute_statistics(Image& image, const Run& run = Run{});

/// Mean of the defined values of plane p (1-based); 0 when there are none or the plane
/// is empty.
double plane_mean(const Image& image, int p, const Run& run = Run{});

/// Smallest and largest defined, finite value over the planes whose bit is set in
/// `plane_mask` (bit p = plane p). first > second when there is none. Error::cancelled
/// when the run was cancelled.
Result<std::pair<double, double>> defined_range(const Image& image, int plane_mask,
                                                const Run& run = Run{});

/// Number of transparent values over all planes in use.
int64_t count_transparent(const Image& image, const Run& run = Run{});

}  // namespace kv
