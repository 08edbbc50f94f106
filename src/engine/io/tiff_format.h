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

/// A TIFF file read from disk straight into float planes, row by row, when its first
/// image is one decode_tiff takes as stored (8/16-bit unsigned grey or RGB in strips).
struct TiffPlanes {
    /// false: the file has another layout (or is no TIFF libtiff opens) and nothing was
    /// decoded; the caller reads it whole with decode_tiff, which gives the answer.
    bool handled = false;
    int bits = 8;        ///< 8 or 16 bits per stored sample
    Image image;         ///< width, height, colour flag, plane count and planes set
    std::string head;    ///< the first bytes of the file (up to 4 KiB)
};

/// Reads `path` into planes as decode_tiff followed by picture_to_image would, values
/// 0..255 or 0..65535 (grey stored with white as zero turned round), without holding
/// the file or an interleaved copy in memory. The sizes are checked before the planes
/// are allocated. Damaged pixel data leave the file unhandled (decode_tiff then gives
/// the refusal); Error::io when the file cannot be opened, Error::out_of_memory.
Result<TiffPlanes> read_tiff_planes(const std::string& path);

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
