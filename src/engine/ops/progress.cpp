/*
 * Turns a loop's position into a percentage and a label for the image window's progress bar and
 * hands both to the Host. progress_percent and progress_label only read the workbench;
 * report_progress combines them and then pumps events, and hide_progress clears the bar the same
 * way.
 */
#include "ops/progress.h"

#include "core/numbers.h"
#include "ops/text_ids.h"
#include "view/display_state.h"

namespace kv {
namespace {

bool is_colour(const Workbench& wb, int size_slot) {
    return wb.slot(size_slot).image.plane_count == 3;
}

}  // namespace

int progress_percent(const Workbench& wb, int size_slot, int plane, const ProgressStyle& style,
                     double x) {
    if (style.value_is_percent) return static_cast<int>(round_even(x));
    if (!SlotTable::valid(size_slot)) return 0;
    const Slot& s = wb.slot(size_slot);
    // A zero height counts as 1, so the divisions below cannot be by zero.
    const double height = s.image.height > 0 ? s.image.height : 1;
    const WorkRegion& r = wb.work_region;
    if (!is_colour(wb, size_slot) || style.mono) {
        const double p =
            style.rows_of_region ? (x - r.y0) * 100 / (r.y1 - r.y0 + 0.01) : x * 100 / height;
        return static_cast<int>(round_even(p));
    }
    if (style.third_per_plane) {
        // Plane 3 at its last row reaches 66.6 + 33.3 = 99.9 before rounding.
        const double base = (plane - 1) * 33.3;
        const double p = style.rows_of_region ? base + (x - r.y0) * 33.3 / (r.y1 - r.y0 + 0.1)
                                              : base + x * 33.3 / height;
        return static_cast<int>(round_even(p));
    }
    // The bar is shared by the planes the slot works on, in plane order.
    const int mask = working_plane_mask(s.image, s.view);
    // n counts the working planes (mask bits 1..3), and k is the rank of the last working plane at
    // or before `plane`. With planes 1 and 3 working and plane 3 reporting, n = 2 and k = 2, so
    // this plane fills the bar from 50 to 100.
    int n = 0, k = 0;
    for (int p = 1; p <= 3; ++p) {
        if (!(mask & (1 << p))) continue;
        ++n;
        if (p <= plane) k = n;
    }
    // With no working plane, the whole bar belongs to one plane.
    if (n == 0) n = k = 1;
    const double p = style.rows_of_region
                         ? (k - 1) * 100.0 / n + (x - r.y0) * 100 / (n * (r.y1 - r.y0 + 0.01))
                         : (k - 1) * 100.0 / n + x * 100 / (height * n);
    return static_cast<int>(round_even(p));
}

std::string progress_label(const Workbench& wb, int size_slot, int plane,
                           const ProgressStyle& style, std::string_view caption) {
    std::string label(caption);
    if (style.mono || size_slot < 0 || size_slot > kSlotCount || !is_colour(wb, size_slot) ||
        plane < 1 || plane > 3)
        return label;
    // Only the RGB names go through the section 45 word list; the YUV letters are used as written.
    static const char* const rgb[] = {"Rot", "Grün", "Blau"};
    static const char* const yuv[] = {"Y", "U", "V"};
    const bool yuv_slot = wb.slot(size_slot).image.colour_model == 1;
    return label + " " +
           (yuv_slot ? std::string(yuv[plane - 1])
                     : wb.tr(operation_text_id(rgb[plane - 1]), rgb[plane - 1]));
}

void report_progress(Workbench& wb, int size_slot, int window_slot, int plane,
                     std::string_view caption, const ProgressStyle& style, double x) {
    // Without a window, nothing is shown and no events are pumped.
    if (!SlotTable::valid(window_slot) || !wb.slot(window_slot).has_window) return;
    if (plane < 1 || plane > 3 || size_slot <= 0 || size_slot > kSlotCount) {
        hide_progress(wb, window_slot);
        return;
    }
    wb.host().progress(progress_percent(wb, size_slot, plane, style, x),
                       progress_label(wb, size_slot, plane, style, caption));
    wb.host().pump();
}

void hide_progress(Workbench& wb, int window_slot) {
    if (!SlotTable::valid(window_slot) || !wb.slot(window_slot).has_window) return;
    wb.host().progress(100, "");
    wb.host().pump();
}

}  // namespace kv
