/*
 * Turns window positions into image pixels at a zoom, picks a command's region from a slot's
 * marks, clamps it into the image, and splits a region into column stripes for threads.
 * set_work_region reads the marks and passes its result through clamped_region before storing it.
 * split_run hands each stripe to the worker as a region with the full row range.
 */
#include "process/work_region.h"

#include <algorithm>

#include "core/parallel.h"

namespace kv {
namespace {

int effective_zoom(int zoom_percent) {
    // Zooms below 17 are treated as 100, which also keeps the divisions below away from zero.
    return zoom_percent < 17 ? 100 : zoom_percent;
}

}  // namespace

int image_coordinate(int window_offset, int zoom_percent) {
    const int z = effective_zoom(zoom_percent);
    // Integer division, e.g. zoom 50 and offset 7 give 1 + 14 = 15; zoom 200 gives 0 + 3 = 3.
    return 50 / z + window_offset * 100 / z;
}

WorkRegion image_rect_from_window(int left, int top, int width, int height, int zoom_percent) {
    const int z = effective_zoom(zoom_percent);
    WorkRegion r;
    r.x0 = image_coordinate(left, z);
    r.y0 = image_coordinate(top, z);
    // Width 10 at zoom 200 gives x1 = x0 + 900 / 200 = x0 + 4.
    r.x1 = r.x0 + (width * 100 - 100) / z;
    r.y1 = r.y0 + (height * 100 - 100) / z;
    return r;
}

WorkRegion image_point_from_marker(int left, int top, int zoom_percent) {
    const int x = image_coordinate(left + 4, zoom_percent);
    const int y = image_coordinate(top + 9, zoom_percent);
    return {x, y, x, y};
}

WorkRegion clamped_region(WorkRegion r, int width, int height) {
    auto clamp_axis = [](int& a, int& b, int size) {
        if (size <= 1) {  // no second pixel to end on
            a = b = 0;
            return;
        }
        // x0 stops at size - 2 so that x1 = x0 + 1 still fits; width 5 and x0 = 7 give x0 = 3, x1
        // = 4.
        a = std::clamp(a, 0, size - 2);
        if (b <= a) b = a + 1;
        b = std::min(b, size - 1);
    };
    clamp_axis(r.x0, r.x1, width);
    clamp_axis(r.y0, r.y1, height);
    return r;
}

void set_work_region(Workbench& wb, int slot, int which, bool marker_mode) {
    if (!SlotTable::valid(slot) || !wb.slot(slot).used) return;
    const Slot& s = wb.slot(slot);
    const Mark* m = nullptr;
    if (which == kSelection || which == kSecondRectangle) {
        m = &s.marks.mark[static_cast<size_t>(which - 1)];
    } else if (which < 0) {
        // which = -1 takes extra[0]; an index past the end leaves m null, so the whole image is
        // used.
        const size_t n = static_cast<size_t>(-which - 1);
        if (n < s.marks.extra.size()) m = &s.marks.extra[n];
    }
    WorkRegion r{0, 0, s.image.width - 1, s.image.height - 1};
    if (m && (m->kind == Mark::Kind::rectangle || (m->kind == Mark::Kind::point && marker_mode)))
        r = {m->x0, m->y0, m->x1, m->y1};
    wb.work_region = clamped_region(r, s.image.width, s.image.height);
}

Status split_run(const Run& run, const WorkRegion& region,
                 const std::function<void(const WorkRegion& part)>& worker) {
    const int64_t width = int64_t(region.x1) - region.x0 + 1;
    if (width <= 0 || region.y1 < region.y0) return Status::success();
    // One chunk of the full width stays unsplit; otherwise parallel_for cuts 64-column chunks.
    const int64_t grain = region.x1 - region.x0 < kSplitMinWidth ? width : kSplitStripe;
    return parallel_for(run, width, grain, [&](int64_t begin, int64_t end) {
        WorkRegion part = region;
        part.x0 = region.x0 + static_cast<int>(begin);
        part.x1 = region.x0 + static_cast<int>(end) - 1;
        worker(part);
    });
}

}  // namespace kv
