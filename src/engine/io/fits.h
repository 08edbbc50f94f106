#pragma once
// FITS, the program's working format: primary header and primary data array; a file
// without a primary image gives its first image extension, plain or tile-compressed.
//
// Reading: cards go into the slot's HeaderCards, data become float planes in the file's
// units (BZERO/BSCALE applied). The file's first row becomes the bottom row of the image
// unless the orientation option is switched off. A BLANK value is compared with the
// physical value, which is how the writer stores it; NaN samples and samples matching
// BLANK become transparent pixels (-1e11).
//
// Writing: 16 or 32 bit integers with BZERO/BSCALE chosen from the image's range, or
// 32 bit floats; transparent pixels are written as a blank value below the image's
// minimum. The display settings, the master-dark noise and the processing date go into
// comment cards. Files are replaced atomically: a failed save leaves the old file as it
// was and no partial file.

#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "core/run.h"
#include "image/header_cards.h"
#include "image/image.h"
#include "io/stored_display.h"

namespace kv {

struct FitsReadOptions {
    bool flip = true;         ///< file row 0 becomes the bottom row
    bool header_only = false; ///< read the cards only, no checks, no planes
    /// Find the image and check its header, read no planes (FitsReadInfo says where the
    /// image is and how many planes the file has).
    bool layout_only = false;
};

/// What the reader found besides cards and planes.
struct FitsReadInfo {
    std::optional<StoredDisplay> display;  ///< from "COMMENT KVHistPar Min "
    int bitpix = 0;
    int planes_in_file = 1;   ///< NAXIS3 of a colour file (the first three are read)
    int hdu = 0;              ///< 0: the primary image; n: the n-th extension
    bool compressed = false;  ///< a tile-compressed image
};

/// Reads a FITS file into `image` and `cards` without touching any slot. Without a
/// primary image (NAXIS = 0) the first IMAGE extension, or tile-compressed image, is read
/// by the same rules; `cards` then holds the primary's cards followed by the extension's,
/// with SIMPLE, BITPIX and NAXIS* describing the image read.
/// Errors: Error::io (cannot open, read error, truncated data), Error::bad_header
/// (size, depth or structure refused), Error::unsupported (the file holds only tables or
/// random groups: the detail says which), Error::format (a damaged compressed image).
Result<FitsReadInfo> read_fits(const std::string& path, const FitsReadOptions& options,
                               Image& image, HeaderCards& cards, const Run& run = Run{});

/// read_fits for a file already in memory (`file` holds its bytes).
Result<FitsReadInfo> read_fits_bytes(std::string_view file, const FitsReadOptions& options,
                                     Image& image, HeaderCards& cards, const Run& run = Run{});

/// Reads only the header cards of a file into `cards` (for recording dates).
Status read_fits_header(const std::string& path, HeaderCards& cards);

/// What the writer puts into the header besides the image's own cards.
struct FitsWriteOptions {
    int bitpix = -32;           ///< 16, 32 or -32
    bool flip = true;           ///< the bottom image row becomes file row 0
    /// Text of the processing card, "COMMENT <text> <date>" (spelled out to ASCII).
    std::string processed_by = "Bearbeitet mit Kelvarin am";
    /// Display settings for the "COMMENT KVHistPar Min " card; none: no such card.
    std::optional<StoredDisplay> display;
};

/// Writes `image` as FITS to `path` with `cards` brought up to date (axes, depth,
/// scaling, blank, processing and display cards) and returns those cards. The file is
/// replaced atomically: on failure the old file is as it was and no partial file is left.
/// Error::bad_parameter for a depth other than 16, 32, -32; Error::io.
Result<HeaderCards> write_fits(const std::string& path, const Image& image, HeaderCards cards,
                               const FitsWriteOptions& options, const Run& run = Run{});

/// The text of the display card after "COMMENT KVHistPar Min ".
std::string fits_display_text(const StoredDisplay& display);

/// Blank value and scaling the writer uses for an image (exposed for tests).
struct FitsScaling {
    bool has_transparent = false;
    double blank = 0;        ///< physical value written for transparent pixels
    bool integer_blank = false;  ///< blank is a whole number (BLANK card at integer depths)
    double bscale = 1, bzero = 0;
};
FitsScaling fits_scaling(const Image& image, int bitpix, const Run& run = Run{});

}  // namespace kv
