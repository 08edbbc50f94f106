/*
 * Picks the starting zoom of a new image window and the zoom the global button applies to open
 * ones. Automatic fits the image into the available area for new windows and leaves open windows
 * at their current zoom. Fixed 200 % and 400 % fall back to smaller zooms for large images.
 */
#include "view/window_zoom.h"

#include <cstdint>
#include <initializer_list>

namespace kv {

GlobalZoom global_zoom_from_setting(int value) {
    return value >= 1 && value <= 6 ? static_cast<GlobalZoom>(value) : GlobalZoom::automatic;
}

int auto_zoom(int width, int height, int available_width, int available_height) {
    // Example: a 3000 x 2000 image in a 1600 x 1000 area fails at 100 and at 70, and fits at 50
    // (1500 x 1000).
    for (int z : {100, 70, 50, 35, 25}) {
        if (int64_t{width} * z / 100 <= available_width &&
            int64_t{height} * z / 100 <= available_height)
            return z;
    }
    return 17;
}

namespace {

int limited_fixed_zoom(GlobalZoom global, int width, int height) {
    const bool fits_400 = width <= 4000 && height <= 2500;
    const bool fits_200 = width <= 8000 && height <= 5000;
    switch (global) {
        case GlobalZoom::z25:
            return 25;
        case GlobalZoom::z50:
            return 50;
        case GlobalZoom::z200:
            return fits_200 ? 200 : 100;
        case GlobalZoom::z400:
            // Example: a 5000 x 3000 image asked for 400 % gets 200 %.
            return fits_400 ? 400 : fits_200 ? 200 : 100;
        default:
            return 100;
    }
}

}  // namespace

int zoom_for_new_window(GlobalZoom global, int width, int height, int available_width,
                        int available_height) {
    if (global == GlobalZoom::automatic)
        return auto_zoom(width, height, available_width, available_height);
    return limited_fixed_zoom(global, width, height);
}

int zoom_for_open_window(GlobalZoom global, int width, int height, int current) {
    if (global == GlobalZoom::automatic) return current;
    return limited_fixed_zoom(global, width, height);
}

}  // namespace kv
