#pragma once
// The colour model of a colour slot as commands change it: R, G, B to Y, U, V and back,
// with the slot's HISTORY, header, statistics and display following.

#include "workbench/workbench.h"

namespace kv {

/// The slot is in use and holds three full planes.
bool is_colour_slot(const Workbench& wb, int slot);

/// After the planes of a colour slot changed model: display mode, CTYPE3 card,
/// statistics and histograms, redraw; the host is told.
void after_colour_conversion(Workbench& wb, int slot, int32_t display_mode);

/// "&YUV": a colour slot in R, G, B to Y, U, V; HISTORY "RGBtoYUV", display mode 11.
/// false (nothing changed) for a monochrome slot or one already in YUV.
bool convert_to_yuv(Workbench& wb, int slot);

/// "&RGB": a colour slot in Y, U, V to R, G, B; HISTORY "YUVtoRGB", display mode 9.
bool convert_to_rgb(Workbench& wb, int slot);

/// The toolbar's "Farbpalette": converts a colour slot to the other model.
bool toggle_colour_model(Workbench& wb, int slot);

/// Both slots are colour slots and their models differ.
bool models_differ(const Workbench& wb, int a, int b);

/// Brings a colour slot in Y, U, V back to R, G, B before it is saved or handed to a
/// colour command; nothing for other slots. Error::unsupported ("Error: YUV to RGB")
/// when the conversion fails, the slot then unchanged.
Status ensure_rgb(Workbench& wb, int slot);

}  // namespace kv
