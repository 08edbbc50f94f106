#pragma once
// The work region of a command: the inclusive pixel rectangle it changes, how it is
// clamped into an image, and how it is cut into column stripes for threads. Kernels see
// the region and nothing of the windows or slots it came from.

#include <functional>

#include "core/run.h"
#include "core/status.h"

namespace kv {

/// Inclusive pixel rectangle a command works on (0-based, x to the right, y down).
struct WorkRegion {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// `r` clamped into a width x height image: 0 <= x0 < x1 <= width-1 (likewise y). An
/// image one pixel wide (or high) gives x0 = x1 = 0, never a start outside the image.
WorkRegion clamped_region(WorkRegion r, int width, int height);

/// A region is split only when x1 - x0 reaches this; narrower ones run as one piece.
constexpr int kSplitMinWidth = 71;
/// Columns per stripe when a region is split.
constexpr int kSplitStripe = 64;

/// Runs `worker` over the region cut into column stripes of kSplitStripe columns
/// (regions with x1 - x0 below kSplitMinWidth stay whole), spread over
/// run.threads. Stripe bounds depend only on the region, so a worker that writes its own
/// columns gives identical bytes for any thread count. Error::cancelled when the abort
/// flag stopped it; stripes already started finish.
Status split_run(const Run& run, const WorkRegion& region,
                 const std::function<void(const WorkRegion& part)>& worker);

}  // namespace kv
