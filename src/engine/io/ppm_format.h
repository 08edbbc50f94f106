#pragma once
// Binary portable pixmaps: "P5" grey and "P6" RGB, one byte per sample up to a
// maximum value of 255, else two bytes (most significant first). Rows missing at the
// end of the file read as 0, as the program always did with cut-off files.

#include <string_view>

#include "io/picture.h"

namespace kv {

/// Largest width or height a PPM file may declare.
constexpr int kMaxPpmSide = 40000;

/// Decodes a whole P5/P6 file into an 8- or 16-bit picture (values as stored).
/// Error::bad_header when the signature or the numbers do not read,
/// Error::too_large when width or height lie outside 1..40000.
Result<Picture> decode_ppm(std::string_view file);

}  // namespace kv
