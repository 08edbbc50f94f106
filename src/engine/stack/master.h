#pragma once
// The per-pixel side of master frames and stacks: how the values one pixel has in many
// files are combined, how many rows of every file a strip holds, and the sharpness weights
// of a focus stack. The files, slots and jobs around them are in master_commands.h.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"

namespace kv {

/// How the values of one pixel are combined ("Mitteln", "Sigma", "Mittelmed", "Median").
enum class StackMethod { mean = 0, sigma = 1, trimmed = 2, median = 3 };

/// The method's German name as the dialog, the progress title and HISTORY use it.
std::string_view stack_method_name(StackMethod method);
/// The method a name (any case) or index "0".."3" gives; nullopt for none.
std::optional<StackMethod> stack_method_from_name(std::string_view name);

/// The outlier-resistant mean: the largest value is dropped when it lies more than
/// s (log10 k + 0.9) above the mean μ (s² the population variance, at least 0.001), then
/// the smallest when at least three values remain and it lies more than s D below the
/// new mean (D = log10 of the count left + 0.95); the result is the mean of all input
/// values within s E of the last mean (E = log10 of the count left after both steps +
/// 1.0 when the smallest was dropped, else D + 0.05). Counts above 4096 take the factors
/// 4.52, 4.57, 4.62. No value gives kTransparent.
float sigma_mean(std::span<const float> values);

/// One pixel's valid values combined by `method` (mean: their mean; trimmed: without the
/// smallest and the largest from three values on; median: linear interpolation at
/// (k - 1) / 2). Reorders `values`. No value gives kTransparent.
float combine_values(StackMethod method, std::span<float> values);

/// Whether the exposures are darks (levels at the 30 % quantile, brought to the
/// reference by an offset) or flats (70 % quantile, by a factor).
enum class FrameKind { dark, flat };

/// Files beyond this many are not read.
constexpr int kMaxStackFiles = 4048;

/// Strip height for n files of width x height with `planes` planes: what fits into the
/// budget besides one frame, cut so that rows x width x n x planes <= max_values.
int strip_rows(int64_t width, int64_t height, int planes, int64_t files, int64_t budget_bytes,
               int64_t max_values);

/// A file name for the status window: at most 33 characters, long ones "..." + the last 30.
std::string short_file_name(std::string_view path);

/// The focus weighting of one file's measuring plane, for tests: w0 everywhere, and
/// around each pixel whose sharpness c exceeds 4 x noise a spot of radius
/// round(2 log10((c - 4 noise) / w0)) (at most 10) falling linearly from c - 4 noise.
std::vector<float> focus_weights(const Image& image, float noise, float w0, const Run& run);

}  // namespace kv
