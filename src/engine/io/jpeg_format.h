#pragma once
// JPEG through libjpeg(-turbo): decoding at full, half, quarter or eighth size, grey or
// colour, and baseline encoding with a quality of 1..100.

#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "io/picture.h"

namespace kv {

struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;  ///< 1 grey, 3 colour, 4 CMYK (decoded to RGB)
};

/// Reads only the frame header. Error::format when it is not a JPEG file.
Result<JpegInfo> read_jpeg_info(std::string_view file);

/// Decodes a whole JPEG file at 1/scale_denominator of its size (1, 2, 4 or 8) into an
/// 8-bit grey or RGB picture (CMYK files are converted: R = (255 - C) x (255 - K) / 255
/// on plain inks, the same on the inverted inks of files with an Adobe marker). A file that ends
/// before its last row is an error, not a picture padded with grey.
Result<Picture> decode_jpeg(std::string_view file, int scale_denominator = 1);

/// Encodes an 8-bit grey or RGB picture; `quality` is clamped to 1..100.
Result<std::string> encode_jpeg(const Picture& picture, int quality);

/// Encodes the colours of a drawn bitmap: the same file as encode_jpeg of the RGB
/// picture with its samples, without making that picture.
Result<std::string> encode_jpeg(const Bitmap& bitmap, int quality);

}  // namespace kv
