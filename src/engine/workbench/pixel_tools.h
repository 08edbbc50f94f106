#pragma once
// The in-place pixel tools of an image window's popup: taking a pixel (or the mean of
// its 15 x 15 surroundings) as the black level, making a value transparent and filling
// transparent pixels with a value. They change the slot's pixels where it is, then
// recompute its statistics and histograms and ask for a redraw.

#include <array>
#include <optional>

#include "workbench/workbench.h"
#include "image/image.h"

namespace kv {

/// Per plane the value of pixel x, y; nothing when it lies outside the image or is
/// transparent in any plane.
std::optional<std::array<float, 3>> pixel_values(const Image& image, int x, int y);

/// Per plane the mean of the defined values in the 15 x 15 square around x, y (clipped to
/// the image); 0 for a plane without defined values there.
std::array<float, 3> surroundings_mean(const Image& image, int x, int y);

/// "P&ixel als Schwarzwert nehmen" and the 15 x 15 form: every defined value of plane p
/// minus levels[p]; black, white and the tone-curve points move by the level of plane 1
/// (colour: 0.3 R + 0.59 G + 0.11 B of the levels) so that the picture looks the same.
/// Statistics and histograms are refreshed and a redraw is requested. Nothing for an
/// invalid or unused slot.
void take_as_black_level(Workbench& wb, int slot, const std::array<float, 3>& levels);

/// "&Wert transparent machen": every pixel equal to pixel x, y in all planes becomes
/// transparent. Returns the number of pixels changed (0 when x, y is outside the image
/// or already transparent). Statistics and display follow as above.
int make_value_transparent(Workbench& wb, int slot, int x, int y);

/// "&Transparenz auf Wert": every transparent value of plane p becomes values[p].
/// Returns the number of values changed. Statistics and display follow as above.
int fill_transparent(Workbench& wb, int slot, const std::array<float, 3>& values);

}  // namespace kv
