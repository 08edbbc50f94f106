#pragma once
// Gaussian smoothing, the shared blur of the program.
//
// Shared rules: `dst` arrives as a copy of `src` (or is the same image: every routine
// here may work in place); only pixels inside the work region change; a transparent
// pixel stays transparent and is never read as data; results are identical for any
// run.threads; a cancelled run returns Error::cancelled and leaves `dst` as it was.

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv {

struct GaussParams {
    double radius = 1.0;    ///< pixels as the user sees them, > 0 (deviation = radius / 1.49)
    double strength = 100;  ///< percent of the blurred value in the result, clamped to 0..100
    int plane = 0;          ///< 1..3, or 0 for every plane of the image
};

/// Pixels the blur reads beyond the work region: none for the recursive blur (it works
/// along the region's lines only), the kernel half width for the direct kernel.
int gauss_kernel_halo(double radius);

/// Recursive Gaussian blur: the same cost for every radius. Each line of the region is
/// filtered forward and backward in double precision; a transparent sample counts as the
/// last valid value of its line and stays transparent. Error::bad_parameter for a radius
/// that is not a positive finite number up to 10000 or a plane the image lacks.
Status gauss_blur(const Image& src, Image& dst, const GaussParams& params, const WorkRegion& region,
                  const Run& run);

/// Direct-kernel Gaussian blur, weights exp(-(d / radius)^2) to a half width where they
/// fall below 0.01 (at most 255 pixels): vertical pass over the region's columns (reading
/// up to the image edges), then horizontal pass; each output is the weighted mean of the
/// valid samples. Same errors as gauss_blur.
Status gauss_kernel_blur(const Image& src, Image& dst, const GaussParams& params,
                         const WorkRegion& region, const Run& run);

/// Edge-preserving Gaussian: like gauss_kernel_blur (half width where the weight falls
/// below 0.02, minus 1, at least 1), but a neighbour counts only when it differs from the
/// centre by less than `threshold`; no strength blending. plane 0 = every plane.
Status sigma_gauss(const Image& src, Image& dst, int plane, double threshold, double radius,
                   const WorkRegion& region, const Run& run);

}  // namespace kv
