#pragma once
// Display state of one slot: how its float values map to the screen. The histogram
// window edits it, the renderer reads it, the FITS writer stores part of it.

#include <array>
#include <cstdint>
#include <memory>

#include "image/bitmap.h"

namespace kv {

/// Number of histogram bins in use (0..500); the arrays hold a few spare entries.
constexpr int kHistogramBins = 500;
/// gamma value that selects the tone curve.
constexpr float kToneCurveGamma = -10;
/// Display modes of monochrome images.
enum DisplayMode : int32_t {
    kModeGrey = 1,
    kModeIsophotes = 2,
    kModeGradient = 3,
    kModeRed = 4,
    kModeGreen = 5,
    kModeBlue = 6,
    kModeFourGradients = 7,
    kModeRgb = 9,
    kModeYuv = 11,
};

struct CurvePoint {
    float x = 0, y = 0;
};

struct SlotView {
    float black = 0;       ///< value shown as darkest
    float white = 1;       ///< value shown as brightest
    float range_low = 0;   ///< low end of the histogram and slider range
    float range_high = 1;  ///< high end of the histogram and slider range
    /// > 0 power law with exponent 1/gamma; -10 tone curve; other values <= 0
    /// histogram equalisation with blend -gamma.
    float gamma = 1;
    bool sqrt_histogram = false;  ///< histogram x axis square-root scaled
    bool soft_gamma = false;      ///< offset power curve instead of the plain power law
    bool smooth_curve = false;    ///< tone curve smoothed instead of piecewise linear
    bool luma_gamma = true;       ///< colour: transfer on luminance only
    /// 1 S/W, 2 Isophoten, 3 Farbverlauf, 4 Rot, 5 Gruen, 6 Blau, 7 4 Farbverlaeufe;
    /// 9 RGB, 11 YUV for colour images (10 is drawn as 9).
    int32_t display_mode = 1;
    std::array<std::array<int32_t, 504>, 3> histograms{};  ///< per plane, bins 0..500
    /// 0: black point last fitted to, 1..5 user points (x value, y 0..1), 6: white point.
    std::array<CurvePoint, 7> curve_points{};
    int32_t bitmap_level = 0;  ///< 0 full, 1 half, 3 quarter
    bool redraw_requested = true;
    int32_t working_layers = 0;  ///< 0 all, 1..3 one plane, 4 planes 1+3 (RGB) or 2+3 (YUV)
    int32_t zoom_percent = 100;  ///< 17, 25, 35, 50, 70, 100, 140, 200, 280 or 400
    /// Largest histogram count over all planes (for drawing).
    int32_t histogram_peak = 0;
    /// The last rendered bitmap at bitmap_level; shared so that the face can hold it
    /// while the next one is built. Null until the slot was first drawn.
    std::shared_ptr<const Bitmap> bitmap;
};

}  // namespace kv
