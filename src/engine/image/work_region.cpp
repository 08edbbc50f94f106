/*
 * Clamps a work region into an image and runs a worker over it in column stripes through
 * parallel_for, each stripe keeping the full row range.
 */
#include "image/work_region.h"

#include <algorithm>

#include "core/parallel.h"

namespace kv {

WorkRegion clamped_region(WorkRegion r, int width, int height) {
    auto clamp_axis = [](int& a, int& b, int size) {
        if (size <= 1) {  // no second pixel to end on
            a = b = 0;
            return;
        }
        // a stops at size - 2 so that b can still end after it: width 10 with x0 = 12 and x1 = 3
        // gives 8..9.
        a = std::clamp(a, 0, size - 2);
        if (b <= a) b = a + 1;
        b = std::min(b, size - 1);
    };
    clamp_axis(r.x0, r.x1, width);
    clamp_axis(r.y0, r.y1, height);
    return r;
}

Status split_run(const Run& run, const WorkRegion& region,
                 const std::function<void(const WorkRegion& part)>& worker) {
    const int64_t width = int64_t(region.x1) - region.x0 + 1;
    if (width <= 0 || region.y1 < region.y0) return Status::success();
    // Width counts inclusive columns; a region with x1 - x0 of 70 or less runs as one piece.
    const int64_t grain = region.x1 - region.x0 < kSplitMinWidth ? width : kSplitStripe;
    return parallel_for(run, width, grain, [&](int64_t begin, int64_t end) {
        WorkRegion part = region;
        part.x0 = region.x0 + static_cast<int>(begin);
        part.x1 = region.x0 + static_cast<int>(end) - 1;
        worker(part);
    });
}

}  // namespace kv
