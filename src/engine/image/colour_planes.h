#pragma once
// The two colour models a colour image's planes can hold: R, G, B (colour_model 0) and
// Y, U, V (colour_model 1, the analogue television form), and the conversions between
// them. A pixel that is transparent in any plane becomes transparent (-1e11) in all three:
// a colour without one of its components has no meaning in the other model. Results are
// identical for any thread count.

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/parallel.h"
#include "core/run.h"
#include "core/simd.h"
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

namespace detail {
// The pixels [lo, hi) of map_colour_pixels. f runs for every pixel and the transparent
// ones are chosen afterwards, so the loop has no branch and runs in vector lanes.
template <class F>
KV_SIMD_CLONES void map_colour_run(const float* a, const float* b, const float* c, float* x,
                                   float* y, float* z, int64_t lo, int64_t hi, F f) {
    for (int64_t i = lo; i < hi; ++i) {
        const float va = a[i], vb = b[i], vc = c[i];
        float ox, oy, oz;
        f(double(va), double(vb), double(vc), ox, oy, oz);
        const bool defined = is_defined(va) & is_defined(vb) & is_defined(vc);
        x[i] = defined ? ox : kTransparent;
        y[i] = defined ? oy : kTransparent;
        z[i] = defined ? oz : kTransparent;
    }
}
}  // namespace detail

// The lane helpers pass vectors by value; they are always inlined, so the calling
// convention the warning is about never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace colour_lanes {
using Floats = simd::Vector<float, 8>;
using Doubles = simd::Vector<double, 8>;
using Mask = simd::Vector<int, 8>;
using Words = simd::Vector<long long, 8>;

/// The lanes of v where the mask (-1 or 0 per lane, as a comparison gives) is set, +0
/// elsewhere: the same as v in a sum where the pixel counts, nothing where it does not.
[[gnu::always_inline]] inline Doubles only(Mask m, Doubles v) {
    return std::bit_cast<Doubles>(std::bit_cast<Words>(v) & __builtin_convertvector(m, Words));
}

/// `yes` in the lanes where the mask (-1 or 0 per lane) is set, `no` elsewhere.
[[gnu::always_inline]] inline Doubles choose(Words mask, Doubles yes, Doubles no) {
    return std::bit_cast<Doubles>((std::bit_cast<Words>(yes) & mask) |
                                  (std::bit_cast<Words>(no) & ~mask));
}

/// body(a, b, c, x, y, z) over the pixels [lo, hi) of three input and `Outputs` output
/// planes, N at a time (vectors of N floats); the last few go through copies padded
/// with 0. The body takes vectors by value: it must be always_inline (a lambda with
/// __attribute__((always_inline))), or a call into code built for another processor
/// family would pass them in registers the callee does not read.
template <int Outputs, int N = 8, class Body>
[[gnu::always_inline]] inline void blocks(const float* const (&in)[3], float* const (&out)[3],
                                          int64_t lo, int64_t hi, Body body) {
    using Lanes = simd::Vector<float, N>;
    for (int64_t i = lo; i < hi; i += N) {
        const size_t n = size_t(std::min<int64_t>(N, hi - i));
        Lanes v[3], o[3];
        for (int k = 0; k < 3; ++k) {
            if (n == N) {
                v[k] = simd::load<Lanes>(in[k] + i);
            } else {
                v[k] = Lanes{};
                std::memcpy(&v[k], in[k] + i, n * sizeof(float));
            }
        }
        body(v[0], v[1], v[2], o[0], o[1], o[2]);
        for (int k = 0; k < Outputs; ++k) {
            if (n == N)
                simd::store(out[k] + i, o[k]);
            else
                std::memcpy(out[k] + i, &o[k], n * sizeof(float));
        }
    }
}
}  // namespace colour_lanes
#pragma GCC diagnostic pop

/// f(a, b, c, &x, &y, &z) for every pixel defined in all three planes; a pixel missing in
/// any plane becomes transparent in all. f also sees the values of such pixels (its
/// outputs are dropped), so it must not fail on them.
template <class F>
Status map_colour_pixels(const Image& src, Image& dst, const Run& run, F f) {
    const float* a = src.plane(1).data();
    const float* b = src.plane(2).data();
    const float* c = src.plane(3).data();
    float* x = dst.plane(1).data();
    float* y = dst.plane(2).data();
    float* z = dst.plane(3).data();
    return parallel_for(
        run, int64_t(src.pixel_count()), kColourPixelGrain,
        [&](int64_t lo, int64_t hi) { detail::map_colour_run(a, b, c, x, y, z, lo, hi, f); });
}

}  // namespace kv
