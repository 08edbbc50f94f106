#pragma once
// The smoothing and noise commands as operations: the kernels the filter dialog's
// modes run and the defect-pixel commands, adapted from OpValues to their parameters.

#include "process/operation.h"

namespace kv {

/// "&Gauss glätten" (mode 5): p[0] radius 0.5..100, p[1] blurred share 0..100 %.
OpKernel gauss_smooth_kernel();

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
