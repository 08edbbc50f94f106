#include "workbench/load_display.h"

#include <algorithm>
#include <cmath>

#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv {

void finish_load_display(Workbench& wb, int slot, const std::optional<StoredDisplay>& stored) {
    if (slot < 0 || slot > kSlotCount) return;
    Slot& s = wb.slot(slot);
    SlotView& v = s.view;
    reset_display(wb, slot);
    v.sqrt_histogram = true;
    refresh_statistics(wb, slot, false, false);

    // A card with numbers that are no numbers is treated like no card.
    const bool use_stored = stored && std::isfinite(stored->black) &&
                            std::isfinite(stored->white) && std::isfinite(stored->gamma);
    if (use_stored) {
        v.black = stored->black;
        v.white = stored->white;
        v.gamma = stored->gamma;
        v.soft_gamma = stored->type == 1;
        v.range_low = std::min(v.range_low, v.black);
        v.range_high = std::max(v.range_high, v.white);
        compute_histograms(v, s.image, wb.run());
    } else {
        auto_black_white(wb, slot, false);
    }
    // Most values far below the black point: the square-root axis would waste its
    // resolution on them.
    if (value_at_bin(v, 200) < v.black) {
        v.sqrt_histogram = false;
        compute_histograms(v, s.image, wb.run());
        if (!use_stored) auto_black_white(wb, slot, false);
    }
    v.redraw_requested = true;
}

}  // namespace kv
