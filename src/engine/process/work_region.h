#pragma once
// The work region of a command: where it comes from (the window's marks, in image
// coordinates in Slot::marks), how window pixels map to image pixels at a zoom, how it
// is clamped into the image, and how a region is cut into column stripes for threads.

#include <functional>

#include "core/run.h"
#include "core/status.h"
#include "core/workbench.h"

namespace kv {

/// Image coordinate of a window offset (pixels from the picture's left or top edge):
/// 50 div z + offset x 100 div z, a zoom below 17 counting as 100. At zooms below 100
/// the first term picks the centre of the screen pixel block.
int image_coordinate(int window_offset, int zoom_percent);

/// Image rectangle of a window frame: x0 from its left edge, x1 = x0 + (width x 100 -
/// 100) div z, likewise for y. Not clamped.
WorkRegion image_rect_from_window(int left, int top, int width, int height, int zoom_percent);

/// Image point of a point marker whose drawing origin lies at (left, top): the cross is
/// drawn 4 pixels right and 9 pixels down of it.
WorkRegion image_point_from_marker(int left, int top, int zoom_percent);

/// `r` clamped into a width x height image: 0 <= x0 < x1 <= width-1 (likewise y). An
/// image one pixel wide (or high) gives x0 = x1 = 0, never a start outside the image.
WorkRegion clamped_region(WorkRegion r, int width, int height);

/// Which rectangle of the slot's marks set_work_region takes.
enum : int {
    kSelection = 1,        ///< mark 1, the window's selection rectangle
    kSecondRectangle = 2,  ///< mark 2
    // a negative value -n-1 takes extra rectangle n (the numbered "MultiShape" marks)
};

/// Sets wb.work_region from the slot's marks: `which` as above. A rectangle mark gives
/// its rectangle; a point mark gives that one pixel when `marker_mode`; anything else
/// (no such mark, a point without marker_mode, an invalid slot) the whole image. Always
/// clamped into the slot's image.
void set_work_region(Workbench& wb, int slot, int which, bool marker_mode);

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
