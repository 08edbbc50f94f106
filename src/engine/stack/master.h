#pragma once
// Master frames: many calibration exposures of one kind stacked into one frame with less
// noise. The stacking core (level normalisation per file, strips of rows so that only a
// strip of every file is held at once, and the per-pixel combination) also serves the
// stacking of light series.
//
// Rules shared by every function here:
// - the first file that can serve (it loads and, for flats, has a positive level) is the
//   reference: its size, plane count and header make the result's, its levels L0 are the
//   ones the others are brought to;
// - a file is left out, with a message naming it, when it is missing or unreadable, has
//   fewer planes than the reference, or (flats) a level not above 0; a file with more
//   planes gives its first plane;
// - files of another size contribute where they overlap the reference; pixels outside a
//   file, or transparent in it, contribute nothing; a pixel nothing contributes to is
//   transparent;
// - n (HISTORY, the master dark's noise figure) counts the files that contributed;
// - results are identical for any thread count; the abort flag ends the work with
//   Error::cancelled and the destination slot empty.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "image/image.h"
#include "workbench/workbench.h"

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

struct StackRequest {
    std::vector<std::string> files;
    StackMethod method = StackMethod::mean;
    FrameKind kind = FrameKind::dark;
    /// Subtracted from every flat before it counts (a flat dark); nullptr: none.
    const Image* flat_dark = nullptr;
    /// At most this many values of all files' strips at once (rows are cut to fit).
    int64_t max_strip_values = 200'000'000;
    /// Bytes the strips may take; 0: what the system reports as available.
    int64_t memory_budget = 0;
    /// After each file: its short name and the percentage done.
    std::function<void(std::string_view file, int percent)> progress;
};

struct StackReport {
    int used = 0;        ///< files that contributed
    int listed = 0;      ///< files asked for (at most kMaxStackFiles of them are read)
    int strip_rows = 0;  ///< rows per strip
    std::vector<std::string> left_out;
    double temperature_sum = 0;  ///< "CCD-TEMP" values above -300 of the used files
    int temperature_count = 0;
    /// The median over the used files of (L_i - L0) per plane, added to the result.
    std::array<float, 3> level_offset{0, 0, 0};
};

/// Files beyond this many are not read.
constexpr int kMaxStackFiles = 4048;

/// Stacks the files into slot `dest` with the request's method: every file is brought to
/// the reference's level (darks: v + L0 - L_i; flats: v L0 / L_i, with a flat dark
/// (v - fd)(L0 - F)/(L_i - F) while both levels are above F), the valid values of each
/// pixel are combined and the median of (L_i - L0) is added. The mean method stacks
/// without normalisation (see mean_files). Needs at least three files for the other
/// methods; Error::bad_parameter otherwise. The slot gets the reference's header with a
/// HISTORY card ("12 Bilder Sigma", "2 Bilder gemittelt").
Result<StackReport> stack_files(Workbench& wb, int dest, const StackRequest& request);

/// The plain mean: per pixel the sum of the valid values (flats less the flat dark) over
/// their count, transparent where no file has a value.
Result<StackReport> mean_files(Workbench& wb, int dest, const StackRequest& request);

/// Strip height for n files of width x height with `planes` planes: what fits into the
/// budget besides one frame, cut so that rows x width x n x planes <= max_values.
int strip_rows(int64_t width, int64_t height, int planes, int64_t files, int64_t budget_bytes,
               int64_t max_values);

/// Bytes of memory the system reports as available; 0 when it cannot tell.
int64_t available_memory();

/// Reads a calibration exposure as the master creation does: FITS directly, other
/// formats through the load dispatcher and a free slot. Messages name the file.
Status load_exposure(Workbench& wb, const std::string& path, Image& image, HeaderCards& cards);

/// A file name for the status window: at most 33 characters, long ones "..." + the last 30.
std::string short_file_name(std::string_view path);

}  // namespace kv
