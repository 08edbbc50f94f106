/*
 * Image::allocate sizes planes 1..count to pixel_count() values and releases the rest. SlotTable's
 * searches cover only slots 1..49, never scratch slot 0.
 */
#include "workbench/slot_table.h"

namespace kv {

void Image::allocate(int count) {
    for (int p = 1; p <= 3; ++p) {
        if (p <= count)
            plane(p).resize(pixel_count());
        else
            plane(p).release();
    }
}

int SlotTable::find_free() const {
    for (int n = 1; n <= kSlotCount; ++n)
        if (!m_slots[static_cast<size_t>(n)].used) return n;
    return -1;
}

int SlotTable::count_used() const {
    int count = 0;
    for (int n = 1; n <= kSlotCount; ++n) count += m_slots[static_cast<size_t>(n)].used ? 1 : 0;
    return count;
}

}  // namespace kv
