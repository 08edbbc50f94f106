/*
 * Fills the 256-entry colour tables of display modes 0..7 once, in a function-local static built
 * on the first call, and hands out references to them.
 */
#include "view/palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "image/bitmap.h"

namespace kv {
namespace {

// Rounds with the current rounding mode and clamps to 0..255, so negative cosine terms give 0.
uint32_t level(double v) {
    return static_cast<uint32_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

struct Palettes {
    std::array<Palette, 8> table{};  // index = display mode; 0 unused

    Palettes() {
        const double pi = std::numbers::pi;
        for (uint32_t i = 0; i < 256; ++i) {
            const double d = i;
            table[1][i] = table[2][i] = table[0][i] = rgb32(i, i, i);
            table[4][i] = rgb32(i, 0, 0);
            table[5][i] = rgb32(0, i, 0);
            table[6][i] = rgb32(0, 0, i);
            const uint32_t r3 = i > 128 ? 0 : level(std::cos(d * pi / 158 - 1) * 127.4 + 127);
            const uint32_t g3 = level(127 - std::cos(d * pi / 134) * 127.4);
            const uint32_t b3 = i < 128 ? 0 : level(std::cos(d * pi / 148 + 0.2) * 127.4 + 127);
            // Stored reversed: index 255 - i gets the colour computed for i, with red only up to
            // 128 and blue only from 128.
            table[3][255 - i] = rgb32(r3, g3, b3);
            table[7][i] = rgb32(level(std::sin(d * pi / 128 - 1) * 127 + 127),
                                level(127 - std::cos(d * pi / 128 - 1.5) * 127),
                                level(std::cos(d * pi / 128) * 127 + 127));
        }
    }
};

}  // namespace

const Palette& palette(int display_mode) {
    static const Palettes palettes;
    // Modes outside 1..7 fall back to the grey table.
    if (display_mode < 1 || display_mode > 7) display_mode = 1;
    return palettes.table[static_cast<size_t>(display_mode)];
}

}  // namespace kv
