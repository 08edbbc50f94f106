#pragma once
// Combining two images: sum, difference, minimum and maximum after alignment, one image
// resampled onto another, product, mask, mosaic and the merge of a short and a long
// exposure. The menu commands, the batch and series stacking call these kernels.
//
// Shared rules:
// - the reference (the result's frame) is `result`, arriving as a copy of the reference
//   image; the other image is read only;
// - an AlignmentTransform maps a result pixel (x, y) to its position in the other image;
// - a transparent pixel (<= -1e9) is never read as data; pixels without data are written
//   as -1e11, and a result that would not be a finite number is written as -1e11 too;
// - a monochrome other image serves every plane of a colour result with its plane 1;
// - kernels poll run.cancelled() per block of rows and give identical bytes for any
//   run.threads; Error::cancelled leaves `result` partly combined (callers discard it).

#include <string>
#include <vector>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"
#include "process/geometry/interpolation.h"
#include "stack/shift.h"

namespace kv {

/// The combination of CombineShifted, numbered as the settings and the batch store it.
enum class CombineType { subtract = -1, add = 0, minimum = 1, maximum = 2 };

/// The HISTORY word of a combination: "Sub", "Add", "Min", "Max".
const char* combine_word(CombineType type);

/// Small corrections of the alignment, one (dx, dy) per 4 rows and 4 columns of the
/// result: node (i, j) lies at pixel (4 i, 4 j); between nodes they are interpolated
/// linearly, beyond the last node the last one holds.
struct LocalCorrection {
    int columns = 0, rows = 0;        ///< nodes across and down
    std::vector<float> dx, dy;        ///< columns x rows each, row by row

    bool empty() const { return columns <= 0 || rows <= 0; }
    /// The correction at result pixel (x, y).
    void at(double x, double y, double& cx, double& cy) const;
};

/// The running state of a normalised add: the interpolation weight every pixel and plane
/// has received so far, and the frames added so far. The first frame (the reference
/// itself) counts as one; a fresh Coverage starts with frames = 1 and weights of 1 where
/// the reference has data (see start_coverage).
struct Coverage {
    Image weight;   ///< one value per pixel and plane of the result
    int frames = 1;
};

/// A coverage for `reference`: weight 1 where it has data, 0 where it is transparent.
Coverage start_coverage(const Image& reference);

struct CombineParams {
    CombineType type = CombineType::add;
    AlignmentTransform transform;
    Interpolation method = Interpolation::bicubic;
    /// Added to every source position (a comet's motion in series stacking).
    double offset_x = 0, offset_y = 0;
    /// Optional local correction grid; nullptr or empty: none.
    const LocalCorrection* local = nullptr;
    /// Normalised add (type add only): the result holds the frame mean times the frame
    /// count at every pixel; the background levels are not used. nullptr: plain add.
    Coverage* coverage = nullptr;
};

/// Combines `other`, aligned by params.transform, into `result`, which holds the
/// reference. Background levels: h = 30 % quantile of the reference plane, l = that of
/// the other plane (|h| < 0.1 gives 0.1). Per pixel, with r the reference and a the
/// aligned other value:
/// add r + a (only a: h + a, only r: r + l); subtract r - a (h - a, r - l); minimum a
/// where a is valid and (r transparent or a < r), else r; maximum a where a > r, else r;
/// neither: transparent. Source positions u < 0, v < 0, u >= width - 0.9 or
/// v >= height - 0.9 give no a. Whole-pixel translations copy without interpolation.
Status combine_shifted(Image& result, const Image& other, const CombineParams& params,
                       const Run& run);

/// Writes `source`, aligned by `transform` (target pixel -> source position), into
/// `target`, keeping target's size: every plane of target is replaced by the source's
/// planes (plane count and colour attributes from the source). Positions outside
/// [0, width - 0.9) x [0, height - 0.9) of the source give transparent pixels; whole-pixel
/// translations copy. Error::bad_parameter for a transform that is not finite.
Status resample_onto(const Image& source, Image& target, const AlignmentTransform& transform,
                     Interpolation method, const Run& run, const LocalCorrection* local = nullptr,
                     double offset_x = 0, double offset_y = 0);

/// What multiply_images found per plane: the factor f it used.
struct MultiplyReport {
    std::array<double, 3> factor{1, 1, 1};
    /// A plane of the second image had no valid pixel (its factor is then 10).
    bool empty_plane = false;
};

/// result = r * b * f per plane, b from the second image's plane p (plane 1 when it is
/// monochrome), pixel by pixel without shift; with `scale_result` f = 1 / mean(b) over
/// b's valid pixels (a mean below 0.1, or none, gives 10), else f = 1. Where either pixel
/// is transparent, or (x, y) lies outside the second image, r stays.
Result<MultiplyReport> multiply_images(Image& result, const Image& second, bool scale_result,
                                       const Run& run);

/// Makes transparent every result pixel inside both images whose mask pixel (same plane,
/// or plane 1 of a monochrome mask) lies above the midpoint of the mask's value range.
Status mask_image(Image& result, const Image& mask, const Run& run);

struct MosaicParams {
    AlignmentTransform transform;  ///< first image pixel -> second image position
    Interpolation method = Interpolation::bicubic;
    bool adjust_contrast = false;  ///< fit the second image's contrast to the first
};

/// The mosaic of `first` and `second`: a canvas holding both (new area transparent),
/// the second image levelled to the first in their overlap and blended there with
/// weights that grow with the distance from the nearest edge or transparent pixel.
/// The canvas is built apart and `first` is not touched. Error::bad_parameter (with a
/// message) when the canvas would exceed 4 times the two images' combined area or the
/// transform is not finite; Error::out_of_memory when it cannot be allocated.
Result<Image> build_mosaic(const Image& first, const Image& second, const MosaicParams& params,
                           const Run& run);

/// What merge_exposures found.
struct MergeReport {
    double gain = 1;       ///< exposure ratio G of the longer to the shorter exposure
    double offset = 0;     ///< offset F added to the shorter exposure before scaling by G
    bool swapped = false;  ///< the second image was the longer exposure
};

/// Merges two exposures of one scene in the frame of `second`: `result` holds the first
/// image already resampled onto the second (resample_onto). The exposure ratio G and the
/// offset F are measured on plane 1 over pixels valid in both; every plane then gets
/// (P w_P + (Q + F) G w_Q) / (w_P + w_Q) with P the longer exposure, Q the shorter one
/// and weights that leave out P's clipped top and Q's noisy bottom. Where only one has
/// data the result is P, or (Q + F) G, so every pixel is on P's scale. Error::bad_parameter
/// when the two differ in size.
Result<MergeReport> merge_exposures(Image& result, const Image& second, const Run& run);

}  // namespace kv
