// The direct-kernel Gaussian and the edge-preserving (sigma) Gaussian: weighted means of
// the valid samples under a tabulated kernel, a vertical pass and a horizontal pass.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "process/smooth/gauss.h"
#include "process/smooth/gauss_internal.h"
#include "process/smooth/smooth_common.h"

namespace kv {
namespace {

using detail::bad;

// The direct-kernel passes shared by the plain and the edge-preserving Gaussian.
// `threshold` < 0 means every valid neighbour counts.
Status kernel_passes(const Image& src, Image& dst, const std::vector<int>& planes,
                     const std::vector<double>& k, int h, double threshold, double strength,
                     const WorkRegion& region, const Run& run) {
    // Region bounds are inclusive, so rw and rh count x1 - x0 + 1 columns and y1 - y0 + 1 rows.
    const int w = src.width, ht = src.height;
    const int rw = region.x1 - region.x0 + 1, rh = region.y1 - region.y0 + 1;
    // The strength share is used only by the plain mix at the end; the edge-preserving path always
    // writes the blur itself.
    const double a = std::clamp(strength, 0.0, 1.0);
    const bool sigma = threshold >= 0;
    // Rows of the region over the full width: the vertical result inside the region,
    // the source outside it (the horizontal pass reads there).
    std::vector<std::vector<float>> mid(planes.size(), std::vector<float>(size_t(w) * rh));
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* t = mid[pi].data();
        Status s = parallel_for(run, rh, 8, [&](int64_t b, int64_t e) {
            std::vector<double> sum(static_cast<size_t>(rw)), wsum(static_cast<size_t>(rw));
            for (int64_t i = b; i < e; ++i) {
                const int y = region.y0 + int(i);
                const float* centre = in + size_t(y) * w + region.x0;
                std::fill(sum.begin(), sum.end(), 0.0);
                std::fill(wsum.begin(), wsum.end(), 0.0);
                for (int d = -h; d <= h; ++d) {
                    const int yy = y + d;
                    // Taps above or below the image are skipped, and dividing by wsum rather than
                    // the kernel total keeps the mean normalised near the top and bottom edges.
                    if (yy < 0 || yy >= ht) continue;
                    const double kw = k[size_t(std::abs(d))];
                    const float* row = in + size_t(yy) * w + region.x0;
                    for (int x = 0; x < rw; ++x) {
                        const float v = row[x];
                        bool use = is_defined(v);
                        // In the sigma mode a neighbour counts only if it lies strictly within
                        // `threshold` of the centre source sample, so a threshold of 0 admits
                        // none.
                        if (sigma) use = use && std::fabs(double(v) - centre[x]) < threshold;
                        sum[size_t(x)] += use ? kw * v : 0.0;
                        wsum[size_t(x)] += use ? kw : 0.0;
                    }
                }
                float* out = t + size_t(i) * w;
                // The whole source row is copied first: columns outside the region stay source
                // values for the horizontal pass, and a region sample with an undefined centre or
                // no counted neighbour keeps its source value.
                std::copy_n(in + size_t(y) * w, w, out);
                for (int x = 0; x < rw; ++x)
                    if (is_defined(centre[x]) && wsum[size_t(x)] > 0)
                        out[region.x0 + x] = float(sum[size_t(x)] / wsum[size_t(x)]);
            }
        });
        if (!s.ok()) return s;
    }
    run.report(0.5);
    // The horizontal window is clipped to the image width, not the region, so it also averages the
    // source columns copied beside the region.
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* outp = dst.plane(planes[pi]).data();
        const float* t = mid[pi].data();
        Status s = parallel_for(run, rh, 8, [&](int64_t b, int64_t e) {
            std::vector<float> line(static_cast<size_t>(rw));
            for (int64_t i = b; i < e; ++i) {
                const float* row = t + size_t(i) * w;
                const size_t base = size_t(region.y0 + int(i)) * w;
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float c = row[x];
                    double sum = 0, wsum = 0;
                    const int lo = std::max(x - h, 0), hi = std::min(x + h, w - 1);
                    for (int xx = lo; xx <= hi; ++xx) {
                        const float v = row[xx];
                        if (!is_defined(v)) continue;
                        // Here the threshold is measured against the vertical result at x, not
                        // against the source.
                        if (sigma && !(std::fabs(double(v) - c) < threshold)) continue;
                        const double kw = k[size_t(std::abs(xx - x))];
                        sum += kw * v;
                        wsum += kw;
                    }
                    // With no counted neighbour the vertical value stays; with threshold 0 both
                    // passes count nothing, so every defined sample keeps its source value.
                    line[size_t(x - region.x0)] = wsum > 0 ? float(sum / wsum) : c;
                }
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float v = in[base + size_t(x)];
                    // Samples undefined in the source are never written, so dst keeps whatever it
                    // held there.
                    if (!is_defined(v)) continue;
                    const double blurred = line[size_t(x - region.x0)];
                    outp[base + size_t(x)] =
                        sigma ? float(blurred) : float(blurred * a + double(v) * (1 - a));
                }
            }
        });
        if (!s.ok()) return s;
    }
    run.report(1.0);
    return {};
}

// Tap i weighs exp(-(i / radius)^2); at radius 2, tap 2 weighs about 0.368, and any tap beyond 100
// radii is set to 0.
std::vector<double> kernel_table(double radius) {
    std::vector<double> k(256);
    for (int i = 0; i < 256; ++i) {
        const double u = i / radius;
        k[size_t(i)] = u > 100 ? 0.0 : std::pow(2.718281828459, -(u * u));
    }
    return k;
}

}  // namespace

// The smallest reach whose next tap would weigh under 1 %, capped at 255; at radius 10, (21/10)^2
// = 4.41 stays under ln 100 ≈ 4.605 and (22/10)^2 = 4.84 does not, giving 22.
int gauss_kernel_halo(double radius) {
    int h = 0;
    while (h < 255 && std::exp(-(h / radius) * (h / radius)) >= 0.01) ++h;
    return h;
}

Status gauss_kernel_blur(const Image& src, Image& dst, const GaussParams& params,
                         const WorkRegion& region, const Run& run) {
    if (Status s = detail::gauss_check(src, dst, params, region); !s.ok()) return s;
    if (run.cancelled()) return detail::cancelled();
    const std::vector<double> k = kernel_table(params.radius);
    // The same 1 % cutoff as gauss_kernel_halo, read from the table; threshold -1 selects the
    // plain mode.
    int h = 0;
    while (h < 255 && k[size_t(h)] >= 0.01) ++h;
    return kernel_passes(src, dst, detail::planes_of(src, params.plane), k, h, -1,
                         params.strength / 100.0, region, run);
}

Status sigma_gauss(const Image& src, Image& dst, int plane, double threshold, double radius,
                   const WorkRegion& region, const Run& run) {
    GaussParams p;
    p.radius = radius;
    p.plane = plane;
    if (Status s = detail::gauss_check(src, dst, p, region); !s.ok()) return s;
    // The negated comparison also rejects NaN.
    if (!(threshold >= 0) || !std::isfinite(threshold)) return bad("threshold out of range");
    if (run.cancelled()) return detail::cancelled();
    const std::vector<double> k = kernel_table(radius);
    int h = 0;
    while (h < 255 && k[size_t(h)] >= 0.02) ++h;
    h = std::max(h - 1, 1);
    // Strength 1.0 is passed only to fill the parameter; the sigma path ignores it.
    return kernel_passes(src, dst, detail::planes_of(src, plane), k, h, threshold, 1.0, region,
                         run);
}

}  // namespace kv
