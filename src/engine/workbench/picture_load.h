#pragma once
// A decoded picture into a slot: planes, minimal header, statistics and the display a
// picture starts with.

#include <optional>

#include "io/picture.h"
#include "workbench/workbench.h"

namespace kv {

/// Fills `slot` from a decoded picture: planes R, G, B (or one grey plane), values
/// 0..255 or 0..65535. Unless `keep_colour`, an 8-bit colour picture whose pixels all
/// have R = G = B becomes monochrome. Makes the minimal header and the picture display
/// (black 0, white 255 or 65535). The slot's other attributes are left to the caller.
void picture_to_slot(Workbench& wb, int slot, const Picture& picture, bool keep_colour);

/// The common part of every picture load: width, height, colour flag, plane count and
/// planes (`colour`: three planes, from the channels of a 3-channel picture or repeated
/// from a grey one; else one plane from the first channel),
/// the minimal header, statistics, then the load display: `display` when given, else
/// the automatic black and white points of a FITS load.
void store_picture(Workbench& wb, int slot, const Picture& picture, bool colour,
                   const std::optional<StoredDisplay>& display);

/// store_picture for planes decoded elsewhere (width, height, colour flag, plane count,
/// colour model and planes are moved from `planes` into the slot's image).
void store_image(Workbench& wb, int slot, Image&& planes,
                 const std::optional<StoredDisplay>& display);

/// Display of a picture with more than 8 bits when the gamma option is on: the
/// automatic gamma with the soft curve.
void apply_picture_auto_gamma(Workbench& wb, int slot);

}  // namespace kv
