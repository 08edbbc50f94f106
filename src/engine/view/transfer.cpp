/*
 * Turns a slot's display settings into lookup tables of kTableSteps + 1 entries from black to
 * white. The transfer is a ToneMap (power law, offset power, or a linear or smoothed tone curve
 * through the curve points) or, for gamma at or below 0 other than -10, an equalisation curve
 * built from the slot's histograms between two bins. build_display_tables samples it and converts
 * the samples into 8-bit levels, wrapped cycling levels or luminance in image units; when the map
 * reports is_power(), only even entries are evaluated and odd ones are means of their neighbours.
 */
#include "view/transfer.h"

#include <algorithm>
#include <cmath>

namespace kv {
namespace {

// Rounds half-way cases to even, like every rounding of the program; NaN gives lo.
int clamped_round(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(std::nearbyint(v));
}

uint8_t to_level(double f) {
    if (!(f > 0)) return 0;
    if (f >= 1) return 255;
    // Example: f 0.5 gives 128 and 0.999 gives 255; NaN gives 0.
    return static_cast<uint8_t>(std::min(255.0, std::trunc(f * 256)));
}

// Unwrapped level of the cycling table: 0..1024, 1024 standing for "above the top".
int to_cycle(double f) {
    if (!(f > 0)) return 0;
    // Example: f 0.3 gives 307, which wrap_cycle turns into 307 & 255 = 51; f from 1 up gives
    // 1024, shown as 255 so values above white stay at the top.
    return static_cast<int>(std::min(1024.0, std::trunc(f * 1024)));
}

uint8_t wrap_cycle(int u) {
    return u >= 1024 ? 255 : static_cast<uint8_t>(u & 255);
}

}  // namespace

ToneMap::ToneMap(const SlotView& v, double black, double white) {
    m_black = black;
    m_range = white - black;
    if (v.gamma == kToneCurveGamma) {
        m_kind = v.smooth_curve ? Kind::smooth_curve : Kind::linear_curve;
        // Each segment ends at least 0.001 beyond its start, so no segment is empty even
        // when the user put points on top of each other.
        std::vector<Point> pts;
        // The list runs from black at 0 over the five user points to white at 1; user points at x
        // 5 and 5 become 5 and 5.001.
        pts.push_back({black, 0});
        for (int i = 1; i <= 5; ++i) {
            const CurvePoint& c = v.curve_points[static_cast<size_t>(i)];
            pts.push_back({std::max<double>(c.x, pts.back().x + 0.001), c.y});
        }
        pts.push_back({std::max(white, pts.back().x + 0.001), 1});
        if (m_kind == Kind::smooth_curve) {
            // Mirrored ends let the first and last Bezier pieces start at the end points.
            const Point first{2 * pts[0].x - pts[1].x, -pts[1].y};
            const Point last{2 * pts[6].x - pts[5].x, 2 - pts[5].y};
            pts.insert(pts.begin(), first);
            pts.push_back(last);
        }
        m_points = std::move(pts);
        return;
    }
    const double gamma = v.gamma > 0 ? v.gamma : 1.0;
    if (!v.soft_gamma) {
        m_kind = Kind::power;
        m_exponent = 1 / gamma;
        return;
    }
    m_kind = Kind::soft_power;
    // For gamma above 1 the exponent is squared: gamma 2 gives exponent 0.25 and k 1.025, offset
    // about 0.024; gamma up to 1 keeps k 1.1, offset about 0.091.
    double g = 1 / gamma;
    double k = 1.1;
    if (g < 1) {
        g = g * g;
        k = 0.1 * g + 1;
    }
    m_exponent = g;
    m_inverse_k = 1 / k;
    m_offset = 1 - 1 / k;
    // With offset + 1/k = 1, subtracting offset^g and dividing by 1 - offset^g maps t 0 to 0 and t
    // 1 to 1.
    m_offset_power = std::pow(m_offset, g);
}

double ToneMap::operator()(double t) const {
    switch (m_kind) {
        case Kind::power:
            return t <= 0 ? 0.0 : std::pow(t, m_exponent);
        case Kind::soft_power:
            return (std::pow(m_offset + t * m_inverse_k, m_exponent) - m_offset_power) /
                   (1 - m_offset_power);
        case Kind::linear_curve:
            return linear_curve(m_black + t * m_range);
        case Kind::smooth_curve:
            return smooth_curve(m_black + t * m_range);
    }
    return 0;
}

double ToneMap::linear_curve(double x) const {
    size_t i = 1;
    while (i + 1 < m_points.size() && x > m_points[i].x) ++i;
    const Point& a = m_points[i - 1];
    const Point& b = m_points[i];
    // Values past either end extend the first or last segment. Example: black 0, point 1 at (10,
    // 0.5), x 5 gives 0.25.
    return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
}

double ToneMap::smooth_curve(double x) const {
    // Piece i runs from the midpoint before list point i to the midpoint after it, with
    // point i as control point.
    const size_t last_piece = m_points.size() - 2;
    size_t i = 1;
    auto mid = [&](size_t a) {
        return Point{(m_points[a].x + m_points[a + 1].x) / 2,
                     (m_points[a].y + m_points[a + 1].y) / 2};
    };
    while (i < last_piece && x > mid(i).x) ++i;
    const Point a = mid(i - 1), c = m_points[i], b = mid(i);
    // Solves x(u) = x for the Bezier parameter u as qa u^2 + qb u + qc = 0; a nearly zero qa means
    // x is linear in u.
    const double qa = a.x - 2 * c.x + b.x, qb = 2 * (c.x - a.x), qc = a.x - x;
    double u = 0;
    if (std::fabs(qa) < 0.0001) {
        u = qb != 0 ? -qc / qb : 0;
    } else {
        const double disc = std::max(0.0, qb * qb - 4 * qa * qc);
        const double r1 = (-qb + std::sqrt(disc)) / (2 * qa);
        const double r2 = (-qb - std::sqrt(disc)) / (2 * qa);
        u = r1 >= -1e-9 && r1 <= 1 + 1e-9 ? r1 : r2;
    }
    u = std::clamp(std::isnan(u) ? 0.0 : u, 0.0, 1.0);
    const double y = (1 - u) * (1 - u) * a.y + 2 * u * (1 - u) * c.y + u * u * b.y;
    return std::clamp(y, 0.0, 1.0);
}

EqualisationBins equalisation_bins(const SlotView& v) {
    const double width = double(v.range_high) - v.range_low;
    auto position = [&](double value) {
        double rel = width > 0 ? (value - v.range_low) / width : 0;
        if (v.sqrt_histogram) rel = std::sqrt(std::max(rel, 0.0));
        return clamped_round(rel * kHistogramBins, 0, kHistogramBins);
    };
    // Example: range 0..1000, black 100, white 600 gives bins 50 and 300; on the square-root axis
    // black gives sqrt(0.1) * 500, rounded to 158.
    EqualisationBins bins{position(v.black), position(v.white)};
    // At least one bin apart; black and white both at 500 give 500 and 501, moved down to 499 and
    // 500.
    bins.hi = std::max(bins.hi, bins.lo + 1);
    if (bins.hi > kHistogramBins) {
        --bins.lo;
        --bins.hi;
    }
    return bins;
}

std::vector<double> equalisation_histogram(const SlotView& v, const Image& image) {
    std::vector<double> h(kHistogramBins + 1);
    // Three-plane images with colour_model 0 mix the histograms with weights 0.3, 0.59 and 0.11;
    // all others use the first plane.
    const bool weighted = image.plane_count >= 3 && image.colour_model == 0;
    for (size_t j = 0; j < h.size(); ++j)
        h[j] = weighted ? 0.3 * v.histograms[0][j] + 0.59 * v.histograms[1][j] +
                              0.11 * v.histograms[2][j]
                        : v.histograms[0][j];
    return h;
}

std::vector<double> equalisation_curve(const std::vector<double>& h, EqualisationBins bins,
                                       bool sqrt_axis, double gamma) {
    const int lo = std::clamp(bins.lo, 0, kHistogramBins - 1);
    const int hi = std::clamp(bins.hi, lo + 1, kHistogramBins);
    double total = 0;
    for (int j = lo; j <= hi; ++j) total += h[static_cast<size_t>(j)];
    if (total < 1) total = 1;
    auto bin_width = [](int j) {
        const double a = 0.002 * j, b = 0.002 * (j + 1);
        // Share of the value range covered by bin j on the square-root axis, where bin j spans
        // (0.002 j)^2 to (0.002 (j + 1))^2.
        return b * b - a * a;
    };
    double sqrt_sum = 0;
    for (int j = lo; j < hi; ++j) sqrt_sum += bin_width(j);

    std::vector<double> f(kTableSteps + 1);
    int i = 0;
    double before = 0;
    auto put = [&](double share) {
        const double t = double(i) / kTableSteps;
        // gamma 0 gives the straight line t, gamma -1 the pure cumulative share, gamma -0.5 half
        // of each.
        f[static_cast<size_t>(i)] = -gamma * share + (gamma + 1) * t;
        ++i;
    };
    for (int j = lo; j <= hi && i <= kTableSteps; ++j) {
        int run = sqrt_axis
                      ? static_cast<int>(std::nearbyint(bin_width(j) * kTableSteps / sqrt_sum))
                      : kTableSteps / (hi - lo + 1);
        run = std::max(run, 1);
        const double count = h[static_cast<size_t>(j)];
        for (int k = 0; k < run && i <= kTableSteps; ++k) put((before + count * k / run) / total);
        before += count;
    }
    while (i <= kTableSteps) put(before / total);
    return f;
}

DisplayTables build_display_tables(const SlotView& v, const Image& image, TableKind kind,
                                   const std::optional<EqualisationBins>& bins) {
    DisplayTables t;
    t.black = v.black;
    t.range = std::max(double(v.white) - double(v.black), 0.001);
    const size_t n = kTableSteps + 1;

    std::vector<double> f;
    bool odd_are_means = false;
    // Equalisation takes the bins passed in, otherwise the bins under black and white.
    if (v.gamma <= 0 && v.gamma != kToneCurveGamma) {
        f = equalisation_curve(equalisation_histogram(v, image),
                               bins ? *bins : equalisation_bins(v), v.sqrt_histogram, v.gamma);
    } else {
        const ToneMap map(v, t.black, t.black + t.range);
        odd_are_means = map.is_power();
        f.resize(n);
        for (size_t i = 0; i < n; i += odd_are_means ? 2 : 1) f[i] = map(double(i) / kTableSteps);
    }
    const size_t first_odd = odd_are_means ? 1 : n;  // entries computed as means

    switch (kind) {
        case TableKind::levels:
            t.levels.resize(n);
            for (size_t i = 0; i < n; i += odd_are_means ? 2 : 1) t.levels[i] = to_level(f[i]);
            // n is odd, so every odd index has both neighbours; means round half up.
            for (size_t i = first_odd; i < n; i += 2)
                t.levels[i] = static_cast<uint8_t>((t.levels[i - 1] + t.levels[i + 1] + 1) / 2);
            break;
        case TableKind::cycling: {
            // The means are taken before wrapping, so the step from 255 back to 0 stays
            // a clean edge instead of a mid-grey entry.
            std::vector<int> u(n);
            for (size_t i = 0; i < n; i += odd_are_means ? 2 : 1) u[i] = to_cycle(f[i]);
            for (size_t i = first_odd; i < n; i += 2) u[i] = (u[i - 1] + u[i + 1] + 1) / 2;
            t.levels.resize(n);
            for (size_t i = 0; i < n; ++i) t.levels[i] = wrap_cycle(u[i]);
            break;
        }
        case TableKind::luma:
            t.luma.resize(n + 3);
            for (size_t i = 0; i < n; i += odd_are_means ? 2 : 1)
                t.luma[i] = static_cast<float>(f[i] * t.range);
            for (size_t i = first_odd; i < n; i += 2)
                t.luma[i] = (t.luma[i - 1] + t.luma[i + 1]) / 2;
            t.luma[0] = 0;
            for (size_t i = n; i < n + 3; ++i) t.luma[i] = t.luma[n - 1];
            break;
    }
    return t;
}

}  // namespace kv
