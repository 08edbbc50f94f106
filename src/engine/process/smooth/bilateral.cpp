/*
 * Smooths the colour planes of an image with a bilateral filter steered by a one-plane guide.
 * bilateral_guide derives that guide, and bilateral_filter builds range and spatial weight tables
 * from the parameters, then splits the region's rows among workers. noise_filter_op links the
 * dialog values to it by scaling the threshold with a noise estimate of the guide, and
 * add_noise_filter registers the mode with that kernel.
 */
#include "process/smooth/bilateral.h"

#include <algorithm>
#include <cmath>

#include "core/parallel.h"
#include "image/noise_estimate.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {
namespace {

// One neighbour within the cut-off distance with its spatial weight, computed once per call so
// that the pixel loop only multiplies.
struct Offset {
    int dx, dy;
    double weight;  // spatial weight S[D]
};

}  // namespace

std::vector<float> bilateral_guide(const Image& im) {
    const size_t n = im.pixel_count();
    std::vector<float> g(n);
    // Colour model 1 is treated like a single plane: its plane 1 is the guide as it stands.
    if (im.plane_count < 3 || im.colour_model == 1) {
        std::copy_n(im.plane(1).data(), n, g.begin());
        return g;
    }
    const float* r = im.plane(1).data();
    const float* gr = im.plane(2).data();
    const float* b = im.plane(3).data();
    for (size_t i = 0; i < n; ++i)
        g[i] = is_defined(r[i]) && is_defined(gr[i]) && is_defined(b[i])
                   ? float(0.299 * r[i] + 0.587 * gr[i] + 0.114 * b[i])
                   : kTransparent;
    return g;
}

Status bilateral_filter(const Image& src, Image& dst, const std::vector<float>& guide,
                        const BilateralParams& params, const WorkRegion& region, const Run& run) {
    // All checks run before dst is touched, so a rejected call leaves it as it came.
    if (!detail::in_range(params.threshold, 0, 1e30)) return detail::bad("threshold out of range");
    if (!detail::in_range(params.radius, 0.1, 100)) return detail::bad("radius out of range");
    if (!detail::in_range(params.cauchy, 0, 1)) return detail::bad("blend out of range");
    if (!detail::region_inside(src, region)) return detail::bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height || guide.size() != src.pixel_count())
        return detail::bad("size mismatch");
    if (run.cancelled()) return detail::cancelled();
    const double t = params.threshold, d = params.radius, c = params.cauchy;
    double range[256], spatial[256];
    // Range index i stands for a difference of about i × t / 7, and spatial index i stands for i /
    // 10 pixels.
    for (int i = 0; i < 256; ++i) {
        range[i] = c / (1 + (i / 16.0) * (i / 16.0)) +
                   (1 - c) * std::pow(2.718281828459, -(0.04 * i) * (0.04 * i));
        const double u = i / (10 * d);
        spatial[i] = c / (1 + (i / (6.4 * d)) * (i / (6.4 * d))) +
                     (u > 100 ? 0.0 : (1 - c) * std::pow(2.718281828459, -u * u));
    }
    // The cut-off is the first tenth-pixel distance whose spatial weight falls below 0.05, capped
    // at 150 (15 pixels). With cauchy 0 and radius 2 the weight is exp(-(i/20)^2), first below
    // 0.05 at i = 35, so half = 3 and the window is 7 × 7.
    int cut = 150;
    for (int i = 0; i < 256; ++i)
        if (spatial[i] < 0.05) {
            cut = std::min(i, 150);
            break;
        }
    const int half = cut / 10;
    // The largest usable difference is kept as a value: truncating it to an integer
    // would switch the filter off for images whose values are small (0..1 data).
    const double dmax = t * cut / 7;
    // Maps a difference onto the range table so that dmax lands near index cut. With t = 0, dmax
    // is 0, no neighbour passes, and every pixel stays as it was.
    const double to_index = 7 / (t + 0.001);
    std::vector<Offset> offsets;
    for (int dy = -half; dy <= half; ++dy)
        for (int dx = -half; dx <= half; ++dx) {
            // Distances are rounded tenths of a pixel. With cut 35, (3, 1) at 3.16 px gives 32 and
            // is kept, while (3, 2) at 3.61 px gives 36 and is dropped; the centre enters with
            // spatial[0].
            const int dist = int(std::nearbyint(10 * std::sqrt(double(dx * dx + dy * dy))));
            if (dist <= cut) offsets.push_back({dx, dy, spatial[dist]});
        }
    const int w = src.width, h = src.height, planes = std::min(src.plane_count, 3);
    const int rows = region.y1 - region.y0 + 1;
    // Each row block writes only its own pixels of dst and reads only src and guide.
    return parallel_for(run, rows, 2, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const int y = region.y0 + int(i);
            for (int x = region.x0; x <= region.x1; ++x) {
                const size_t ci = size_t(y) * w + x;
                const float g0 = guide[ci];
                if (!is_defined(g0)) continue;
                double sum[3] = {0, 0, 0}, wsum[3] = {0, 0, 0};
                for (const Offset& o : offsets) {
                    const int xx = x + o.dx, yy = y + o.dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const size_t k = size_t(yy) * w + xx;
                    const float g = guide[k];
                    if (!is_defined(g)) continue;
                    const double diff = std::fabs(double(g) - g0);
                    // The negated test also rejects a NaN difference.
                    if (!(diff < dmax)) continue;
                    const int ri = std::min(int(std::nearbyint(diff * to_index)), 255);
                    const double wt = range[ri] * o.weight;
                    for (int p = 0; p < planes; ++p) {
                        const float v = src.planes[size_t(p)][k];
                        // Weights are summed per plane, so a value undefined in one plane does not
                        // shift another plane's normalisation.
                        if (!is_defined(v)) continue;
                        sum[p] += wt * v;
                        wsum[p] += wt;
                    }
                }
                for (int p = 0; p < planes; ++p) {
                    const float v = src.planes[size_t(p)][ci];
                    // Plane index p is tested against bit p + 1 of the mask; unmasked planes keep
                    // what dst already holds.
                    if (!(params.plane_mask & (2 << p))) continue;
                    if (!is_defined(v) || wsum[p] <= 0) continue;
                    dst.planes[size_t(p)][ci] = float(sum[p] / wsum[p]);
                }
            }
        }
    });
}

namespace {

// "&Rauschfilter": threshold 0..100 in 1/300 of ten times the noise level, radius 1..10,
// slider 3 the Gauss-to-Cauchy share 0..100 %.
Status noise_filter_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                       const Run& run, std::string& summary) {
    {
        const double threshold = v.value("threshold"), radius = v.value("radius"),
                     cauchy = v.value("cauchy");
        if (!detail::in_range(threshold, 0, 100) || !detail::in_range(radius, 1, 10) ||
            !detail::in_range(cauchy, 0, 100))
            return detail::bad("noise filter parameters out of range");
        if (run.cancelled()) return detail::cancelled();
        const std::vector<float> guide = bilateral_guide(src);
        // The guide's noise, scaled by ten, is the unit of the threshold slider.
        const double noise = 10 * estimate_noise(guide.data(), guide.size(), 2, run);
        BilateralParams p;
        // Slider 24 with a scaled noise of 30 gives t = 24 / 300 × 30 = 2.4.
        p.threshold = threshold / 300 * noise;
        p.radius = radius;
        p.cauchy = cauchy / 100;
        p.plane_mask = v.working_planes_mask;
        summary.clear();  // this mode leaves no parameter text
        return bilateral_filter(src, dst, guide, p, region, run);
    }
}

}  // namespace

void add_noise_filter(OperationList& l) {
    OperationDescriptor d = filter_mode(4, "noise-filter", "&Rauschfilter",
                                        {slider("threshold", "Schwelle", 0, 100, 24),
                                         quadratic_slider("radius", "Radius", 1, 10, 80)},
                                        true);
    d.slider3 = {"cauchy", "Gauss -> Cauchy", 100, 80};
    d.initial_checks = {false, false};
    d.kernel = noise_filter_op;
    l.push_back(std::move(d));
}

}  // namespace kv
