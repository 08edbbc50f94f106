#pragma once
// The colour commands on slots: XYZ to R, G, B, colour to monochrome, the start of a
// colour command and the channel views. Each renders the slot (redraw requested) and
// tells the host.

#include <array>
#include <string_view>

#include "colour/colour_models.h"
#include "workbench/slot_colour.h"
#include "workbench/workbench.h"

namespace kv {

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
