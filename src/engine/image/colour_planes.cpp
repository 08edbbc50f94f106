#include "image/colour_planes.h"

namespace kv {

Status rgb_to_yuv(const Image& src, Image& dst, const Run& run) {
    if (Status s = check_colour_pair(src, dst, 0, run); !s) return s;
    Status s =
        map_colour_pixels(src, dst, run, [](double r, double g, double b, float& y, float& u, float& v) {
            // Y is rounded to float before the differences, so grey gives U = V = 0 exactly.
            y = float(kYuvR * r + kYuvG * g + kYuvB * b);
            u = float(kYuvU * (b - y));
            v = float(kYuvV * (r - y));
        });
    if (s) dst.colour_model = 1;
    return s;
}

Status yuv_to_rgb(const Image& src, Image& dst, const Run& run) {
    if (Status s = check_colour_pair(src, dst, 1, run); !s) return s;
    Status s =
        map_colour_pixels(src, dst, run, [](double y, double u, double v, float& r, float& g, float& b) {
            r = float(y + kRgbFromV * v);
            g = float(y - kGFromV * v - kGFromU * u);
            b = float(y + kBFromU * u);
        });
    if (s) dst.colour_model = 0;
    return s;
}

}  // namespace kv
