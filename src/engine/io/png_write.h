#pragma once
// Writing a display bitmap as an 8-bit RGB PNG file.

#include <string>

#include "core/status.h"
#include "image/bitmap.h"

namespace kv {

struct PngOptions {
    int compression = 5;      ///< zlib level 0..9
    bool interlaced = false;  ///< Adam7
};

/// Writes the bitmap's red, green and blue channels as an 8-bit RGB PNG, atomically
/// (an existing file stays untouched when anything fails). Error::bad_parameter for an
/// empty bitmap or one whose pixel count does not match its size, Error::io when the
/// file cannot be written.
Status write_png_rgb32(const std::string& path, const Bitmap& bitmap,
                       const PngOptions& options = {});

}  // namespace kv
