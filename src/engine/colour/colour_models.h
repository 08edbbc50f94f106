#pragma once
// Colour models of a colour image: planes 1, 2, 3 hold R, G, B (colour_model 0) or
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

}  // namespace kv
