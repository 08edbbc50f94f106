#pragma once
// Pixel mathematics: per-pixel arithmetic on the planes of an image, the noise
// generator, the synthetic Gaussian star and the shift toward zero.
//
// Shared rules of these kernels: `dst` arrives as a copy of `src`; only pixels inside the
// work region change; a transparent pixel (<= -1e9, and NaN) is never read as data and
// stays as it is; arithmetic runs in double and is stored as float; `planes` is a mask
// with bit n set for plane n (a one-plane image always works on its plane); a region
// outside the image or a value that is not a finite number gives Error::bad_parameter
// and leaves `dst` unchanged; run.cancelled() is polled per block of rows. Results are
// bit-identical for any thread count.

#include <array>
#include <cstdint>

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"

namespace kv {

/// Every plane of a colour image (bit n = plane n).
constexpr int kAllPlanes = 0b1110;

/// Largest factor "Wert multiplizieren" and "Wert dividieren" use (and -1e8 the smallest).
constexpr double kFactorLimit = 1e8;

/// v + value[plane-1] on every plane.
Status add_values(const Image& src, Image& dst, const std::array<double, 3>& values,
                  const WorkRegion& region, const Run& run);

/// v x factor[plane-1] on every plane; each factor clamped to -1e8..1e8 (NaN refused).
Status multiply_values(const Image& src, Image& dst, const std::array<double, 3>& factors,
                       const WorkRegion& region, const Run& run);

/// v x (1 / divisor[plane-1]) on every plane, the factor clamped as in multiply_values;
/// a divisor of 0 multiplies by 1e8 (-0 by -1e8).
Status divide_values(const Image& src, Image& dst, const std::array<double, 3>& divisors,
                     const WorkRegion& region, const Run& run);

/// v < limit becomes limit, on the planes of the mask.
Status limit_below(const Image& src, Image& dst, double limit, int planes, const WorkRegion& region,
                   const Run& run);

/// v > limit becomes limit, on the planes of the mask.
Status limit_above(const Image& src, Image& dst, double limit, int planes, const WorkRegion& region,
                   const Run& run);

/// v' = white + black - v, so the display range maps onto itself reversed; for a YUV
/// image (colour_model 1) the chroma planes 2 and 3 of the mask are negated instead and
/// the luma plane stays.
Status invert_values(const Image& src, Image& dst, double black, double white, int planes,
                     const WorkRegion& region, const Run& run);

/// v' = log10(v - m + 1) x D / log10(D + 1) with m and M the smallest and largest finite
/// defined value of the mask's planes over the whole image and D = M - m: m maps to 0 and
/// M to D. A constant image (D = 0) becomes 0.
Status logarithm_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                        const Run& run);

/// sqrt(v) for v > 0, 0 for defined v <= 0, on the planes of the mask.
Status square_root_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                          const Run& run);

/// v x v on the planes of the mask.
Status square_values(const Image& src, Image& dst, int planes, const WorkRegion& region,
                     const Run& run);

/// v rounded to the nearest integer, ties to even, on every plane.
Status round_values(const Image& src, Image& dst, const WorkRegion& region, const Run& run);

/// Moves every defined value toward 0 by `amount`, never across it: v >= 0 gives
/// max(v - amount, 0), v < 0 gives min(v + amount, 0). Every plane. (The command uses
/// the whole image as its region.)
Status shift_toward_zero(const Image& src, Image& dst, double amount, const WorkRegion& region,
                         const Run& run);

/// Settings of the noise generator ("Rauschen hinzufügen").
struct NoiseParams {
    double rms = 10.0;               ///< strength: rms of the added noise, 0..1e18
    bool uniform = false;            ///< "Random" (uniform, same rms) instead of "Gauss"
    bool low_pass = false;           ///< "Tiefpass": smoothed noise with the same rms
    bool follow_brightness = false;  ///< "Stärke der Bildhelligkeit anpassen"
    /// The noise is a function of (seed, plane, x, y): the same seed and settings give
    /// the same noise on every run and for any thread count or region.
    uint64_t seed = 1;
};

/// Adds noise to the defined pixels of the mask's planes inside the region. With
/// follow_brightness the noise of a pixel scales with sqrt((v - l) / h), where from the
/// image's defined value range g = (max - min) / 2 (at least 0.01), l = min - g / 8 and
/// h = g - l (at least 0.0001).
Status add_noise(const Image& src, Image& dst, const NoiseParams& params, int planes,
                 const WorkRegion& region, const Run& run);

/// Side of the square image "PSFbild mit Gaußverteilung generieren" makes for `radius`:
/// b = round(7.95 r), b + 5 when b >= 10 else 15, made odd. 0 when the radius is outside
/// 0.099 < r <= 50.
int psf_image_size(double radius);

/// Draws a synthetic Gaussian star of `radius` centred at (cx, cy) into plane 1 of a
/// one-plane image: 10000 x exp(-(dx² + dy²) / r²) averaged over up to 10 x 10 sub-samples
/// per pixel (more near the centre), for offsets up to round(4 r) + 2 pixels; the pixels
/// it reaches are replaced. Colour images and radii <= 0 are left unchanged.
void draw_synthetic_star(Image& image, double radius, double cx, double cy);

/// dst becomes a b x b one-plane image (b = psf_image_size) of zeros with the synthetic
/// star of `radius` at its centre. Error::bad_parameter for a radius out of range.
Status make_psf_image(Image& dst, double radius, const Run& run);

namespace detail {
/// The checks every pixel-mathematics kernel starts with: the region inside the image,
/// the result shaped like the source, every plane holding its values.
Status check_region(const Image& src, const Image& dst, const WorkRegion& r);
}  // namespace detail

}  // namespace kv
