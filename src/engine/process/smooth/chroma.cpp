// "F&arbrauschen filtern": the edge-preserving Gaussian on the colour-difference planes
// U and V only, so colour noise goes while brightness detail stays.

#include <algorithm>
#include <cmath>

#include "colour/colour_models.h"
#include "process/smooth/gauss.h"
#include "process/smooth/smooth_common.h"
#include "process/smooth/smooth_ops.h"

namespace kv {

OpKernel chroma_noise_kernel() {
    return [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
              const Run& run, std::string& summary) -> Status {
        if (!detail::in_range(v.p[0], 0, 100) || !detail::in_range(v.p[1], 0.05, 100))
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
        const double threshold = v.p[0] * v.p[0] * (hi - lo) / 10000;
        Image out = in;
        for (int p : {2, 3})
            if (Status s = sigma_gauss(in, out, p, threshold, v.p[1], region, run); !s.ok())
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
    };
}

}  // namespace kv
