#pragma once
// A slot's display kept consistent with its pixels: the statistics and histogram
// refresh, automatic black and white points, the commands that rescale the display
// range, and the bitmap of its window. The computations live in view/; these bind them
// to a slot and tell the face.

#include <string_view>

#include "view/histogram.h"
#include "view/render.h"
#include "workbench/workbench.h"

namespace kv {

/// The statistics and histogram refresh: optionally recompute the statistics, clamp the
/// display with expansion, optionally reset the range to the image's min..max, put the
/// tone-curve points in order and recount the histograms. Nothing for an invalid slot or
/// a slot not in use.
void refresh_statistics(Workbench& wb, int slot, bool reset_range, bool recompute);

/// A command's result slot whose planes changed: the header's size, a HISTORY card (when
/// `history` is not empty), statistics and display (the range reset when asked), the slot
/// marked used and shown, and the face told about pixels, histogram and header.
void finish_result(Workbench& wb, int slot, std::string_view history, bool reset_range);

/// Resets the display to the full value range: statistics recomputed, black = min,
/// white = max, gamma 1, soft gamma and square-root axis off, luma gamma on, all working
/// layers, tone curve a straight line; redraw requested. Histograms are not counted.
void reset_display(Workbench& wb, int slot);

/// Automatic black and white points from the percentages of the settings; images with
/// more than 8 bits (white > 265 or a FITS file) get an automatic gamma when the settings
/// ask for it, others gamma 1 unless `keep_gamma`. Soft gamma is switched on. Redraw
/// requested.
void auto_black_white(Workbench& wb, int slot, bool keep_gamma);

/// "Automatisch skalieren": range reset when it differs from the image's, then automatic
/// black and white points.
void auto_scale(Workbench& wb, int slot);

/// "Auf 8/12/16 Bit skalieren": black 0, white `top` (255, 4095 or 65535) and a range
/// that covers 0..top within the image's values.
void scale_to_bit_range(Workbench& wb, int slot, float top);

/// "Schwarzwert auf 0 setzen".
void set_black_to_zero(Workbench& wb, int slot);

/// Brings the slot's bitmap up to date for its zoom: rebuilt when the slot asks for a
/// redraw or when the kept bitmap is coarser than the zoom needs, otherwise kept. Does
/// nothing for slot < 1, a slot without window or a slot not in use. Applies the
/// display consistency rule first and stores a raised gamma.
Status render_slot(Workbench& wb, int slot, const Run& run);

/// Marks the slot for a rebuild, renders it and tells the face that it changed.
void request_redraw(Workbench& wb, int slot);
inline Status render_slot(Workbench& wb, int slot) {
    return render_slot(wb, slot, wb.run());
}

/// Draws a slot's image with its display settings (see the image form); a slot not in
/// use gives Error::bad_parameter.
inline Status render_bitmap(const Slot& slot, const RenderRequest& request, Bitmap& out,
                            const Run& run) {
    if (!slot.used) return {Error::bad_parameter, "render: slot holds no image"};
    return render_bitmap(slot.image, slot.view, request, out, run);
}

}  // namespace kv
