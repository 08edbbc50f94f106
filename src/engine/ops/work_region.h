#pragma once
// Where a command's work region comes from: the marks of the slot's window (stored in
// image coordinates in Slot::marks).

#include "image/work_region.h"
#include "workbench/workbench.h"

namespace kv {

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

}  // namespace kv
