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

}  // namespace kv
