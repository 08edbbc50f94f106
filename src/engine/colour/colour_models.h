#pragma once
// Colour models of a colour slot: planes 1, 2, 3 hold R, G, B (colour_model 0) or
// Y, U, V (colour_model 1, the analogue television form). Conversions between the two,
// CIE XYZ planes to R, G, B, colour to one monochrome plane, and the CIELAB lightness
// and contrast round trip.
//
// Shared rules: a pixel that is transparent (<= -1e9, or NaN) in any plane becomes
// transparent (-1e11) in all three planes, because a colour without one of its
// components has no meaning in another model. Results are identical for any thread
// count; run.cancelled() is polled per block. A conversion that does not apply
// (monochrome image, already in the model) gives Error::bad_parameter and changes
// nothing.

#include <array>
#include <string_view>

#include "core/run.h"
#include "core/status.h"
#include "image/colour_planes.h"
#include "image/work_region.h"
#include "workbench/slot_colour.h"
#include "workbench/workbench.h"
#include "image/image.h"

namespace kv {

/// Planes holding CIE X, Y, Z (D65) to R, G, B with the square-root display gamma:
/// with g = min(smallest defined value, 0) and range = largest - g, each component
/// c = (value - g) / range goes through the XYZ -> linear sRGB matrix, a positive result
/// v becomes sqrt(v), and g + range x v is stored. So the white point (0.95047, 1,
/// 1.08883) x range + g becomes grey g + range. dst.colour_model becomes 0. The g and
/// range used are returned through `g_out` and `range_out` when given.
Status xyz_to_rgb(const Image& src, Image& dst, const Run& run, double* g_out = nullptr,
                  double* range_out = nullptr);

/// One monochrome plane from a colour image. Luma: (0.299 R + 0.587 G + 0.114 B) divided
/// by the weights of the defined channels (YUV: the Y plane). Luminance: the channels
/// linearised as ((c - t) / v)^2.2 with t = min(image minimum, black) and
/// v = max(image maximum, white) - t (at least 0.01), weighted 0.2126, 0.7152, 0.0722 over
/// the defined channels and brought back as t + v x mean^(1/2.2). A pixel without a
/// defined channel becomes transparent. `dst` is normally a copy of `src` (any other image
/// is replaced by one first) and becomes a one-plane image with the attributes of `src`.
Status colour_to_mono(const Image& src, Image& dst, bool luminance, double black, double white,
                      const Run& run);

/// Lightness and contrast in CIELAB for the pixels of the region: the values are
/// linearised by squaring (value - min), taken through XYZ (D65, white point applied) to
/// L, a, b (a and b without the factors 500 and 200), L' = (L - 50) x contrast + 50 +
/// brightness (0 when not a number), and back; a component whose XYZ value was 0 stays 0.
/// A positive result v is stored as min + sqrt(v), others as min + v / t with
/// t = max - min (at least 1). contrast 1 and brightness 0 return the input (within float
/// rounding). RGB colour images only.
Status cielab_adjust(const Image& src, Image& dst, const WorkRegion& region, double contrast,
                     double brightness, double max, double min, const Run& run);

// Slot commands. Each renders the slot (redraw requested) and tells the host.

/// "Farbraum von XYZ nach RGB" on `slot` (the command passes a working copy): the planes
/// converted, statistics recomputed, colour model 0, display mode 9; with adjust_display
/// the display black and white points p move to g + range x sqrt((p - g) / range) (black
/// only when above g). false for a monochrome slot.
bool convert_xyz_to_rgb(Workbench& wb, int slot, bool adjust_display);

/// The start of a colour command: a colour source in Y, U, V is first converted to
/// R, G, B in place, then copied into the lowest free slot (prepare_working_copy).
/// false, with nothing changed, when there is no active slot, no free slot or the
/// conversion fails.
bool prepare_working_copy_rgb(Workbench& wb);

/// "Farbraum von XYZ nach RGB": `source` copied into the lowest free slot, converted
/// with the display points adjusted, HISTORY with the menu caption, shown. Returns the
/// new slot; Error::bad_parameter for a monochrome source, Error::no_free_slot.
Result<int> xyz_to_rgb_copy(Workbench& wb, int source);

/// "Farb-Bild in s/w umwandeln (Luma)" and "(Luminanz)": a new monochrome slot from a
/// colour slot, with its header and display settings, HISTORY with the menu caption; the
/// display white point comes down to the data maximum and the black point up to the
/// minimum (white 0.01 above black when they meet). Returns the new slot.
Result<int> colour_to_mono_slot(Workbench& wb, int source, bool luminance);

/// A channel view of a colour slot: the working layers it selects and its captions.
struct ChannelView {
    std::string_view name;         ///< distinct command name, e.g. "channels-1"
    std::string_view rgb_caption;  ///< "RGB", "R", "G", "B", "RB"
    std::string_view yuv_caption;  ///< "YUV", "Y", "U", "V", "UV"
    int working_layers;            ///< 0 all, 1..3 one plane, 4 the pair
};

/// The five channel views in menu order. Their captions "RGB" and "YUV" are also the
/// captions of the conversions, so they carry their own names.
const std::array<ChannelView, 5>& channel_views();

/// Selects the working layers (0..4) of a colour slot and asks for a redraw; nothing for
/// monochrome slots or other values.
void set_channel_view(Workbench& wb, int slot, int working_layers);

}  // namespace kv
