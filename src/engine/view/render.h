#pragma once
// Rendering a slot's float planes into the bitmap its image window shows.
//
// The bitmap is built at 100, 50 or 25 % of the image size (the window stretches it to
// its zoom). Every pixel goes through one 65001-entry lookup table built from the black
// point, white point and transfer of the slot's SlotView; monochrome images are coloured
// by the display mode's palette, colour images channel by channel or by luminance.
// Results are identical for any thread count.

#include <optional>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"
#include "view/slot_view.h"
#include "image/bitmap.h"
#include "view/transfer.h"

namespace kv {

/// Scale in percent (25, 50 or 100) at which the bitmap for a window zoom is built.
int render_scale(int zoom_percent);

/// bitmapLevel of a scale: 0 for 100 %, 1 for 50 %, 3 for 25 %.
int bitmap_level(int scale);

/// Scale of a bitmapLevel (inverse of bitmap_level).
int level_scale(int level);

struct BitmapSize {
    int width = 1, height = 1;
};

/// Bitmap size of an image at a scale: truncated, at least 1 x 1.
BitmapSize bitmap_size(int image_width, int image_height, int scale);

/// A rectangle of bitmap pixels; x1 and y1 are exclusive.
struct BitmapRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RenderRequest {
    int scale = 100;  ///< 25, 50 or 100 (see render_scale)
    /// Histogram bins of the equalisation transfer (the histogram window's markers);
    /// by default the bins under the black and white point.
    std::optional<EqualisationBins> equalisation;
    /// Only this part of the bitmap is drawn (the rest of `out` is left as it is);
    /// the whole bitmap by default. In the isophote mode the lines along the part's
    /// edges compare with what `out` holds next to it.
    std::optional<BitmapRect> region;
};

/// Draws the image with the display settings as they are (no consistency rule is
/// applied; a gamma between 0 and 0.2 is drawn as 0.2). `out` is resized to the bitmap
/// size of the scale when it has another size. Error::bad_parameter for an
/// image without planes or a bad scale, Error::cancelled when the run was cancelled (out then partly
/// drawn).
Status render_bitmap(const Image& image, const SlotView& view, const RenderRequest& request,
                     Bitmap& out, const Run& run);

}  // namespace kv
