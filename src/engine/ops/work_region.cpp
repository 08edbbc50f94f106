/*
 * Picks a rectangle from a slot's marks and stores it, clamped, as the workbench's work region.
 */
#include "ops/work_region.h"

namespace kv {

void set_work_region(Workbench& wb, int slot, int which, bool marker_mode) {
    // An invalid or unused slot leaves wb.work_region as it was.
    if (!SlotTable::valid(slot) || !wb.slot(slot).used) return;
    const Slot& s = wb.slot(slot);
    const Mark* m = nullptr;
    if (which == kSelection || which == kSecondRectangle) {
        m = &s.marks.mark[static_cast<size_t>(which - 1)];
    } else if (which < 0) {
        // -1 takes extra[0] and -3 takes extra[2]; past the end of the list m stays null, so the
        // whole image is used.
        const size_t n = static_cast<size_t>(-which - 1);
        if (n < s.marks.extra.size()) m = &s.marks.extra[n];
    }
    WorkRegion r{0, 0, s.image.width - 1, s.image.height - 1};
    if (m && (m->kind == Mark::Kind::rectangle || (m->kind == Mark::Kind::point && marker_mode)))
        r = {m->x0, m->y0, m->x1, m->y1};
    wb.work_region = clamped_region(r, s.image.width, s.image.height);
}

}  // namespace kv
