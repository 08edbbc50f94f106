#pragma once
// PNG through libpng: reading 1..16-bit grey, palette, RGB and RGBA files (alpha and
// transparency are dropped), writing 8-bit RGB with a compression level and optional
// Adam7 interlacing.

#include <string>
#include <string_view>

#include "io/picture.h"

namespace kv {

/// Decodes a whole PNG file. Depths up to 8 give an 8-bit picture (grey files and grey
/// with alpha one channel, palette, RGB and RGBA files three), 16-bit files a 16-bit
/// picture with one channel for grey and three for colour.
Result<Picture> decode_png(std::string_view file);

struct PngOptions {
    int compression = 5;      ///< zlib level 0..9 (clamped)
    bool interlaced = false;  ///< Adam7
};

/// Encodes an 8-bit grey or RGB picture as an 8-bit RGB PNG, all row filters allowed.
Result<std::string> encode_png(const Picture& picture, const PngOptions& options);

}  // namespace kv
