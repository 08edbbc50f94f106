#pragma once
// FITS, the program's working format: primary header and primary data array.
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

#include "core/status.h"
#include "core/workbench.h"
#include "image/header_cards.h"
#include "image/image.h"
#include "view/load_display.h"

namespace kv {

struct FitsReadOptions {
    bool flip = true;         ///< file row 0 becomes the bottom row
    bool header_only = false; ///< read the cards only, no checks, no planes
};

/// What the reader found besides cards and planes.
struct FitsReadInfo {
    std::optional<StoredDisplay> display;  ///< from "COMMENT KVHistPar Min "
    int bitpix = 0;
    int planes_in_file = 1;
};

/// Reads a FITS file into `image` and `cards` without touching any slot.
/// Errors: Error::io (cannot open, read error, truncated data), Error::bad_header
/// (size, depth or structure refused), Error::too_large.
Result<FitsReadInfo> read_fits(const std::string& path, const FitsReadOptions& options,
                               Image& image, HeaderCards& cards, const Run& run = Run{});

/// Loads a FITS file into `slot` as the open command does: the header check message
/// ("Der Header konnte nicht erkannt werden!") through the host, the slot's file name,
/// statistics and display. On failure the slot is not marked used.
Status load_fits(Workbench& wb, int slot, const std::string& path);

/// Reads only the header cards of a file into `cards` (for recording dates).
Status read_fits_header(const std::string& path, HeaderCards& cards);

struct FitsSaveOptions {
    /// 16, 32 or -32; 0 takes the settings' "Fits Speicherformat".
    int bitpix = 0;
    /// Store black, white and gamma in a "COMMENT KVHistPar" card (the save command);
    /// batch and master-frame writers pass false.
    bool with_display = true;
    /// At depth 16, ask whether to use 32 bits when the image's range is more than
    /// 15000 times its noise (the interactive save).
    bool ask_for_depth = false;
};

/// Saves `slot` as FITS to `path` (an extension other than .fit/.fts/.fits is replaced
/// by the configured one; the final path is returned). On success the slot's header
/// cards are brought up to date and its file name becomes the path; on failure the slot
/// and any existing file are unchanged.
Result<std::string> save_fits(Workbench& wb, int slot, const std::string& path,
                              const FitsSaveOptions& options = {});

/// Blank value and scaling the writer uses for an image (exposed for tests).
struct FitsScaling {
    bool has_transparent = false;
    double blank = 0;        ///< physical value written for transparent pixels
    bool integer_blank = false;  ///< blank is a whole number (BLANK card at integer depths)
    double bscale = 1, bzero = 0;
};
FitsScaling fits_scaling(const Image& image, int bitpix, const Run& run = Run{});

}  // namespace kv
