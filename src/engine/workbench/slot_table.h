#pragma once
// The 49 numbered image slots (1..49) and the scratch slot 0. Slot numbers are the
// handles by which commands, dialogs and the batch refer to images; -1 means none.

#include <array>
#include <string>

#include "image/header_cards.h"
#include "image/image.h"
#include "image/marks.h"
#include "view/slot_view.h"

namespace kv {

constexpr int kSlotCount = 49;

struct Slot {
    Image image;
    bool used = false;        ///< planes 1..plane_count hold width x height values
    bool has_window = false;  ///< an image window shows the slot (set by the face)
    std::string file_name;    ///< file it came from or will be saved to, or a derived name
    HeaderCards header;
    SlotView view;
    Marks marks;              ///< mark 1, mark 2 and the extra rectangles
};

class SlotTable {
public:
    /// Slot n for n in 0..49.
    Slot& operator[](int n) { return m_slots[static_cast<size_t>(n)]; }
    const Slot& operator[](int n) const { return m_slots[static_cast<size_t>(n)]; }
    static bool valid(int n) { return n >= 1 && n <= kSlotCount; }

    /// Lowest slot 1..49 not in use; -1 when all are.
    int find_free() const;
    /// Number of slots 1..49 in use.
    int count_used() const;

private:
    std::array<Slot, kSlotCount + 1> m_slots;
};

}  // namespace kv
