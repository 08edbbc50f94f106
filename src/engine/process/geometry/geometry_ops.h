#pragma once
// The geometry commands as operations (menu, `kelvarin-cli apply`, batch).

#include "process/geometry/interpolation.h"
#include "ops/descriptor.h"

namespace kv {

/// The interpolation method the settings choose (bicubic without settings).
Interpolation interpolation_of(const OpValues& values);

}  // namespace kv
