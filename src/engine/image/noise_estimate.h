#pragma once
// Robust noise figures and order statistics shared by most processing commands,
// the stacking and the colour work. Transparent pixels (<= -1e9) are never data here.

#include <cstddef>
#include <span>

#include "core/run.h"
#include "image/image.h"

namespace kv {

/// Robust noise level of plane `plane` (1..3) of `image`, from the differences of
/// samples `stride` apart (1: neighbours; 2: samples two apart, pairs stepping by 2)
/// in the flattened plane, so row ends wrap. Large differences (edges, stars) are
/// rejected iteratively; uncorrelated Gaussian noise of deviation sigma gives about
/// 1.05 sigma, a constant plane 0.01 / 1.1. A plane that does not exist, or is shorter
/// than 2 samples, falls back to plane 1. Pairs with a transparent value are skipped.
/// The run only spreads the work (identical results for any run.threads); a cancel
/// request is not honoured because callers need the whole figure.
float estimate_noise(const Image& image, int plane, int stride, const Run& run = Run{});

/// The same over a bare array of `count` values.
float estimate_noise(const float* values, size_t count, int stride, const Run& run = Run{});

/// The q-quantile (0..1, clamped) of `values`, interpolated linearly at position
/// (count - 1) q of the ascending order. Reorders `values`. An empty span gives
/// kTransparent (-1e11), one value gives that value. NaN values sort last.
float quantile_of(std::span<float> values, double q);

/// Mean without the smallest and the largest value (three or more values); two values
/// give their average, one the value, none kTransparent.
float trimmed_mean(std::span<const float> values);

}  // namespace kv
