#pragma once
// Writing the display transfer into the pixel values: after it, the image shows the same
// with black 0, white 65535 and gamma 1 (also used by writers of 16-bit pictures).

#include "core/run.h"
#include "core/status.h"
#include "workbench/workbench.h"
#include "image/image.h"
#include "view/slot_view.h"

namespace kv {

/// Entries of the value table: t = i / kScalingSteps of black..white.
constexpr int kScalingSteps = 400000;

/// Maps every defined value of `image` through the display transfer of `view` to
/// 0..65535 and then scales by top / 65535. Colour images with luma gamma, and YUV
/// images, go through the luminance and keep their chroma ratios; YUV images come out
/// as RGB (colour_model 0). Pixels transparent in any plane stay as they are.
/// Error::cancelled when the run was cancelled (the image is then partly mapped).
Status apply_display_transfer(Image& image, const SlotView& view, float top, const Run& run);

/// applyScaling: the transfer written into the slot's pixels, then black 0, white 65535,
/// gamma 1, statistics recomputed, the range set as for the 16-bit display range, and the
/// HISTORY card "Bild nach Histogramm skaliert".
Status apply_scaling(Workbench& wb, int slot, float top);

/// "Übertrage die Skalierung auf die Bildwerte!": the active slot copied into a free slot,
/// scaled there with top 65535 and shown. Error::bad_parameter when there is no active
/// slot or no free one.
Status apply_scaling_command(Workbench& wb);

}  // namespace kv
