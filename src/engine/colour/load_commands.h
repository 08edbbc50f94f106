#pragma once
// Loading files as every face opens them: the load dispatcher, and then the steps that
// need the colour-sensor kernels, which sit above the dispatcher. The open command, the
// command line, the batch and the master frames all load through here, so a camera RAW
// mosaic or a user raw dump comes out the same wherever it was opened.

#include <string>

#include "core/status.h"
#include "workbench/load_file.h"
#include "workbench/preview.h"
#include "workbench/workbench.h"

namespace kv {

/// Loads `path` into `slot` through the load dispatcher. A file of one of the user's
/// raw formats with "Farbinterpolation" becomes a colour image through the format's
/// ".fcm" file (when "Raw Bilder Farbinterpolieren" is checked); with "Raw Highlights
/// erhalten" the clipped pixels of a camera RAW mosaic are rebuilt from their
/// neighbours. Errors as load_file_checked.
Status load_image_file(Workbench& wb, int slot, const std::string& path,
                       const PictureLoadOptions& options = {});

/// The open dialog's preview of `path` (file_preview), the user's raw formats made
/// colour in quick mode (half size).
Result<PicturePreview> image_file_preview(Workbench& wb, const std::string& path);

/// The colour image of a user raw format: when "Raw Bilder Farbinterpolieren" is
/// checked and the slot's format asks for "Farbinterpolation", its ".fcm" file is read
/// into the colour-sensor settings and the mosaic in `slot` becomes the colour image
/// (`quick`: "Bayer, schnelle Vorschau, halbe Größe" for this image only). A ".fcm"
/// file that does not read, unusable settings or a mosaic below 6 x 6 leave the mosaic.
void develop_user_raw(Workbench& wb, int slot, bool quick);

}  // namespace kv
