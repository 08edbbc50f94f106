#pragma once
// TIFF: reading through libtiff, and the program's own 16-bit writer (one fixed
// directory layout that other programs read without surprises).

#include <cstdint>
#include <string>
#include <string_view>

#include "io/picture.h"

namespace kv {

/// A decoded TIFF and the way it enters a slot.
struct TiffPicture {
    Picture picture;
    /// true: 8/16-bit grey or RGB samples taken as stored (no grey detection);
    /// false: decoded to an 8-bit RGB bitmap (low depths, four samples, palettes), which
    /// enters the slot with grey detection.
    bool direct = false;
};

/// Decodes the first image of a TIFF file. Error::format for files libtiff does not
/// accept or that end early; Error::unsupported for layouts the program does not take
/// (e.g. 32-bit or floating-point samples, two samples per pixel).
Result<TiffPicture> decode_tiff(std::string_view file);

/// The directory part of a 16-bit TIFF (everything before the pixel data): "II", 42,
/// one directory of 15 (RGB) or 14 (grey) entries, the out-of-line values and an image
/// resource block; the pixel data start at 536 (RGB) or 380 (grey).
/// Error::too_large when the pixel data do not fit a classic TIFF (4 GiB).
Result<std::string> tiff16_header(int width, int height, int channels);

/// Encodes width x height 16-bit samples (1 grey or 3 RGB channels interleaved, rows top
/// to bottom) as an uncompressed little-endian TIFF with one strip.
/// Error::too_large when the pixel data do not fit a classic TIFF (4 GiB).
Result<std::string> encode_tiff16(int width, int height, int channels, const uint16_t* samples);

}  // namespace kv
