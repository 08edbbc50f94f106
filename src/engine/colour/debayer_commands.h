#pragma once
// The colour-sensor commands on slots: a colour image from the mosaic of the workbench's
// sensor settings, the reverse mosaic, and the sensor corrections applied in place. The
// dialog, the batch, the RAW loader and the command line call these.

#include <cstdint>
#include <string_view>

#include "core/status.h"
#include "workbench/workbench.h"

namespace kv {

/// Text ids of the colour-sensor dialog and its messages: key `key` of language file
/// section 13.
constexpr uint32_t debayer_text(uint32_t key) { return 13u | (key << 8); }

/// Keys of debayer_text, in the order of the language file.
enum DebayerText : uint32_t {
    kDtCaption = 1, kDtMoreRows, kDtLinear, kDtVng, kDtHalf, kDtKimmel, kDtAstro, kDtNetwork,
    kDtRed, kDtGreen, kDtBlue, kDtCyan, kDtMagenta, kDtYellow, kDtBias, kDtRatio, kDtPixFilter,
    kDtHighlights, kDtCameraProfile, kDtGenerate, kDtCloseWindow, kDtOpenNetwork, kDtOpen,
    kDtSave, kDtChangeRaw, kDtChangeRawNote, kDtNotMono, kDtNoNetwork, kDtBadSettings,
    kDtBadProfile, kDtRmul, kDtBmul, kDtG1mul, kDtAlgorithm, kDtFcmFilter, kDtNetworkFilter,
    kDtBadFile,
};

/// A colour image from the monochrome mosaic in `source` with wb.debayer: a new slot
/// "RGB_" + the source's name, HISTORY "Farb-CCD zu RGB Bild " + the interpolation's name,
/// optionally the camera profile of the "INSTRUME" card. Returns the new slot. Nothing is
/// made (an error, with a message for the user where there is something to say) for a
/// colour source, a mosaic smaller than 6 x 6, fewer than four free slots, unusable
/// settings or the network interpolation.
Result<int> generate_colour_image(Workbench& wb, int source);

/// Sets one sensor setting by its script name (algorithm, pattern, rmul, bmul, g1mul,
/// bias, red_ratio, blue_ratio, pixfilter, highlights, camera_profile) from text:
/// "RGGB" or "0,1,1,2[,...]" for the pattern, "yes"/"no" for the switches.
Status set_debayer_setting(DebayerSettings& settings, std::string_view key, std::string_view text);

/// The dialog's preset from the camera: the "INSTRUME" card's profile presets the
/// multipliers from the slot's channel multipliers and the pattern from the profile or
/// the slot's mosaic pattern (remapped for a portrait image). Returns whether a profile
/// matched (the dialog shows "Kamera Farbprofil" then).
bool preset_debayer_from_camera(Workbench& wb, int source);

/// "!": bias and multipliers of wb.debayer applied to the mosaic in `slot` itself after
/// the user agreed ("Soll das Rawbild wirklich verändert werden?"). Returns the slot;
/// Error::cancelled when the answer was no, Error::bad_parameter for unusable settings.
Result<int> apply_debayer_factors_to_slot(Workbench& wb, int slot);

/// The green phase of a camera RAW mosaic (1 when pixels with x + y odd are green): from
/// its pattern word when it is one of the four Bayer words, else measured: 1 when
/// neighbours along the diagonal differ more on even than on odd x + y.
int raw_green_phase(const Image& mosaic);

/// After a load: with "Raw Highlights erhalten", the clipped pixels of a camera RAW
/// mosaic in `slot` (a monochrome slot with a pattern word) rebuilt from their
/// neighbours, statistics brought up to date. Returns the number of pixels rebuilt;
/// 0 for every other slot.
Result<int> repair_raw_highlights(Workbench& wb, int slot);

}  // namespace kv
