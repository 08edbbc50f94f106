#pragma once
// The smoothing and noise commands as operations: the kernels the filter dialog's
// modes run and the defect-pixel commands, adapted from OpValues to their parameters.

#include "process/operation.h"

namespace kv {

/// "&Gauss glätten" (mode 5): p[0] radius 0.5..100, p[1] blurred share 0..100 %.
OpKernel gauss_smooth_kernel();

}  // namespace kv
