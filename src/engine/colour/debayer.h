#pragma once
// Colour images from the mosaic of a colour sensor (one value per pixel under a repeating
// pattern of colour filters), the reverse (a synthetic RGGB mosaic from a colour image),
// the sensor corrections applied in place, and the camera colour profiles.
//
// Shared rules:
// - the mosaic is a monochrome image; pixel (x, y) lies under pattern[y mod R][x mod 2],
//   R = 4 with the extra rows (interpolation 0 only), else 2;
// - transparent mosaic pixels (<= -1e9) are filled from their same-colour neighbours
//   before anything else reads them;
// - every kernel reads only inside the image, also for the smallest image that works
//   (6 x 6), and gives identical bytes for any run.threads;
// - a setting that would make no sense (a ratio not above 0, a pattern that an
//   interpolation cannot use) gives Error::bad_parameter and no image.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "core/status.h"
#include "image/image.h"
#include "core/debayer_settings.h"

namespace kv {

/// The interpolations, numbered as in the dialog's list.
constexpr int kDebayerAlgorithmCount = 6;
/// The list item text of interpolation `algorithm` (0..5).
std::string_view debayer_algorithm_name(int algorithm);

/// The four 2 x 2 Bayer patterns by index: RGGB, GRBG, GBRG, BGGR.
constexpr std::array<std::array<std::array<int, 2>, 2>, 4> kBayerPatterns{{
    {{{0, 1}, {1, 2}}}, {{{1, 0}, {2, 1}}}, {{{1, 2}, {0, 1}}}, {{{2, 1}, {1, 0}}}}};

/// The Bayer index (0..3) of rows 0 and 1 of the pattern, -1 when they are no Bayer pattern.
int bayer_index(const std::array<std::array<int, 2>, 4>& pattern);

/// The settings turned into numbers.
struct DebayerParams {
    std::array<std::array<int, 2>, 4> pattern{{{0, 1}, {1, 2}, {0, 1}, {1, 2}}};
    int rows = 2;  ///< 2, or 4 with the extra rows
    int algorithm = 0;
    double rmul = 1, bmul = 1, g1mul = 1, bias = 0;
    double red_ratio = 1, blue_ratio = 1;
    bool pix_filter = false, highlights = false;
};

/// The settings' texts read as numbers (blanks trimmed, a comma taken as the decimal
/// point). Error::bad_parameter naming the field for a text that is no number, a colour
/// code outside 0..5, an algorithm outside 0..5, a size ratio not above 0, a pattern with
/// extra rows for algorithms 1..5, or rows 0 and 1 that are no Bayer pattern for them.
Result<DebayerParams> debayer_params(const DebayerSettings& settings);

/// A camera's colour response: its black level, its Bayer index (-1 unknown) and the
/// matrix from CIE XYZ to the camera's red, green and blue in units of 1/10000.
struct CameraProfile {
    std::string_view name;
    int black = 0;
    int pattern = -1;
    std::array<int16_t, 9> xyz_to_camera{};
};

/// The camera profiles, searched in order.
const std::vector<CameraProfile>& camera_profiles();

/// The first profile whose name the instrument text begins with, ignoring letter case;
/// nullptr when none does (or the text is empty).
const CameraProfile* find_camera_profile(std::string_view instrument);

/// The matrix from camera R, G, B to CIE XYZ for a profile: its rows normalised to sum 1
/// and the result inverted as (AᵀA)⁻¹Aᵀ. Error::bad_parameter when a row sums to 0 or
/// AᵀA is singular (no usable profile). `premultipliers` receives 1 / row sum.
Result<std::array<double, 9>> camera_to_xyz(const CameraProfile& profile,
                                            std::array<double, 3>* premultipliers = nullptr);

/// What a generation did besides the image.
struct DebayerReport {
    int highlight_pixels = 0;  ///< clipped pixels the highlight recovery rebuilt
};

/// The colour image of a monochrome mosaic (at least 6 x 6): R, G, B planes of the
/// mosaic's size, (w-2) x (h-2) for interpolation 0, w/2 x h/2 for interpolation 2.
/// Attributes come from the mosaic; channel_multipliers are 1. Algorithm 5 needs the
/// network core and gives Error::unsupported. Error::bad_parameter for a colour image,
/// an image smaller than 6 x 6 or unusable parameters; Error::cancelled when stopped.
Result<Image> debayer(const Image& mosaic, const DebayerParams& params, const Run& run,
                      DebayerReport* report = nullptr);

/// As debayer, into `out` (not the mosaic), whose planes are reused when their size
/// fits: repeated runs on mosaics of one size allocate nothing large but the work mosaic.
Status debayer_into(const Image& mosaic, const DebayerParams& params, Image& out, const Run& run,
                    DebayerReport* report = nullptr);

/// Camera R, G, B to CIE XYZ in place with `camera_to_xyz`; transparent pixels stay.
Status apply_camera_matrix(Image& image, const std::array<double, 9>& m, const Run& run);

/// Rebuilds clipped pixels of a monochrome mosaic in place from their unclipped
/// neighbours; `green_phase` 1 when pixels with (x + y) odd are green, else 0. Returns the
/// number of pixels rebuilt (0 when the histogram shows no clipping).
Result<int> recover_highlights(Image& mosaic, int green_phase, const Run& run);

/// An RGGB mosaic of a colour image in R, G, B: red where x and y are even, blue where
/// both are odd, green elsewhere. Error::bad_parameter for a monochrome image.
Result<Image> rgb_to_bayer(const Image& colour, const Run& run);

/// Bias and multipliers applied to a mosaic in place (pattern rows 0 and 1): each valid
/// pixel becomes (v - bias) x Rmul if its colour holds red, else x Bmul if it holds blue,
/// else x G1mul on even rows.
Status apply_debayer_factors(Image& mosaic, const DebayerParams& params, const Run& run);

/// Reads a ".fcm" file: the whole file is checked first and `settings` changes only
/// when every line is valid. Error::format whose detail names the line otherwise,
/// Error::io for a file that cannot be read.
Status load_debayer_settings(const std::string& path, DebayerSettings& settings);

/// Writes a ".fcm" file (atomically; the extension is forced to ".fcm"). Returns the
/// path written through `written` when given.
Status save_debayer_settings(const std::string& path, const DebayerSettings& settings,
                             std::string* written = nullptr);

/// The ".fcm" text of the settings (CR LF lines, Windows-1252).
std::string debayer_settings_text(const DebayerSettings& settings);

/// Parses the ".fcm" text; `settings` changes only on success.
Status parse_debayer_settings(std::string_view text, DebayerSettings& settings);

}  // namespace kv
