// Mode 5 of the filter dialog, "Gauss glätten": binds the dialog's values to the
// recursive blur, with the blur kept between slider moves as the auxiliary image.
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "process/smooth/gauss.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {
namespace {

using detail::bad;

// Mode 5 leaves a region narrower or lower than 3 pixels alone.
bool smooth_region(const WorkRegion& r) { return r.x1 - r.x0 >= 2 && r.y1 - r.y0 >= 2; }

// The full-strength blur of `planes` within the region, into `blurred` (a copy of src).
Status gauss_smooth_blur(const Image& src, Image& blurred, double radius,
                         const std::vector<int>& planes, const WorkRegion& region,
                         const Run& run) {
    if (!detail::in_range(radius, 0.05, 10000)) return bad("radius out of range");
    if (run.cancelled()) return detail::cancelled();
    if (!smooth_region(region)) return {};
    GaussParams p;
    p.radius = radius;
    p.strength = 100;
    for (int plane : planes) {
        p.plane = plane;
        if (Status s = gauss_blur(src, blurred, p, region, run); !s.ok()) return s;
    }
    return {};
}

// dst = blurred x percent + src x (100 - percent) on the defined pixels of the region.
Status gauss_smooth_mix(const Image& src, const Image& blurred, Image& dst, double percent,
                        const std::vector<int>& planes, const WorkRegion& region,
                        const Run& run) {
    if (!smooth_region(region)) return {};
    const double a = percent / 100.0;
    const int w = src.width;
    for (int plane : planes) {
        const float* in = src.plane(plane).data();
        const float* b = blurred.plane(plane).data();
        float* out = dst.plane(plane).data();
        Status s = parallel_for(run, region.y1 - region.y0 + 1, 16, [&](int64_t y0, int64_t y1) {
            for (int64_t i = y0; i < y1; ++i) {
                const size_t row = size_t(region.y0 + int(i)) * size_t(w);
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float v = in[row + size_t(x)];
                    if (!is_defined(v)) continue;
                    const double blurred = b[row + size_t(x)];
                    out[row + size_t(x)] = float(blurred * a + double(v) * (1 - a));
                }
            }
        });
        if (!s.ok()) return s;
    }
    return {};
}

// Mode 5's intermediate image: every plane blurred at full strength within the region
// (left as the source for a region narrower or lower than 3 pixels).
Status gauss_smooth_auxiliary(const Image& src, Image& aux, const OpValues& v,
                              const WorkRegion& region, const Run& run) {
    // Every plane: the kept blur must not depend on which planes are active now.
    return gauss_smooth_blur(src, aux, v.value("radius"), detail::masked_planes(src, 0b1110),
                             region, run);
}

// "&Gauss glätten": radius 0.5..100, blurred share 0..100 %. The kernel recombines the
// kept blur (OpValues::auxiliary) with the source by the strength; without one it blurs
// first itself, with the same result.
Status gauss_smooth_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                       const Run& run, std::string& summary) {
    const double r = v.value("radius"), percent = v.value("strength");
    if (!detail::in_range(r, 0.05, 10000)) return bad("radius out of range");
    if (!detail::in_range(percent, 0, 100)) return bad("strength out of range");
    if (run.cancelled()) return detail::cancelled();
    const std::vector<int> planes = detail::masked_planes(src, v.working_planes_mask);
    const Image* blurred = v.auxiliary;
    Image own;
    if (!blurred) {
        // Without a kept blur (scripts, tests) the same two stages run here, so the
        // result does not depend on whether the dialog kept one.
        own = src;
        if (Status s = gauss_smooth_blur(src, own, r, planes, region, run); !s.ok()) return s;
        blurred = &own;
    } else if (blurred->width != src.width || blurred->height != src.height ||
               blurred->plane_count != src.plane_count) {
        return bad("intermediate image does not fit");
    }
    if (Status s = gauss_smooth_mix(src, *blurred, dst, percent, planes, region, run); !s.ok())
        return s;
    summary = " R" + format_fixed(r, 2) + " P" + format_fixed(round_even(percent), 0);
    return {};
}

}  // namespace

void add_gauss_smooth(OperationList& l) {
    OperationDescriptor d =
        filter_mode(5, "gauss-smooth", "&Gauss glätten",
                    {valid(quadratic_slider("radius", "Radius", 0.5, 100, 16), 0.05, 10000),
                     slider("strength", "Stärke in %", 0, 100, 160)},
                    true);
    // The kept blur depends on the radius alone; the strength only recombines.
    d.change_needs_compute = {true, false, false};
    d.kernel = gauss_smooth_op;
    d.auxiliary = gauss_smooth_auxiliary;
    l.push_back(std::move(d));
}

}  // namespace kv
