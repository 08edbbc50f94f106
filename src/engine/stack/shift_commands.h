#pragma once
// Shift measurement between the images of two slots, by their marks, and the test of the
// measurement on a synthetic star field.

#include <string>

#include "core/status.h"
#include "stack/shift.h"
#include "workbench/workbench.h"

namespace kv {

/// What measuring one slot against another gave.
struct SlotShift {
    MarkPair pair;
    AlignmentTransform transform;
    int multipoint_matched = -1;   ///< stars that entered a multipoint transform; -1: marks
    double quality = 99;
};

/// The shift context of the workbench: its method and peak radii.
ShiftContext shift_context(const Workbench& wb);

/// Measures the marks of `reference` in `other` (marks 1 and 2, or the reference's
/// multipoint rectangles when it has no mark 1) by the workbench's method; the peak
/// radii found are kept for the next measurement. Slots without an image are an error.
Result<SlotShift> measure_slot_shift(Workbench& wb, int reference, int other);

/// The result as the user reads it.
std::string shift_text(const Workbench& wb, const SlotShift& s);

/// Draws a synthetic star of radius `radius` at 42 positions stepped by 0.1 pixel from
/// `subpixel` (21 across, then 21 down), one at a time with fresh noise, measures each by
/// the workbench's method, and shows measured against true positions in a new 200x120
/// slot named by the summed squared error.
Result<int> shift_finding_test(Workbench& wb, double radius, double noise, double subpixel,
                               bool bayer);

}  // namespace kv
