// The star profile fit: a coordinate search over widths, background, centre and
// amplitude of a sampled Gaussian, on a 32x32 box around the brightest spot.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/noise_estimate.h"
#include "stack/shift.h"

namespace kv {

namespace {

// Defined means above the transparent limit and finite, so NaN and infinities stay out of the
// extremes, the background ring, the masks and every sum below.
constexpr int N = kStarBox;

bool valid(float v) { return v > kTransparentLimit && std::isfinite(v); }

enum Param { kWx, kWy, kBg, kCx, kCy, kAmp, kParams };

struct Model {
    std::array<double, kParams> p{};
    // The background plus the amplitude times a separable profile. Along each axis the profile
    // averages exp(-(d/w)^2) at the pixel centre and a third of a pixel to either side, a
    // three-point sample of the Gaussian across the pixel that matters once w nears one pixel.
    // Here w is the 1/e half width, which is why sigma is w/sqrt(2) at the end.
    double at(int x, int y) const {
        auto g = [](double d, double w) {
            double s = 0;
            for (int i = -1; i <= 1; ++i) {
                const double t = (d + i / 3.0) / w;
                s += std::exp(-t * t);
            }
            return s / 3.0;
        };
        return p[kBg] + p[kAmp] * g(x - p[kCx], p[kWx]) * g(y - p[kCy], p[kWy]);
    }
};

}  // namespace

StarFit star_profile_fit(const std::array<float, kStarBox * kStarBox>& box, double saturation,
                         bool quick) {
    StarFit fit;
    auto v = [&](int x, int y) { return box[size_t(y) * N + size_t(x)]; };
    float box_min = 0, box_max = 0;
    bool any = false;
    for (float b : box)
        if (valid(b)) {
            box_min = any ? std::min(box_min, b) : b;
            box_max = any ? std::max(box_max, b) : b;
            any = true;
        }
    // With no defined pixel the default StarFit is returned: not fitted, and no background or snr.
    if (!any) return fit;

    // Background from the frame around the central 16x16.
    std::vector<float> frame;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            if ((x < 8 || x >= 24 || y < 8 || y >= 24) && valid(v(x, y))) frame.push_back(v(x, y));
    // Fewer than six defined pixels in the ring give no usable background. A low quantile is taken
    // so that a few bright pixels in the ring barely move it.
    if (frame.size() < 6) return fit;
    double bg = quantile_of(frame, 0.2);

    const double noise = estimate_noise(box.data(), box.size(), 1);

    // Peak: brightest 3x3 spot, then its brightest pixel.
    Image im;
    im.width = N;
    im.height = N;
    im.allocate(1);
    std::copy(box.begin(), box.end(), im.plane(1).data());
    int sx = 0, sy = 0;
    float level = 0;
    // brightest_spot only finds the spot. The 3x3 scan below then takes its brightest defined
    // pixel as the integer centre.
    if (!brightest_spot(im, 1, PixelRect{0, 0, N - 1, N - 1}, 1, sx, sy, level)) return fit;
    int cx = sx, cy = sy;
    float peak = kTransparentLimit;
    for (int y = std::max(0, sy - 1); y <= std::min(N - 1, sy + 1); ++y)
        for (int x = std::max(0, sx - 1); x <= std::min(N - 1, sx + 1); ++x)
            if (valid(v(x, y)) && v(x, y) > peak) {
                peak = v(x, y);
                cx = x;
                cy = y;
            }
    // snr and background are stored before the threshold test, so an unfitted result still carries
    // them. The 1e-30 floor keeps a zero noise from dividing by zero.
    fit.snr = (peak - bg) / std::max(noise, 1e-30);
    fit.background = bg;
    if (peak - bg <= 3 * noise) return fit;

    const double a0 = std::max(double(peak) - bg, 0.01);
    // The amplitude stays within these bounds throughout the search. For example, a0 = 200 allows
    // 140 to 1001.
    const double a_lo = 0.7 * a0, a_hi = 5 * a0 + 1;

    // Half widths from the walk above 60 % of the peak over the background.
    const double above = peak - 0.4 * (peak - bg);
    // Counts pixels from the centre until the first defined pixel at or below that level, or the
    // box edge. Undefined pixels neither stop the walk nor go uncounted.
    auto walk = [&](int x, int y, int dx, int dy) {
        int steps = 0;
        for (;;) {
            x += dx;
            y += dy;
            if (x < 0 || y < 0 || x >= N || y >= N) break;
            const float s = v(x, y);
            if (valid(s) && s <= above) break;
            ++steps;
        }
        return steps;
    };
    // The run's length plus one, halved. Two steps right and one left give (2 + 1 + 2) / 2 = 2.5.
    const double hx = (walk(cx, cy, 1, 0) + walk(cx, cy, -1, 0) + 2) / 2.0;
    const double hy = (walk(cx, cy, 0, 1) + walk(cx, cy, 0, -1) + 2) / 2.0;
    // Pixels in the top 5 % of the box's range leave the fit unless saturation is higher. With min
    // 100, max 1100 and saturation 0 the limit is 1050. For a star whose half widths sum to less
    // than 6 it becomes 2100, which keeps its peak pixels in.
    double sat_limit = std::max(saturation, double(box_max) - 0.05 * (box_max - box_min));
    if (hx + hy < 6) sat_limit *= 2;

    Model m;
    m.p[kWx] = std::clamp(hx, 0.2, 100.0);
    m.p[kWy] = std::clamp(hy, 0.2, 100.0);
    m.p[kBg] = bg;
    m.p[kCx] = cx;
    m.p[kCy] = cy;
    m.p[kAmp] = a0;

    std::vector<uint8_t> mask(size_t(N) * N);
    // Keeps the pixels that are defined, below sat_limit and inside the ellipse around the model's
    // current centre with semi-axes factor*w + 1. Multiplying by ratio converts the y distance
    // into x units, so rx alone bounds the sum.
    auto build_mask = [&](double factor, double wx, double wy) {
        const double rx = factor * wx + 1, ry = factor * wy + 1;
        const double ratio = (rx / ry) * (rx / ry);
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const float s = v(x, y);
                const double ddx = x - m.p[kCx], ddy = y - m.p[kCy];
                mask[size_t(y) * N + size_t(x)] =
                    valid(s) && s < sat_limit && ddx * ddx + ddy * ddy * ratio <= rx * rx;
            }
    };
    build_mask(1.8, hx, hy);
    // Mean squared residual over the mask. An empty mask gives 0, which no trial can beat, so then
    // nothing moves.
    auto error = [&]() {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                if (mask[size_t(y) * N + size_t(x)]) {
                    const double d = v(x, y) - m.at(x, y);
                    sum += d * d;
                    ++n;
                }
        return n ? sum / n : 0.0;
    };

    std::array<double, kParams> step{0.2 * hx, 0.2 * hy, 0.02 * a0, 0.2, 0.2, 0.1 * a0};
    // Applied after every change. The centre stays within 1..30, and the background between the
    // box minimum and the peak.
    auto limit = [&](Model& mm) {
        mm.p[kWx] = std::clamp(mm.p[kWx], 0.2, 100.0);
        mm.p[kWy] = std::clamp(mm.p[kWy], 0.2, 100.0);
        mm.p[kCx] = std::clamp(mm.p[kCx], 1.0, 30.0);
        mm.p[kCy] = std::clamp(mm.p[kCy], 1.0, 30.0);
        mm.p[kBg] = std::clamp(mm.p[kBg], double(box_min), std::max(double(box_min), double(peak)));
        mm.p[kAmp] = std::clamp(mm.p[kAmp], a_lo, a_hi);
    };
    // One change of parameter k by step d, with the couplings that keep the flux of
    // undersampled stars steady from the second round on.
    auto change = [&](int k, double d, int round) {
        const Model before = m;
        m.p[size_t(k)] += d;
        // From round 2 on, some changes also move a coupled parameter. A width below 1 rescales
        // the amplitude by f(old)/f(new): 0.8 to 0.6 multiplies it by 0.875/0.725. Raising the
        // background by d sets the amplitude to A^2/(A+d): 100 and 2 give 98.04. A change of
        // amplitude moves widths below 1 the other way: w 0.5, A 100 and d 10 give 0.45, while d
        // -10 gives 0.56.
        if (round >= 2) {
            if ((k == kWx || k == kWy) && m.p[size_t(k)] < 1) {
                auto f = [](double w) { return 1.1 - 0.75 * (1.1 - w); };
                const double w_new = std::clamp(m.p[size_t(k)], 0.2, 100.0);
                m.p[kAmp] *= f(before.p[size_t(k)]) / f(w_new);
            } else if (k == kBg && before.p[kAmp] + d > 0.1) {
                m.p[kAmp] = before.p[kAmp] * before.p[kAmp] / (before.p[kAmp] + d);
            } else if (k == kAmp) {
                for (int w : {kWx, kWy})
                    if (m.p[size_t(w)] < 1) {
                        double& wv = m.p[size_t(w)];
                        const double w0 = wv;
                        wv -= (1 - w0) * d / before.p[kAmp];
                        if (d < 0) wv -= w0 * 0.2 * d / before.p[kAmp];
                    }
            }
        }
        limit(m);
    };

    double best = error();
    int round = 0;
    // A coordinate search in which each round tries each parameter in turn, moving it by its own
    // step for as long as the error drops.
    for (;;) {
        ++round;
        const double round_start = best;
        for (int k = 0; k < kParams; ++k) {
            int successes = 0;
            bool reversed = false;
            double first_failure = 0;
            for (;;) {
                const Model saved = m;
                change(k, step[size_t(k)], round);
                const double e = error();
                if (e < best) {
                    best = e;
                    // A second gain in a row ends this parameter's turn and grows its step by 1.4.
                    // For a width under 1.5 that is shrinking, the factor is 0.98 instead.
                    if (++successes == 2) {
                        double grow = 1.4;
                        if ((k == kWx || k == kWy) && step[size_t(k)] < 0 &&
                            m.p[size_t(k)] < 1.5)
                            grow *= 0.7;
                        step[size_t(k)] *= grow;
                        break;
                    }
                    continue;
                }
                m = saved;
                // A gain followed by a loss halves the step.
                if (successes > 0) {
                    step[size_t(k)] *= 0.5;
                    break;
                }
                // A loss with no gain tries the opposite direction once. If that is worse too, the
                // step is halved.
                if (!reversed) {
                    first_failure = e;
                    reversed = true;
                    step[size_t(k)] = -step[size_t(k)];
                    continue;
                }
                // Both directions worse: halve toward the smaller error.
                step[size_t(k)] *= first_failure < e ? -0.5 : 0.5;
                break;
            }
        }
        // After round 2 the mask is rebuilt around the fitted centre with 1.7 times the fitted
        // widths. best is recomputed because errors over different masks cannot be compared.
        if (round == 2) {
            build_mask(1.7, m.p[kWx], m.p[kWy]);
            best = error();
        }
        // The search stops after at most 101 rounds. From round 16 it stops once the centre steps
        // are below 0.005 px. The full fit also needs small width steps, and amplitude and
        // background steps small relative to the amplitude.
        if (round > 100) break;
        if (round >= 16) {
            const double a = m.p[kAmp];
            bool done = std::abs(step[kCx]) < 0.005 && std::abs(step[kCy]) < 0.005 &&
                        best <= 1.1 * round_start + 1e-300;
            if (!quick)
                done = done && std::abs(step[kWx]) < 0.002 && std::abs(step[kWy]) < 0.002 &&
                       std::abs(step[kAmp]) < 0.001 * a && std::abs(step[kBg]) < 0.0005 * a;
            if (done) break;
        }
    }

    fit.fitted = true;
    fit.cx = m.p[kCx];
    fit.cy = m.p[kCy];
    fit.background = m.p[kBg];
    fit.amplitude = m.p[kAmp];
    fit.sigma_x = m.p[kWx] / std::sqrt(2.0);
    fit.sigma_y = m.p[kWy] / std::sqrt(2.0);
    // 2.35482 is 2*sqrt(2 ln 2), the FWHM of a Gaussian in units of sigma.
    fit.fwhm_x = 2.35482 * fit.sigma_x;
    fit.fwhm_y = 2.35482 * fit.sigma_y;
    // The flux sums, over the mask, the measured values minus the background. Undefined pixels
    // inside the final fitted ellipse add the model minus the background instead. Defined pixels
    // at or above sat_limit add nothing.
    if (!quick) {
        double flux = 0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                if (mask[size_t(y) * N + size_t(x)] || !valid(v(x, y))) {
                    // Transparent pixels inside the fitted star count with the model.
                    const double ddx = x - m.p[kCx], ddy = y - m.p[kCy];
                    const double rx = 1.7 * m.p[kWx] + 1, ry = 1.7 * m.p[kWy] + 1;
                    const bool inside = ddx * ddx / (rx * rx) + ddy * ddy / (ry * ry) <= 1;
                    if (mask[size_t(y) * N + size_t(x)])
                        flux += v(x, y) - m.p[kBg];
                    else if (inside)
                        flux += m.at(x, y) - m.p[kBg];
                }
        fit.flux = std::max(flux, 0.0);
    }
    return fit;
}

}  // namespace kv
