#pragma once
// Rules that keep a slot's display state consistent with its pixels, and the planes a
// command works on.

#include "image/image.h"
#include "view/slot_view.h"

namespace kv {

/// Brings black, white and the histogram range into order with the image's min and max:
/// the range covers min..max, black < white by at least 0.001, white above min, and the
/// tone-curve points follow a moved black or white point linearly.
/// With `expand`, an over-wide range is also shrunk back to the image (and rangeLow to
/// 0 instead of a positive value when `black_always_zero`).
void clamp_display(SlotView& view, const Image& image, bool expand = false,
                   bool black_always_zero = false);

/// Bit n set: plane n is worked on (bits above 3 are set for the single-plane choices and
/// mean nothing).
int working_plane_mask(const Image& image, const SlotView& view);

}  // namespace kv
