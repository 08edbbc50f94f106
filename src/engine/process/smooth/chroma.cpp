// "F&arbrauschen filtern": the edge-preserving Gaussian on the colour-difference planes
// U and V only, so colour noise goes while brightness detail stays.

#include <algorithm>
#include <cmath>

#include "colour/colour_models.h"
#include "process/smooth/gauss.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {

namespace {

// Threshold 0..100 (squared, in 1/10000 of the Y range), radius 0.5..20; smooths U and V
// of a colour image (an RGB image is converted to Y, U, V and back); one-plane images stay
// as they are.
Status chroma_noise_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                       const Run& run, std::string& summary) {
    {
        const double threshold = v.value("threshold"), radius = v.value("radius");
        if (!detail::in_range(threshold, 0, 100) || !detail::in_range(radius, 0.05, 100))
            return detail::bad("chroma filter parameters out of range");
        if (!detail::region_inside(src, region))
            return detail::bad("work region outside the image");
        if (run.cancelled()) return detail::cancelled();
        summary.clear();
        if (src.plane_count < 3) return {};  // nothing to do without colour
        // The dialog turns an RGB source into Y, U, V for the whole job; a script hands us
        // RGB, so the conversion happens here and only the region is written back.
        const bool rgb = src.colour_model != 1;
        Image yuv;
        if (rgb) {
            yuv = src;
            if (Status s = rgb_to_yuv(src, yuv, run); !s.ok()) return s;
        }
        const Image& in = rgb ? yuv : src;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (float x : in.plane(1))
            if (is_defined(x)) {
                lo = std::min<double>(lo, x);
                hi = std::max<double>(hi, x);
            }
        if (lo > hi) return {};
        const double level = threshold * threshold * (hi - lo) / 10000;
        Image out = in;
        for (int p : {2, 3})
            if (Status s = sigma_gauss(in, out, p, level, radius, region, run); !s.ok())
                return s;
        if (!rgb) {
            dst = std::move(out);
            return {};
        }
        Image back = out;
        if (Status s = yuv_to_rgb(out, back, run); !s.ok()) return s;
        for (int p = 1; p <= 3; ++p)
            for (int y = region.y0; y <= region.y1; ++y) {
                const size_t row = size_t(y) * size_t(src.width);
                std::copy(back.plane(p).data() + row + region.x0,
                          back.plane(p).data() + row + region.x1 + 1,
                          dst.plane(p).data() + row + region.x0);
            }
        return {};
    }
}

}  // namespace

void add_chroma_noise(OperationList& l) {
    OperationDescriptor d = filter_mode(12, "chroma-noise", "F&arbrauschen filtern",
                                        {slider("threshold", "Schwelle", 0, 100, 40),
                                         valid(quadratic_slider("radius", "Radius", 0.5, 20, 81),
                                               0.05, 100)},
                                        true);
    d.yuv_while_open = true;
    d.kernel = chroma_noise_op;
    l.push_back(std::move(d));
}

}  // namespace kv
