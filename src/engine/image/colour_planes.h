#pragma once
// The two colour models a colour image's planes can hold: R, G, B (colour_model 0) and
// Y, U, V (colour_model 1, the analogue television form), and the conversions between
// them. A pixel that is transparent in any plane becomes transparent (-1e11) in all three:
// a colour without one of its components has no meaning in the other model. Results are
// identical for any thread count.

#include "core/parallel.h"
#include "core/run.h"
#include "core/status.h"
#include "image/image.h"
#include "image/plane.h"

namespace kv {

/// Y = 0.299 R + 0.587 G + 0.114 B, U = 0.493 (B - Y), V = 0.877 (R - Y).
constexpr double kYuvR = 0.299, kYuvG = 0.587, kYuvB = 0.114, kYuvU = 0.493, kYuvV = 0.877;
/// The inverse: R = Y + 1.1402508551881414 V, G = Y - 0.58080920903 V - 0.39393070275 U,
/// B = Y + 2.0283975659229209 U.
constexpr double kRgbFromV = 1.1402508551881414, kGFromV = 0.58080920903, kGFromU = 0.39393070275,
                 kBFromU = 2.0283975659229209;

/// R, G, B planes of `src` to Y, U, V in `dst` (a copy of src), whole image;
/// dst.colour_model becomes 1.
Status rgb_to_yuv(const Image& src, Image& dst, const Run& run);

/// Y, U, V planes to R, G, B, whole image; dst.colour_model becomes 0.
Status yuv_to_rgb(const Image& src, Image& dst, const Run& run);

/// Pixels per block of the per-pixel colour loops.
constexpr int64_t kColourPixelGrain = 1 << 14;

/// The image has three planes of width x height values.
inline bool has_three_planes(const Image& im) {
    if (im.plane_count < 3) return false;
    for (int p = 1; p <= 3; ++p)
        if (im.plane(p).size() < im.pixel_count()) return false;
    return true;
}

/// Checks a colour conversion's source and destination: both three planes of one size,
/// the source in `want_model` (0 R, G, B; 1 Y, U, V; -1 any). Error::bad_parameter
/// otherwise, Error::cancelled when the run is cancelled.
inline Status check_colour_pair(const Image& src, const Image& dst, int want_model,
                                const Run& run) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    if (!has_three_planes(src) || !has_three_planes(dst) || dst.width != src.width ||
        dst.height != src.height)
        return {Error::bad_parameter, "not a colour image"};
    if (want_model >= 0 && src.colour_model != want_model)
        return {Error::bad_parameter, want_model == 0 ? "not in R, G, B" : "not in Y, U, V"};
    return Status::success();
}

/// f(a, b, c, &x, &y, &z) for every pixel defined in all three planes; a pixel missing in
/// any plane becomes transparent in all.
template <class F>
Status map_colour_pixels(const Image& src, Image& dst, const Run& run, F f) {
    const float* a = src.plane(1).data();
    const float* b = src.plane(2).data();
    const float* c = src.plane(3).data();
    float* x = dst.plane(1).data();
    float* y = dst.plane(2).data();
    float* z = dst.plane(3).data();
    return parallel_for(run, int64_t(src.pixel_count()), kColourPixelGrain, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i) {
            if (!is_defined(a[i]) || !is_defined(b[i]) || !is_defined(c[i])) {
                x[i] = y[i] = z[i] = kTransparent;
                continue;
            }
            f(double(a[i]), double(b[i]), double(c[i]), x[i], y[i], z[i]);
        }
    });
}


}  // namespace kv
