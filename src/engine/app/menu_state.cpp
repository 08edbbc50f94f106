/*
 * Derives the enabled command groups from window counts, dialog and batch state and the active
 * slot, and formats the estimated memory of used slots for the status bar.
 */
#include "app/menu_state.h"

#include <fmt/format.h>

#include <algorithm>

namespace kv {

MenuState menu_state(const Workbench& wb, const MenuInputs& in) {
    MenuState s;
    // Single-image groups also need the filter dialog closed and not holding slots, while the two-
    // and three-image groups ignore both.
    const bool free_hands = !in.filter_dialog_open && !in.filter_holds_slots;
    s.one_image = in.window_count >= 1 && free_hands;
    s.two_images = in.window_count >= 2;
    s.three_images = in.window_count >= 3;
    const int active = wb.active_slot;
    const bool has_active = SlotTable::valid(active) && wb.slot(active).used;
    const bool colour = has_active && wb.slot(active).image.is_colour;
    s.colour_image = s.one_image && has_active && colour;
    s.mono_image = s.one_image && has_active && !colour;
    s.selection = s.one_image && has_active && in.active_has_selection;
    s.batch = !in.filter_holds_slots && !in.batch_running;
    return s;
}

double used_memory_bytes(const Workbench& wb) {
    double bytes = 0;
    for (int n = 1; n <= kSlotCount; ++n) {
        const Slot& slot = wb.slot(n);
        if (!slot.used) continue;
        const double pixels = static_cast<double>(slot.image.pixel_count());
        // For example, a 1000x1000 colour image with 3 planes at 50% zoom counts 4*1e6*3 =
        // 12,000,000 plus 1e6*3*0.25 = 750,000 bytes.
        bytes += 4.0 * pixels * std::clamp(slot.image.plane_count, 1, 3);
        const double scale = std::min(1.0, slot.view.zoom_percent / 100.0);
        bytes += pixels * (slot.image.is_colour ? 3 : 1) * scale * scale;
    }
    return bytes;
}

std::string memory_readout(const Workbench& wb) {
    const double kbytes = used_memory_bytes(wb) / 1024.0;
    const int images = wb.slots().count_used();
    // Below 1024 kByte the size is shown whole in kByte, else in MByte with one decimal, so 1536
    // kByte gives "1.5 MByte, ".
    const std::string size = kbytes < 1024 ? fmt::format("{:.0f} kByte, ", kbytes)
                                           : fmt::format("{:.1f} MByte, ", kbytes / 1024.0);
    const std::string word =
        images == 1 ? wb.tr(text_id(40, 17), "Bild") : wb.tr(text_id(40, 18), "Bilder");
    return fmt::format("{}  {}{} {}", wb.tr(text_id(40, 16), "Mem:"), size, images, word);
}

}  // namespace kv
