#pragma once
// The smoothing and noise commands as operations: the kernels the filter dialog's
// modes run and the defect-pixel commands, adapted from OpValues to their parameters.

#include "process/operation.h"

namespace kv {

/// "&Gauss glätten" (mode 5): p[0] radius 0.5..100, p[1] blurred share 0..100 %.
/// The kernel recombines the kept blur (OpValues::auxiliary) with the source by the
/// strength; without one it blurs first itself, with the same result.
OpKernel gauss_smooth_kernel();
/// Mode 5's intermediate image: every plane blurred at full strength with radius p[0]
/// within the region (left as the source for a region narrower or lower than 3 pixels).
OpAuxiliary gauss_smooth_auxiliary();

/// "&Medianfilter" (mode 14): p[0] window pixel count (5, 9, 13, 21, 29, 37, 45),
/// p[1] centre weight 1..20.
OpKernel median_kernel();

/// "&Rauschfilter" (mode 4): p[0] threshold 0..100 (in 1/300 of ten times the noise
/// level), p[1] radius 1..10, p[2] Gauss-to-Cauchy share 0..100 %.
OpKernel noise_filter_kernel();

/// "Iterativer Rauschfilter" / "NLM Rauschfilter" (mode 20): p[0] patch radius 1..5,
/// p[1] search radius 2..12, p[2] strength in percent (at least 1); check box 1
/// "Glatte Verläufe" filters only what stands above a wide blur.
OpKernel nlm_kernel();

/// "F&arbrauschen filtern" (mode 12): p[0] threshold 0..100 (squared, in 1/10000 of the
/// Y range), p[1] radius 0.5..20; smooths U and V of a colour image (an RGB image is
/// converted to Y, U, V and back); one-plane images stay as they are.
OpKernel chroma_noise_kernel();

}  // namespace kv
