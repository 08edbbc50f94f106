/*
 * Resets a slot's display after a load: statistics are recomputed, black and white span the
 * image's values at plain gamma 1, and stored settings, when given, replace them.
 */
#include "view/load_display.h"

#include <algorithm>

#include "image/statistics.h"

namespace kv {

void finish_load_display(Workbench& wb, int slot, const std::optional<StoredDisplay>& stored) {
    Slot& s = wb.slot(slot);
    recompute_statistics(s.image, wb.run());
    SlotView& v = s.view;
    v.black = s.image.min_value;
    v.white = s.image.max_value;
    v.range_low = s.image.min_value;
    v.range_high = s.image.max_value;
    v.gamma = 1;
    v.soft_gamma = false;
    v.redraw_requested = true;
    if (stored) {
        v.black = stored->black;
        v.white = stored->white;
        v.gamma = stored->gamma;
        v.soft_gamma = stored->type == 1;
        // Widened so stored black and white points outside the image's values still lie inside the
        // histogram range.
        v.range_low = std::min(v.range_low, v.black);
        v.range_high = std::max(v.range_high, v.white);
    }
}

}  // namespace kv
