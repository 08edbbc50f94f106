#pragma once
// The geometry commands as operations (menu, `kelvarin-cli apply`, batch).

#include "process/geometry/interpolation.h"
#include "process/operation.h"

namespace kv {

/// Kernel of filter mode 13 ("&Halbbilder ausrichten manuell"): p[0] horizontal and p[1]
/// vertical shift of the second field, -4..4.
OpKernel field_align_kernel();

/// The interpolation method the settings choose (bicubic without settings).
Interpolation interpolation_of(const OpValues& values);

}  // namespace kv
