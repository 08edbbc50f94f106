/*
 * Moves decoded pictures, or planes decoded elsewhere, into a slot and finishes both the same way.
 * store_picture converts through picture_to_image and store_image moves planes in. Both end in
 * finish_picture, which builds a minimal header, marks the slot used and runs finish_load_display.
 * That call uses the given display or, without one, automatic black and white points.
 */
#include "workbench/picture_load.h"

#include "view/histogram.h"
#include "workbench/load_display.h"

namespace kv {

void apply_picture_auto_gamma(Workbench& wb, int slot) {
    Slot& s = wb.slot(slot);
    s.view.gamma = auto_gamma(s.view, s.image);
    s.view.soft_gamma = true;
    s.view.redraw_requested = true;
}

namespace {

void finish_picture(Workbench& wb, int slot, const std::optional<StoredDisplay>& display) {
    Slot& s = wb.slot(slot);
    // The header is built from the image's new width, height and colour flag, so the image must be
    // filled before this call.
    s.header.make_minimal(s.image.width, s.image.height, s.image.is_colour, 0);
    s.used = true;
    // With a display given, the stored-display path gives exactly what a picture starts
    // with: black 0, the range widened to 0..white, gamma 1, histograms over that range.
    finish_load_display(wb, slot, display);
}

}  // namespace

void store_picture(Workbench& wb, int slot, const Picture& pic, bool colour,
                   const std::optional<StoredDisplay>& display) {
    Run run = wb.run();
    // The conversion gets no cancel hook on its copy of the run.
    run.cancel = nullptr;
    picture_to_image(pic, colour, wb.slot(slot).image, run);
    finish_picture(wb, slot, display);
}

void store_image(Workbench& wb, int slot, Image&& planes,
                 const std::optional<StoredDisplay>& display) {
    Image& im = wb.slot(slot).image;
    im.width = planes.width;
    im.height = planes.height;
    im.is_colour = planes.is_colour;
    im.plane_count = planes.plane_count;
    im.colour_model = planes.colour_model;
    // Only as many planes as the slot's image has are moved.
    for (size_t p = 0; p < im.planes.size(); ++p) im.planes[p] = std::move(planes.planes[p]);
    finish_picture(wb, slot, display);
}

void picture_to_slot(Workbench& wb, int slot, const Picture& pic, bool keep_colour) {
    const bool colour = picture_is_colour(pic, keep_colour);
    // 16-bit pictures get white 65535, all others 255.
    store_picture(wb, slot, pic, colour, picture_display(pic.bits == 16 ? 65535.0f : 255.0f));
}

}  // namespace kv
