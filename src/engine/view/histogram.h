#pragma once
// Histograms of an image's display state, automatic black and white points and automatic
// gamma; kernels take the Run of the command (identical results for
// any thread count).

#include <utility>

#include "core/run.h"
#include "image/image.h"
#include "view/slot_view.h"

namespace kv {

/// Width of the histogram drawing in pixels when nothing else is known.
constexpr int kHistogramWindowWidth = 290;

/// Recounts the slot's histograms (bins 0..500 of rangeLow..rangeHigh, linear or
/// square-root axis) for every plane, and the peak count.
void compute_histograms(SlotView& view, const Image& image, const Run& run);

/// Puts the tone-curve points in order: strictly increasing between black and rangeHigh.
void order_curve_points(SlotView& view);

/// Value under position p of a histogram drawing `width` pixels wide.
double histogram_pos_to_value(const SlotView& view, double p, int width = kHistogramWindowWidth);

/// Value at which histogram bin j (0..500) starts.
inline double value_at_bin(const SlotView& view, int j) {
    return histogram_pos_to_value(view, j, kHistogramBins);
}

/// Inclusive pixel rectangle.
struct PixelRegion {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// Values below which low_percent and high_percent of the region's defined values of
/// `plane` lie (plane 1 when the image has fewer planes), at a resolution of 1/65000 of
/// the region's value range. Equal percentages give equal values. A region without
/// defined values gives (0, 0).
std::pair<float, float> value_at_percent(const Image& image, int plane, PixelRegion region,
                                         double low_percent, double high_percent, const Run& run);

/// Automatic gamma 1..5 from the histogram of the slot's green (RGB) or first plane: it
/// shows the upper decile between black and white near half brightness and the median
/// near a tenth.
float auto_gamma(const SlotView& view, const Image& image);

/// Positions of the histogram window's gamma slider.
constexpr int kGammaSliderMin = 120, kGammaSliderMax = 302, kGammaSliderOne = 211;

/// gamma for a slider position: 10^((position - 211) / 130) at most 5 in gamma mode,
/// -(position - 120) * 0.0054945 (0 .. -1) in equalisation mode. Positions outside the
/// slider are taken at its ends.
float gamma_from_slider(int position, bool equalisation);

/// The slider position that shows a gamma (inverse of gamma_from_slider, rounded).
int slider_from_gamma(float gamma);

/// The "&Gamma" button: gamma mode -> equalisation (gamma 0) -> tone curve (gamma -10,
/// smoothed) -> gamma mode (gamma 1). Redraw requested.
void cycle_transfer(SlotView& view);

}  // namespace kv
