#pragma once
// What the combining and calibration kernels share about the values they write.

#include <cmath>

#include "core/status.h"
#include "image/plane.h"

namespace kv::detail {

/// A result as a slot stores it: a value that is not a finite float (a division by a
/// zero flat, an overflowing product, an infinite operand) becomes transparent, so a
/// slot never holds NaN or Inf.
inline float stored(double v) {
    return std::isfinite(v) && std::fabs(v) <= 3.0e38 ? float(v) : kTransparent;
}

inline Status cancelled() {
    return {Error::cancelled, "cancelled"};
}

}  // namespace kv::detail
