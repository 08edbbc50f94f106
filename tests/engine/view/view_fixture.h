#pragma once
// Small slots made in code for the display tests.

#include <cstdint>

#include "workbench/slot_table.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "image/bitmap.h"

namespace kv::test {

/// A used slot holding `image`, with black..white and gamma as given (statistics
/// recomputed, range = the image's min..max widened to black..white).
inline Slot make_slot(Image image, float black, float white, float gamma = 1) {
    Slot s;
    recompute_statistics(image);
    s.image = std::move(image);
    s.used = true;
    s.has_window = true;
    s.view.black = black;
    s.view.white = white;
    s.view.gamma = gamma;
    s.view.range_low = std::min(s.image.min_value, black);
    s.view.range_high = std::max(s.image.max_value, white);
    s.view.curve_points[0].x = black;
    s.view.curve_points[6].x = white;
    return s;
}

/// Channels of a bitmap pixel as {r, g, b}.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline Rgb rgb_at(const Bitmap& b, int x, int y) {
    uint32_t c = b.at(x, y);
    return {red_of(c), green_of(c), blue_of(c)};
}
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

}  // namespace kv::test
