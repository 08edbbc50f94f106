#pragma once
// The prompts of the "&Einstellungen" items that choose how files are saved: FITS depth,
// FITS extension, JPEG quality and PNG compression. Each changes the workbench's
// settings only when the user chose or typed a usable value; the caller refreshes the
// menu captions that show the values.

#include <QWidget>

#include "workbench/workbench.h"

namespace kv::gui {

/// "Fitsdateien speichern mit": 32-bit float, 32-bit or 16-bit integer; "Abbrechen"
/// keeps the depth.
void ask_fits_depth(Workbench& wb, QWidget* parent);

/// "Endung für Fitsdateien": ".fit" or ".fts"; "Abbrechen" keeps the extension.
void ask_fits_extension(Workbench& wb, QWidget* parent);

/// "JPEG Qualität": a whole number, limited to 1..100; anything else changes nothing.
void ask_jpeg_quality(Workbench& wb);

/// "PNG verlustlose Kompression": a whole number, limited to 0..9; anything else
/// changes nothing.
void ask_png_compression(Workbench& wb);

}  // namespace kv::gui
