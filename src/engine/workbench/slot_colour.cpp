/*
 * Converts a colour slot's three planes between R, G, B (colour_model 0) and Y, U, V (colour_model
 * 1), then brings the slot's header, statistics, view and host in line. convert_slot runs a kernel
 * into a copy of the image and swaps the copy in only when the kernel succeeds. Only after a
 * successful swap do convert_to_yuv and convert_to_rgb append the HISTORY card and call
 * after_colour_conversion, in that order. toggle_colour_model and ensure_rgb choose the direction
 * from colour_model.
 */
#include "workbench/slot_colour.h"

#include "image/colour_planes.h"
#include "view/slot_view.h"
#include "workbench/slot_display.h"

namespace kv {

void after_colour_conversion(Workbench& wb, int slot, int32_t display_mode) {
    Slot& s = wb.slot(slot);
    s.view.display_mode = display_mode;
    // The header names the model the planes now hold.
    if (s.header.find_card("CTYPE3") >= 0)
        s.header.set_text("CTYPE3", s.image.colour_model == 1 ? "YUV     " : "RGB     ");
    // The plane values changed, so the statistics are recounted (recompute true). The user's
    // display range is kept (reset_range false).
    refresh_statistics(wb, slot, false, true);
    s.view.redraw_requested = true;
    // The host is told only after the view, header and statistics are final.
    wb.host().slot_changed(slot);
    wb.host().histogram_changed(slot);
    wb.host().header_changed(slot);
}

bool is_colour_slot(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used && has_three_planes(wb.slot(slot).image);
}

namespace {

// Slot conversion through a kernel into a copy, so a failure leaves the slot as it was.
template <class Kernel>
bool convert_slot(Workbench& wb, int slot, int from_model, Kernel kernel) {
    if (!is_colour_slot(wb, slot) || wb.slot(slot).image.colour_model != from_model) return false;
    // The copy starts with every attribute of the source, so the kernel only has to write the
    // planes. If the kernel fails, the slot's own image was never touched.
    Image dst = wb.slot(slot).image;
    if (!kernel(wb.slot(slot).image, dst, wb.run()).ok()) return false;
    wb.slot(slot).image = std::move(dst);
    return true;
}

}  // namespace

bool convert_to_yuv(Workbench& wb, int slot) {
    if (!convert_slot(wb, slot, 0, [](const Image& s, Image& d, const Run& run) {
            return rgb_to_yuv(s, d, run);
        }))
        return false;
    wb.slot(slot).header.append_history("RGBtoYUV", &wb.language.header_chars());
    after_colour_conversion(wb, slot, kModeYuv);
    return true;
}

bool convert_to_rgb(Workbench& wb, int slot) {
    if (!convert_slot(wb, slot, 1, [](const Image& s, Image& d, const Run& run) {
            return yuv_to_rgb(s, d, run);
        }))
        return false;
    wb.slot(slot).header.append_history("YUVtoRGB", &wb.language.header_chars());
    after_colour_conversion(wb, slot, kModeRgb);
    return true;
}

bool toggle_colour_model(Workbench& wb, int slot) {
    if (!is_colour_slot(wb, slot)) return false;
    // Any model other than 1 goes towards YUV. convert_to_yuv then refuses unless the model is
    // exactly 0.
    return wb.slot(slot).image.colour_model == 1 ? convert_to_rgb(wb, slot)
                                                 : convert_to_yuv(wb, slot);
}

bool models_differ(const Workbench& wb, int a, int b) {
    return is_colour_slot(wb, a) && is_colour_slot(wb, b) &&
           wb.slot(a).image.colour_model != wb.slot(b).image.colour_model;
}

Status ensure_rgb(Workbench& wb, int slot) {
    if (!SlotTable::valid(slot) || !wb.slot(slot).used) return Status::success();
    const Image& im = wb.slot(slot).image;
    // Slots that are not in use, monochrome slots and slots already in RGB count as success, so
    // callers can call this on any slot.
    if (im.plane_count < 3 || im.colour_model != 1) return Status::success();
    // Reached when convert_slot refuses the slot or the kernel reports failure. Either way the
    // slot keeps its YUV planes.
    if (!convert_to_rgb(wb, slot)) return {Error::unsupported, "Error: YUV to RGB"};
    return Status::success();
}

}  // namespace kv
