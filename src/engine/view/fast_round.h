#pragma once
// Rounding for per-pixel loops of the view module.

namespace kv::detail {

/// Nearest integer with ties to even, for |v| < 2^31. Adding 1.5 * 2^52 leaves no bits
/// behind the binary point, so the addition itself rounds in the default rounding mode;
/// far cheaper than nearbyint where the processor lacks a rounding instruction.
inline int round_small(double v) {
    constexpr double kShift = 6755399441055744.0;
    return static_cast<int>((v + kShift) - kShift);
}

}  // namespace kv::detail
