#pragma once
// Windows bitmap files, read and written by our own small codec.
// Read: 1, 4 and 8 bits with a colour table (uncompressed or run-length coded), 16 and
// 32 bits with or without bit-field masks, 24 bits; bottom-up and top-down rows; the
// core, info and later header versions. Every result is an 8-bit RGB picture.
// Written: 8-bit pictures, grey ones with a grey colour table, RGB ones with 24 bits.

#include <string>
#include <string_view>

#include "io/picture.h"

namespace kv {

/// Decodes a whole BMP file. Error::format for anything damaged or truncated,
/// Error::too_large for absurd sizes, Error::unsupported for embedded JPEG/PNG.
Result<Picture> decode_bmp(std::string_view file);

/// Encodes an 8-bit grey or RGB picture as a BMP file.
std::string encode_bmp(const Picture& picture);

}  // namespace kv
