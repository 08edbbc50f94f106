#pragma once
// Progress of a long command inside the image window, through the Host. Reporting also
// lets the face process pending input, which is how Esc reaches the abort flag.

#include <string>
#include <string_view>

#include "workbench/workbench.h"

namespace kv {

/// How a loop counts its progress.
struct ProgressStyle {
    bool mono = false;              ///< one bar for all planes, label without plane name
    bool value_is_percent = false;  ///< x is already the percentage
    bool third_per_plane = false;   ///< colour: each plane takes a third of the bar
    bool rows_of_region = false;    ///< x counts rows of the work region, else of the image
};

/// Percentage for row (or value) x of `plane` (1..3) of the image in `size_slot`.
/// Colour images share the bar between their planes: a third each, or by rank among
/// the slot's working planes.
int progress_percent(const Workbench& wb, int size_slot, int plane, const ProgressStyle& style,
                     double x);

/// Label: the caption, for colour images followed by a blank and the plane's name ("Y",
/// "U", "V" for YUV slots, else "Rot", "Grün", "Blau").
std::string progress_label(const Workbench& wb, int size_slot, int plane,
                           const ProgressStyle& style, std::string_view caption);

/// Shows the progress in the window of `window_slot` (nothing when it has none; hidden
/// when plane is outside 1..3 or size_slot <= 0), then pumps the face's events.
void report_progress(Workbench& wb, int size_slot, int window_slot, int plane,
                     std::string_view caption, const ProgressStyle& style, double x);

/// Hides bar and label (reported as 100 % with an empty label).
void hide_progress(Workbench& wb, int window_slot);

}  // namespace kv
