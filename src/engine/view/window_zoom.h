#pragma once
// The zoom a new image window starts with, and the zoom the global zoom button gives
// to open windows. Zooms are percentages.

namespace kv {

/// Global zoom choices as stored in the settings ("Zoom").
enum class GlobalZoom { z25 = 1, z50 = 2, z100 = 3, z200 = 4, z400 = 5, automatic = 6 };

/// GlobalZoom for a stored value; anything outside 1..6 is automatic.
GlobalZoom global_zoom_from_setting(int value);

/// The first of 100, 70, 50, 35, 25, 17 at which the image fits into `available_width`
/// x `available_height` pixels; 17 when none fits.
int auto_zoom(int width, int height, int available_width, int available_height);

/// Zoom of a new window for an image of width x height: automatic fits the available
/// area; 400 % only up to 4000 x 2500 (else 200 %), 200 % only up to 8000 x 5000
/// (else 100 %); 25 % and 50 % as chosen; otherwise 100 %.
int zoom_for_new_window(GlobalZoom global, int width, int height, int available_width,
                        int available_height);

/// Zoom the global button gives an open window when a fixed zoom is chosen; the window
/// keeps `current` for automatic.
int zoom_for_open_window(GlobalZoom global, int width, int height, int current);

}  // namespace kv
