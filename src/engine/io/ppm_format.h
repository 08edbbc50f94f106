#pragma once
// Binary portable pixmaps: "P5" grey and "P6" RGB, one byte per sample up to a
// maximum value of 255, else two bytes (most significant first). Rows missing at the
// end of the file read as 0, as the program always did with cut-off files.

#include <string_view>

#include "io/picture.h"

namespace kv {

/// Largest width or height a PPM file may declare.
constexpr int kMaxPpmSide = 40000;

struct PpmHeader {
    int width = 0, height = 0;
    int channels = 1;        ///< 1 for P5, 3 for P6
    int bits = 8;            ///< 16 when the maximum value is above 255
    size_t data_offset = 0;  ///< first byte of the pixel rows
};

/// Reads the header from the start of a file (errors as decode_ppm).
Result<PpmHeader> read_ppm_header(std::string_view start);

/// Decodes a whole P5/P6 file into an 8- or 16-bit picture (values as stored).
/// Error::bad_header when the signature or the numbers do not read,
/// Error::too_large when width or height lie outside 1..40000.
Result<Picture> decode_ppm(std::string_view file);

}  // namespace kv
