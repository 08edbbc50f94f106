#pragma once
// The save dispatcher: writes a slot as FITS, BMP, JPEG, 16-bit TIFF or PNG. BMP, JPEG
// and PNG hold what the image window shows at 100 % (the displayed picture), TIFF the
// values mapped to 0..65535 by the display's black and white points, FITS the values
// themselves. Every file is replaced atomically: a failed save leaves no partial file
// and the old file as it was.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "workbench/workbench.h"
#include "io/picture.h"

namespace kv {

/// The save dialog's filters, in the dialog's order.
enum class SaveFormat { fits, bmp, jpeg, tiff, png };

/// The format an output name asks for: .bmp, .jpg/.jpeg, .tif/.tiff, .png (any case);
/// FITS for everything else.
SaveFormat format_for_extension(std::string_view path);

/// `path` with the extension the format writes (FITS: kept when it is .fit, .fts or
/// .fits, else the configured FITS extension).
std::string save_name(const Workbench& wb, std::string_view path, SaveFormat format);

struct SaveOptions {
    /// Ask before replacing an existing file (the save command); a "no" cancels.
    bool ask_before_replacing = true;
    /// A batch run writes TIFF values 0..65535 without display scaling.
    bool batch = false;
};

/// Saves `slot` as the save command does: the name gets the format's extension, an
/// existing file is replaced only after the user agreed. On success the slot's file name
/// becomes the saved name and its numbered-name flag is cleared; the caller adds the
/// name to the recent files. Error::cancelled when the user declined.
Status save_file(Workbench& wb, int slot, const std::string& path, SaveFormat format);
Status save_file(Workbench& wb, int slot, const std::string& path, SaveFormat format,
                 const SaveOptions& options);

/// The picture BMP, JPEG and PNG files get: the slot drawn at 100 % as its window shows
/// it, one channel for a monochrome slot drawn grey, else RGB.
Result<Picture> displayed_picture(const Workbench& wb, int slot);

/// An 8-bit RGB picture as grey: (77 R + 150 G + 29 B + 128) / 256.
Picture grey_picture(const Picture& rgb);

/// The values of a 16-bit TIFF: (v - black) x 65535 / (white - black) rounded; below 0,
/// transparent and undefined results 0, above 65535 65535. One channel for monochrome,
/// three (RGB interleaved) for colour slots.
std::vector<uint16_t> tiff16_samples(const Image& image, double black, double white,
                                     const Run& run);

/// Rows first .. end - 1 of tiff16_samples, row `first` at out[0].
void tiff16_rows(const Image& image, double black, double white, int64_t first, int64_t end,
                 uint16_t* out, const Run& run);

}  // namespace kv
