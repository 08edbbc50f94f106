#pragma once
// Calibration of exposures: dark subtraction (optionally with a fitted dark scale and
// hot-pixel repair), flat division (plain or with a fitted flat response), the smooth
// bias frame made from a master dark and the colour balance of a mosaic master flat.
// The menu commands, the batch and the master frame creation call these kernels.
//
// Shared rules:
// - the image is changed in place; the dark or flat is read only;
// - images of different sizes are calibrated over their overlap, pixels outside it
//   stay as they were;
// - a monochrome dark or flat serves every plane of a colour image with its plane 1, a
//   colour one serves a monochrome image with its measuring plane (plane 2);
// - a transparent pixel (<= -1e9) is never read as data; pixels without data are written
//   as -1e11, and so is every result that would not be a finite number;
// - kernels give identical bytes for any run.threads and poll run.cancelled();
//   Error::cancelled leaves the image partly calibrated (callers discard it).

#include <array>
#include <cstdint>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"

namespace kv {

/// Mosaic phase of a monochrome image from a colour sensor: pixels with (x + y) mod 2 =
/// phase are green. -1: colour image, no clear checkerboard, or no valid diagonal pair.
int mosaic_phase(const Image& image, const Run& run = Run{});

/// The green phase (0 or 1): from image.cfa_pattern when it is RGGB, BGGR (1), GRBG or
/// GBRG (0), else from the diagonal differences without the ratio test.
int green_phase(const Image& image, const Run& run = Run{});

struct DarkSubtractParams {
    bool temperature = false;   ///< scale the dark signal by the fitted factor k
    bool hot_pixels = false;    ///< find hot pixels in the dark and repair or blank them
    bool stacking_run = false;  ///< inside a stacking run: hot pixels become transparent
    /// The noise level of each dark plane when the caller knows it already (one dark for a
    /// whole series: measured once, see dark_noise_levels); negative: measured here.
    std::array<float, 3> dark_noise{-1, -1, -1};
};

/// The noise levels of the dark's planes as subtract_dark's hot-pixel test measures them
/// (stride 2 in a stacking run, else 1); planes the dark lacks give -1.
std::array<float, 3> dark_noise_levels(const Image& dark, bool stacking_run, const Run& run);

/// What subtract_dark found.
struct DarkSubtractReport {
    double scale = 1;        ///< k of the dark signal (1 without temperature)
    int64_t hot_pixels = 0;  ///< pixels found hot, over all planes
};

/// Subtracts `dark` from `image` in place. With temperature: v - (d - L) k - L, L the 30 %
/// quantile of the dark's measuring plane and k = find_dark_scale. With hot pixels: a dark
/// pixel above the mean of the two smallest of its nine same-colour neighbours (offsets
/// -2, 0, 2) by more than 7 x the dark's noise is hot; the image pixel is repaired from
/// the median of its same-colour neighbours whose dark is below that limit (a mosaic's
/// green pixel from its four diagonal greens first), or blanked in a stacking run.
Result<DarkSubtractReport> subtract_dark(Image& image, const Image& dark,
                                         const DarkSubtractParams& params, const Run& run);

/// The factor k of the dark signal in `image` that leaves the smoothest residual v - k d
/// along the rows (13 rounds of a three-point search from 0.8, 1.0, 1.2). `all_pixels`
/// false leaves out dark pixels above the dark's 40 % quantile + 60 x the image's noise
/// (hot pixels). The dark's stored noise (dark_rms) is taken out of the roughness; 1 when
/// the two images share no valid pair of pixels.
Result<double> find_dark_scale(const Image& image, const Image& dark, bool all_pixels,
                               const Run& run);

struct FlatParams {
    bool fitted = false;        ///< fit the flat's response and a gradient first
    bool scale_result = false;  ///< multiply by the flat's mean (at least 0.1)
};

/// What divide_flat fitted, per pass (a plane, or a mosaic pixel class).
struct FlatFit {
    int passes = 0;
    /// D, C, E, X, Y of each pass: response n (C n + D) + E of the flat level n = f / m,
    /// and the gradients across (X) and down (Y) in 2 % steps of the value range.
    std::array<std::array<double, 5>, 3> params{};
};

/// Divides `image` by `flat` in place. Per pass m = the flat's mean; pixels whose flat is
/// at most 0.2 m, or not above 0, become transparent. Plain: v s / f; fitted: the flat's
/// response and a gradient chosen so that the corrected histogram peaks highest, then
/// s (v / N + A + B)(D + C + E) / m. s = the flat's mean with scale_result, else 1.
Result<FlatFit> divide_flat(Image& image, const Image& flat, const FlatParams& params,
                            const Run& run);

/// A smooth bias frame of `dark`'s size made from the master dark: binned 2 x 2 while its
/// smaller side is at least 501 pixels, defect pixels removed, the non-local-means filter
/// (patch radius 2, search radius 6, strength 300 %) and resized back. `mosaic`: each of
/// the three pixel classes of a monochrome mosaic on its own (binning down to 301 pixels)
/// and written back into its positions. Error::bad_parameter for a mosaic of a colour
/// image.
Result<Image> make_bias(const Image& dark, bool mosaic, const Run& run);

/// What normalise_mosaic_flat did.
struct MosaicFlatReport {
    std::array<double, 3> mean{1, 1, 1};  ///< green, non-green even rows, non-green odd rows
    double target = 1;
    int unchanged_classes = 0;  ///< classes left alone: a mean not above 1e-6 of the target
};

/// Multiplies every valid pixel of a monochrome mosaic flat by target / mean of its pixel
/// class, target the green mean, so that the three colours share one level. A class whose
/// mean is not above 1e-6 x the target (or a target not above 0) is left unchanged.
/// Error::bad_parameter for a colour image.
Result<MosaicFlatReport> normalise_mosaic_flat(Image& image, const Run& run);

}  // namespace kv
