#pragma once
// Geometry of the open dialog's preview: the picture is fitted into 280 x 186 pixels,
// sampled from the source by nearest pixel and placed in the preview panel. Pure
// functions, so the dialog only draws what these say.

#include <string>

#include "core/status.h"
#include "workbench/load_file.h"
#include "workbench/workbench.h"
#include "io/picture.h"
#include "image/bitmap.h"

namespace kv {

constexpr int kPreviewWidth = 280;
constexpr int kPreviewHeight = 186;

struct PreviewSize {
    int width = 0;
    int height = 0;
    bool operator==(const PreviewSize&) const = default;
};

/// The preview size of a width x height image (both >= 1): the full preview height
/// when the image is at most as wide (relative to its height) as the preview, else the
/// full width; the other side rounded, at least 1.
PreviewSize preview_size(int width, int height);

/// The source column (or row) that preview column (or row) `position` shows:
/// round(position x 0.999 x source / preview), at most source - 1.
int preview_source_position(int position, int preview_length, int source_length);

/// The JPEG reduction (1, 2, 4 or 8) that still covers the preview of a width x height
/// JPEG.
int jpeg_preview_denominator(int width, int height);

/// Top-left corner of the preview picture in the panel.
struct PreviewPlacement {
    int left = 0;
    int top = 0;
    bool operator==(const PreviewPlacement&) const = default;
};
PreviewPlacement preview_placement(PreviewSize size);

/// The text under the preview: "W x H Pixel", or "Keine Vorschau" without a size.
std::string preview_label(const Workbench& wb, int width, int height);

/// The preview of a picture file and the size of the full picture.
struct PicturePreview {
    Bitmap bitmap;       ///< at most 280 x 186 pixels, 0xffRRGGBB
    int full_width = 0;  ///< of the image in the file
    int full_height = 0;
};

/// Samples a decoded picture into its preview (8-bit samples as they are, 16-bit ones by
/// their high byte, grey as equal R, G, B).
Bitmap sample_preview(const Picture& picture);

/// The preview of a BMP, PNG, TIFF or JPEG file (JPEGs decoded at the reduction that
/// still covers the preview). Links are followed. Error::unsupported for other files
/// (their previews come from the slot readers), the decoder's error for damaged files.
Result<PicturePreview> picture_preview(const std::string& path);

/// Draws a slot holding a preview-sized image as slot-based previews are shown: values
/// raised by -minimum first when "Schwarz immer auf 0 setzen" is on and the minimum is
/// negative, then statistics and automatic black and white points, then black..white
/// mapped linearly to 0..255 (factor 256 / (white - black), the difference at least
/// 0.001); colour as RGB, monochrome grey.
Bitmap draw_slot_preview(Workbench& wb, int slot);

/// The preview of a binary PPM/PGM file: only the rows the preview shows are read, into
/// a borrowed free slot that is freed again. A header that does not read gives the
/// message "Der Header konnte nicht erkannt werden!"; Error::no_free_slot without a free
/// slot; sizes outside 1..40000 fail without a message.
Result<PicturePreview> ppm_preview(Workbench& wb, const std::string& path);

/// The preview of a FITS file. The header is checked as the FITS reader checks it (a
/// refused header gives the message "Der Header konnte nicht erkannt werden!" and
/// Error::bad_header); then only the file rows the preview shows are read, as stored
/// (without BZERO, BSCALE or BLANK; floating-point values limited to -1e18..1e18, NaN
/// transparent), turned over as the settings' "Bild auf den Kopf stellen" says, up to
/// three planes (missing colour planes transparent), into a borrowed free slot that is
/// freed again. Error::no_free_slot without a free slot; Error::io for a file that
/// cannot be read or is shorter than its data.
Result<PicturePreview> fits_preview(Workbench& wb, const std::string& path);

/// The preview of any file the open dialog offers, chosen by extension: the user's own
/// raw formats first (finished by `develop` in quick mode when given), FITS and PPM
/// through their slot readers, BMP, PNG, TIFF and JPEG decoded, every other file as a
/// camera RAW file. Error::unsupported for video files (no preview reader yet).
Result<PicturePreview> file_preview(Workbench& wb, const std::string& path,
                                    const UserRawDevelop& develop = {});

/// The preview of a file in one of the user's raw formats: read into a free slot,
/// finished by `develop` in quick mode when given, sampled down to fit 280 x 186, drawn,
/// the slot freed again; no messages. The full size is the format's.
Result<PicturePreview> user_raw_preview(Workbench& wb, const std::string& path,
                                        const UserRawDevelop& develop = {});

/// The preview of a camera RAW file (any extension no other reader takes): decoded at
/// half size into a free slot, reduced to fit 280 x 186, drawn, the slot freed again;
/// no messages.
Result<PicturePreview> camera_raw_preview(Workbench& wb, const std::string& path);

/// The file a selected name stands for: symbolic links are followed to their target
/// (the preview of a link shows the linked file). The name itself when it cannot be
/// resolved.
std::string preview_target(const std::string& path);

}  // namespace kv
