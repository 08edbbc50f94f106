/*
 * Converts the three colour planes of an image between RGB and YUV, splitting the pixels into
 * ranges run through parallel_for; the target's colour_model becomes 1 after RGB to YUV and 0
 * after YUV to RGB, but only when the whole run succeeds.
 */
#include "image/colour_planes.h"

// The vector helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {

namespace {

// Y, U, V of the pixels [lo, hi) in double lanes, as the formula value by value.
KV_SIMD_CLONES void rgb_to_yuv_run(const float* const (&in)[3], float* const (&out)[3], int64_t lo,
                                   int64_t hi) {
    using namespace colour_lanes;
    blocks<3>(
        in, out, lo, hi,
        [](Floats r, Floats g, Floats b, Floats & y, Floats & u,
           Floats & v) __attribute__((always_inline)) {
            // Widening to double first means each weighted sum is rounded to float once, as a
            // scalar double formula would be.
            const Doubles dr = __builtin_convertvector(r, Doubles);
            const Doubles dg = __builtin_convertvector(g, Doubles);
            const Doubles db = __builtin_convertvector(b, Doubles);
            // Y is rounded to float before the differences, so grey gives U = V = 0
            // exactly.
            const Floats fy = __builtin_convertvector(kYuvR * dr + kYuvG * dg + kYuvB * db, Floats);
            const Doubles dy = __builtin_convertvector(fy, Doubles);
            const Floats fu = __builtin_convertvector(kYuvU * (db - dy), Floats);
            const Floats fv = __builtin_convertvector(kYuvV * (dr - dy), Floats);
            // A channel at or below kTransparentLimit, or NaN since comparisons with it are false,
            // makes the pixel undefined in all three outputs.
            const Mask defined =
                (r > kTransparentLimit) & (g > kTransparentLimit) & (b > kTransparentLimit);
            // Adding the scalar to a zero vector spreads kTransparent to every lane.
            const Floats none = Floats{} + kTransparent;
            y = defined ? fy : none;
            u = defined ? fu : none;
            v = defined ? fv : none;
        });
}

}  // namespace

Status rgb_to_yuv(const Image& src, Image& dst, const Run& run) {
    if (Status s = check_colour_pair(src, dst, 0, run); !s) return s;
    // Only planes 1, 2 and 3 of src are read and only those of dst written.
    const float* const in[3] = {src.plane(1).data(), src.plane(2).data(), src.plane(3).data()};
    float* const out[3] = {dst.plane(1).data(), dst.plane(2).data(), dst.plane(3).data()};
    // Each call converts pixels [lo, hi); a failing Status from the run is returned as it is.
    Status s = parallel_for(run, int64_t(src.pixel_count()), kColourPixelGrain,
                            [&](int64_t lo, int64_t hi) { rgb_to_yuv_run(in, out, lo, hi); });
    if (s) dst.colour_model = 1;
    return s;
}

Status yuv_to_rgb(const Image& src, Image& dst, const Run& run) {
    if (Status s = check_colour_pair(src, dst, 1, run); !s) return s;
    // The inverse takes each pixel in double and rounds each channel to float once.
    Status s = map_colour_pixels(src, dst, run,
                                 [](double y, double u, double v, float& r, float& g, float& b) {
                                     r = float(y + kRgbFromV * v);
                                     g = float(y - kGFromV * v - kGFromU * u);
                                     b = float(y + kBFromU * u);
                                 });
    if (s) dst.colour_model = 0;
    return s;
}

}  // namespace kv
