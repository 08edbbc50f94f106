/*
 * Repairs a slot's black, white and histogram range against an image's minimum and maximum, and
 * rescales the five inner tone-curve points when black or white moves. Points 0 and 6 always end
 * equal to black and white. It also maps the slot's working_layers choice to a plane bitmask.
 */
#include "view/display_state.h"

#include <algorithm>


namespace kv {

void clamp_display(SlotView& v, const Image& image, bool expand, bool black_always_zero) {
    const float lo = image.min_value, hi = image.max_value;
    v.range_high = std::max(v.range_high, hi);
    v.range_low = std::min(v.range_low, lo);
    v.white = std::min(v.white, v.range_high);
    v.black = std::max(v.black, v.range_low);
    // Black is set against the new white only after white is fixed, so their gap of 0.001 holds
    // afterwards.
    if (!(v.white >= lo + 0.001f)) v.white = lo + 0.001f;  // also catches a NaN white
    if (!(v.black <= v.white - 0.001f)) v.black = v.white - 0.001f;
    v.range_high = std::max(v.range_high, v.white);
    v.range_low = std::min(v.range_low, v.black);
    // Shrinking stops at white and black, so the range never cuts them off.
    if (expand) {
        if (v.range_high > v.white && v.range_high > hi) v.range_high = std::max(hi, v.white);
        if (v.range_low < v.black && v.range_low < lo) {
            v.range_low = std::min(lo, v.black);
            if (black_always_zero && v.range_low > 0) v.range_low = 0;
        }
    }
    CurvePoint& first = v.curve_points[0];
    CurvePoint& last = v.curve_points[6];
    // The inner points keep their relative position. Black 0 and white 100 moved to 10 and 210
    // take a point at 50 to 10 + 0.5 * 200 = 110. The 0.0001 floor avoids dividing by a zero
    // width.
    if (v.black != first.x || v.white != last.x) {
        const double old_black = first.x;
        const double old_width = std::max<double>(last.x, old_black + 0.0001) - old_black;
        const double width = double(v.white) - v.black;
        for (int i = 1; i <= 5; ++i) {
            CurvePoint& c = v.curve_points[static_cast<size_t>(i)];
            c.x = static_cast<float>(v.black + (c.x - old_black) / old_width * width);
        }
        first.x = v.black;
        last.x = v.white;
    }
}

int working_plane_mask(const Image& image, const SlotView& view) {
    const int above_planes = ~0 << 4;
    switch (view.working_layers) {
        case 1:
        case 2:
        case 3:
            return above_planes | (1 << view.working_layers);
        case 4:
            // Choice 4 works on planes 2 and 3 for colour model 1 and on planes 1 and 3 otherwise.
            // Any other choice works on planes 1 to 3.
            return image.colour_model == 1 ? 0b1100 : 0b1010;
        default:
            return 0b1110;
    }
}

}  // namespace kv
