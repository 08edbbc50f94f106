#pragma once
// The 256-entry colour tables of the monochrome display modes.

#include <array>
#include <cstdint>

namespace kv {

/// 256 colours 0xffRRGGBB, index = 8-bit display level.
using Palette = std::array<uint32_t, 256>;

/// The palette of a monochrome display mode 1..7 (1 and 2 grey, 3 colour gradient,
/// 4..6 red, green, blue, 7 four gradients); any other mode gets the grey palette.
/// The tables are constants built on first use.
const Palette& palette(int display_mode);

}  // namespace kv
