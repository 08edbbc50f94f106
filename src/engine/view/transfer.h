#pragma once
// The display transfer: how a value between the black and the white point becomes a
// brightness 0..1 (power law, soft gamma, tone curve or histogram equalisation), and
// the lookup tables the renderer builds from it once per picture.

#include <cstdint>
#include <optional>
#include <vector>

#include "image/image.h"
#include "view/slot_view.h"

namespace kv {

/// Table entries stand for black + i * range / kTableSteps, i = 0..kTableSteps.
constexpr int kTableSteps = 65000;

/// The transfer curve of the power-law and tone-curve forms, f(t) for t = 0..1 of the
/// black..white interval. (Equalisation depends on a histogram and is built separately.)
class ToneMap {
public:
    /// gamma > 0: power law or soft gamma; gamma = -10: tone curve. black/white are the
    /// interval the curve is fitted to (the tone-curve points are values in it).
    ToneMap(const SlotView& view, double black, double white);
    double operator()(double t) const;
    /// True for the two power-law forms (whose tables interpolate odd entries).
    bool is_power() const { return m_kind != Kind::linear_curve && m_kind != Kind::smooth_curve; }

private:
    enum class Kind { power, soft_power, linear_curve, smooth_curve };
    struct Point {
        double x, y;
    };
    double linear_curve(double x) const;
    double smooth_curve(double x) const;

    Kind m_kind = Kind::power;
    double m_black = 0, m_range = 1;
    double m_exponent = 1;                                     // power forms
    double m_offset = 0, m_inverse_k = 1, m_offset_power = 0;  // soft gamma
    std::vector<Point> m_points;  // tone curve (mirrored ends included when smooth)
};

/// Which histogram bins the equalisation spreads over (0..500, lo < hi): the positions
/// of the histogram window's black and white markers.
struct EqualisationBins {
    int lo = 0, hi = kHistogramBins;
};

/// The bins under the black and the white point, used when no histogram window gives
/// marker positions.
EqualisationBins equalisation_bins(const SlotView& view);

/// The histogram the equalisation follows: plane 1 for monochrome and YUV images,
/// 0.3 R + 0.59 G + 0.11 B of the per-plane histograms for RGB images.
std::vector<double> equalisation_histogram(const SlotView& view, const Image& image);

/// f for every table entry 0..kTableSteps of the equalisation transfer blended with a
/// linear ramp by -gamma (0: ramp, -1: full equalisation).
std::vector<double> equalisation_curve(const std::vector<double>& histogram, EqualisationBins bins,
                                       bool sqrt_axis, double gamma);

/// What the per-pixel loops look up.
enum class TableKind {
    levels,   ///< 8-bit: min(255, trunc(f * 256))
    cycling,  ///< 8-bit: trunc(f * 1024) mod 256, runs four times through the palette
    luma,     ///< float: f * range (luminance path of colour images)
};

struct DisplayTables {
    double black = 0;
    double range = 0.001;         ///< white - black, at least 0.001
    std::vector<uint8_t> levels;  ///< kTableSteps + 1 entries (levels, cycling)
    std::vector<float> luma;      ///< kTableSteps + 4 entries (luma); entry 0 is 0
};

/// Builds one table for the slot's display settings. `gamma` is the transfer selector
/// as drawn (the renderer raises 0 < gamma < 0.2 to 0.2 first).
DisplayTables build_display_tables(const SlotView& view, const Image& image, TableKind kind,
                                   const std::optional<EqualisationBins>& bins = std::nullopt);

}  // namespace kv
