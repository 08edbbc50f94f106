#pragma once
// Display-settings files (".kvh"): gamma, black and white point, histogram range, the
// transfer switches and, for the tone curve, its five points; one value per line.

#include <array>
#include <string>
#include <string_view>

#include "core/status.h"
#include "workbench/workbench.h"
#include "view/slot_view.h"

namespace kv {

/// The content of a display-settings file.
struct HistogramSettings {
    float gamma = 1, black = 0, white = 1, range_low = 0, range_high = 1;
    bool soft_gamma = false, smooth_curve = false, luma_gamma = true;
    std::array<CurvePoint, 5> points{};  ///< tone-curve points 1..5 (only with gamma -10)
};

/// The file text for a slot's display ("\r\n" line ends).
std::string format_histogram_settings(const SlotView& view);

/// Reads a file text. Error::format when a line is missing, a number does not read or is
/// not finite, or a switch line holds an unknown word.
Result<HistogramSettings> parse_histogram_settings(std::string_view text);

/// "Histogrammeinstellungen speichern": writes the slot's display atomically.
Status save_histogram_settings(const Workbench& wb, int slot, const std::string& path);

/// "Histogrammeinstellungen laden": resets the slot's display, takes the file's values,
/// clamps with expansion and recounts the histograms; redraw requested. A file that does
/// not read changes nothing and gives the message "Fehler beim öffnen der Datei" with the
/// path.
Status load_histogram_settings(Workbench& wb, int slot, const std::string& path);

}  // namespace kv
