// Rotation, margin removal, cropping, guide-line angle and perspective correction.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "core/simd.h"
#include "process/geometry/geometry.h"
#include "process/geometry/image_shape.h"
#include "process/geometry/resample_lanes.h"

namespace kv {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

int round_int(double v) {
    return int(round_to_int64(v));
}

// Samples every plane of `src` at (x, y) into the pixel `i` of `dst`.
inline void sample_all_planes(const Image& src, Image& dst, Interpolation method, double x,
                              double y, size_t i) {
    // The positions and weights are computed once and applied to each plane, so all planes of a
    // pixel share one set of taps.
    Taps2D taps;
    taps_2d(src.width, src.height, method, x, y, taps);
    for (int p = 1; p <= src.plane_count; ++p)
        dst.plane(p)[i] =
            apply_taps_2d(PlaneRef{src.plane(p).data(), src.width, src.height}, taps).value;
}

// The same sample when every tap lies inside the image (most pixels), with the tap count
// fixed at compile time: the same weights and sums in the same order as taps_2d and
// apply_taps_2d, so the bits do not depend on which path a pixel took.
template <int N>
inline bool sample_inside(const Image& src, Image& dst, const KernelTable& table, bool linear,
                          double x, double y, size_t i) {
    // The negated test also rejects NaN. Because x >= 0 is known, int(x) truncates to the floor.
    if (!(x >= 0 && y >= 0)) return false;
    const int ix = int(x), iy = int(y);
    const int first = linear ? 0 : table.first_tap;
    // The taps span ix + first to ix + first + N - 1 in each direction. If any tap falls outside,
    // the function returns false and the caller uses sample_all_planes instead.
    if (ix + first < 0 || iy + first < 0 || ix + first + N > src.width ||
        iy + first + N > src.height)
        return false;
    const double fx = x - ix, fy = y - iy;
    float wx[N], wy[N];
    // For linear sampling the two weights are 1 - fx and fx directly, without the kernel table.
    if (N == 2 && linear) {
        wx[0] = float(1 - fx), wx[N - 1] = float(fx);
        wy[0] = float(1 - fy), wy[N - 1] = float(fy);
    } else {
        for (int k = 0; k < N; ++k) {
            wx[k] = table.at((first + k) - fx);
            wy[k] = table.at((first + k) - fy);
        }
    }
    const size_t pitch = size_t(src.width);
    const size_t origin = size_t(iy + first) * pitch + size_t(ix + first);
    for (int p = 1; p <= src.plane_count; ++p) {
        const float* base = src.plane(p).data() + origin;
        float sum = 0, weight = 0;
        for (int r = 0; r < N; ++r) {
            const float* row = base + size_t(r) * pitch;
            for (int c = 0; c < N; ++c) {
                const float v = row[c];
                // Only values above kTransparentLimit contribute, and the sum is divided by their
                // total weight. If the defined taps carry weight 0.25, that is not above 0.3 and
                // the pixel becomes transparent; with weight 0.5 the result is sum / 0.5.
                const bool d = v > kTransparentLimit;
                const float w = wy[r] * wx[c];
                sum += d ? w * v : 0.0f;
                weight += d ? w : 0.0f;
            }
        }
        dst.plane(p)[i] = weight > 0.3f ? sum / weight : kTransparent;
    }
    return true;
}

// Pixels begin..end - 1 of one output row, one at a time.
template <int N>
void sample_pixels(const Image& src, Image& dst, Interpolation method, const KernelTable& table,
                   bool linear, const double* xs, const double* ys, size_t row_start, int begin,
                   int end) {
    for (int i = begin; i < end; ++i) {
        const size_t at = row_start + size_t(i);
        const double x = xs[i], y = ys[i];
        // A position at or beyond -1 or the size on either axis gets kTransparent on every plane
        // without sampling. NaN positions fail this test and get the same.
        if (!(x > -1 && x < src.width && y > -1 && y < src.height)) {
            for (int p = 1; p <= src.plane_count; ++p) dst.plane(p)[at] = kTransparent;
        } else if (!sample_inside<N>(src, dst, table, linear, xs[i], ys[i], at)) {
            sample_all_planes(src, dst, method, xs[i], ys[i], at);
        }
    }
}

// One output row of a rotation or perspective mapping, with the tap count of the method.
template <int N>
void sample_row_of(const Image& src, Image& dst, Interpolation method, const double* xs,
                   const double* ys, size_t row_start, int count) {
    const KernelTable& table = kernel_table(method);
    const bool linear = method == Interpolation::linear;
    // Blocks of pixels whose taps all lie inside the source go through the vector path;
    // the others (near the edges) pixel by pixel below.
    const detail::ResampleLanes& lanes = detail::resample_lanes();
    int vector_end = 0;
    // The vector path is used only when resample_lanes supplies mapped_block, for 4- or 6-tap
    // kernels, and for at most three planes, because the pointer arrays hold three.
    if (lanes.mapped_block && (N == 4 || N == 6) && !linear && src.plane_count <= 3) {
        const float* planes[3] = {};
        float* outs[3] = {};
        for (int p = 1; p <= src.plane_count; ++p) {
            planes[p - 1] = src.plane(p).data();
            outs[p - 1] = dst.plane(p).data();
        }
        const detail::MappedSource s{planes,          outs,       src.plane_count,
                                     src.width,       src.height, kernel_tap_rows(method),
                                     table.first_tap, N};
        // Rounds count down to a whole number of lanes. For example, 1001 pixels with 8 lanes
        // gives vector_end 1000, and the last pixel goes through the call below. Any block that
        // mapped_block declines is redone pixel by pixel.
        vector_end = count - count % lanes.lanes;
        for (int i = 0; i < vector_end; i += lanes.lanes)
            if (!lanes.mapped_block(s, xs + i, ys + i, row_start + size_t(i)))
                sample_pixels<N>(src, dst, method, table, linear, xs, ys, row_start, i,
                                 i + lanes.lanes);
    }
    sample_pixels<N>(src, dst, method, table, linear, xs, ys, row_start, vector_end, count);
}

}  // namespace

void sample_mapped_row(const Image& src, Image& dst, Interpolation method, const double* xs,
                       const double* ys, size_t row_start, int count) {
    // Picks the tap count for each method: linear 2, neural and bicubic 4, lanczos3 6, dsinc 16. A
    // value outside these cases writes nothing.
    switch (method) {
        case Interpolation::linear:
            return sample_row_of<2>(src, dst, method, xs, ys, row_start, count);
        case Interpolation::neural:
        case Interpolation::bicubic:
            return sample_row_of<4>(src, dst, method, xs, ys, row_start, count);
        case Interpolation::lanczos3:
            return sample_row_of<6>(src, dst, method, xs, ys, row_start, count);
        case Interpolation::dsinc:
            return sample_row_of<16>(src, dst, method, xs, ys, row_start, count);
    }
}

namespace {

// Source positions of the pixels of one destination row, dy below the centre.
KV_SIMD_CLONES void map_row(int width, double dy, double ox, double cx, double cy, double ca,
                            double sa, double e, double* xs, double* ys) {
    // Each output pixel maps back to its source: its offset (dx, dy) from the output centre is
    // rotated by the angle, scaled by e and added to the source centre (cx, cy).
    for (int i = 0; i < width; ++i) {
        const double dx = i - ox;
        xs[i] = cx + e * (ca * dx - sa * dy);
        ys[i] = cy + e * (sa * dx + ca * dy);
    }
}

}  // namespace

// phi1 and phi2 are the directions of the two half-diagonals from the centre, and r0 is their
// length. The other two corners mirror these through the centre. In full framing the size is the
// rotated bounding box plus 1. For example, 101 x 51 at angle 0 gives 2·50 + 1 = 101 and 2·25 + 1
// = 51.
RotatedFrame rotated_frame(int width, int height, double angle, RotateFraming framing) {
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double r0 = std::sqrt(cx * cx + cy * cy);
    const double a = -angle * kDegree;
    const double phi1 = std::atan2(cy, cx), phi2 = std::atan2(-cy, cx);
    RotatedFrame f;
    if (framing == RotateFraming::full) {
        f.width = std::max(round_int(std::fabs(2 * r0 * std::cos(phi1 + a))),
                           round_int(std::fabs(2 * r0 * std::cos(phi2 + a)))) +
                  1;
        f.height = std::max(round_int(std::fabs(2 * r0 * std::sin(phi1 + a))),
                            round_int(std::fabs(2 * r0 * std::sin(phi2 + a)))) +
                   1;
        // Same parity as the source keeps the centre on the same pixel grid.
        if (f.width % 2 != width % 2) ++f.width;
        if (f.height % 2 != height % 2) ++f.height;
        return f;
    }
    // Starts one above the size so the first pass tests the full size with e = 1. Each pass
    // shrinks the longer side by one pixel, and the other side follows by rounding, until both
    // rotated corners lie in (-0.5, size - 0.5). Because that area is symmetric about the centre,
    // two corners suffice. At angle 0 the first pass already fits. The loop also stops once a side
    // reaches 1.
    int n = width + 1, m = height + 1;
    double e = 1;
    for (;;) {
        if (height < width) {
            --n;
            e = double(n) / width;
            m = round_int(height * e);
        } else {
            --m;
            e = double(m) / height;
            n = round_int(width * e);
        }
        bool inside = true;
        for (double phi : {phi1, phi2}) {
            const double px = cx + r0 * e * std::cos(phi + a);
            const double py = cy + r0 * e * std::sin(phi + a);
            inside = inside && px > -0.5 && px < width - 0.5 && py > -0.5 && py < height - 0.5;
        }
        if (inside || n <= 1 || m <= 1) break;
    }
    // cut_scaled keeps the source size and returns e, which map_row applies, so the output samples
    // a source area shrunk by e.
    if (framing == RotateFraming::cut_scaled) {
        f.width = width;
        f.height = height;
        f.scale = e;
        return f;
    }
    f.width = std::max(n, 1);
    f.height = std::max(m, 1);
    // The parity is matched by shrinking rather than growing, so the frame stays inside the
    // rotated image, but a side never drops below 1.
    if (f.width % 2 != width % 2 && f.width > 1) --f.width;
    if (f.height % 2 != height % 2 && f.height > 1) --f.height;
    return f;
}

Status rotate_image(const Image& src, Image& dst, const RotateParams& params, const Run& run) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    if (!std::isfinite(params.angle) || std::fabs(params.angle) > 1e6)
        return {Error::bad_parameter, "the angle must be a number of degrees"};
    const int framing = int(params.framing);
    if (framing < 1 || framing > 3) return {Error::bad_parameter, "framing must be 1, 2 or 3"};
    const RotatedFrame f = rotated_frame(src.width, src.height, params.angle, params.framing);
    if (Status s = detail::check_image_size(f.width, f.height); !s) return s;
    // Sampling reads src throughout, so when dst is src the result is built in temp and moved over
    // only after success.
    Image temp;  // dst's planes are reused unless dst is the source
    Image& out = &dst == &src ? temp : dst;
    detail::reshape_like(out, src, f.width, f.height);
    const double a = -params.angle * kDegree;
    const double ca = std::cos(a), sa = std::sin(a);
    const double cx = (src.width - 1) / 2.0, cy = (src.height - 1) / 2.0;
    const double ox = (f.width - 1) / 2.0, oy = (f.height - 1) / 2.0;
    const double e = f.scale;
    Status s = parallel_for(run, f.height, detail::kRowGrain, [&](int64_t j0, int64_t j1) {
        // Each block has its own position buffers, and each row writes only its own pixels, so
        // blocks share only src and out.
        std::vector<double> xs(static_cast<size_t>(f.width)), ys(xs.size());
        for (int64_t j = j0; j < j1; ++j) {
            map_row(f.width, double(j) - oy, ox, cx, cy, ca, sa, e, xs.data(), ys.data());
            sample_mapped_row(src, out, params.method, xs.data(), ys.data(),
                              size_t(j) * size_t(f.width), f.width);
        }
    });
    if (!s) return s;
    if (&out == &temp) dst = std::move(temp);
    return Status::success();
}

// The corners are inclusive, so w = x1 - x0 + 1. The copy goes into a fresh image that is then
// moved, so src and dst may be the same image.
Status crop_image(const Image& src, Image& dst, int x0, int y0, int x1, int y1) {
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= src.width || y1 >= src.height)
        return {Error::bad_parameter, "the rectangle does not lie inside the image"};
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    Image out = detail::image_like(src, w, h);
    for (int p = 1; p <= src.plane_count; ++p)
        for (int y = 0; y < h; ++y)
            std::copy_n(src.plane(p).data() + size_t(y0 + y) * size_t(src.width) + x0, w,
                        out.plane(p).data() + size_t(y) * size_t(w));
    dst = std::move(out);
    return Status::success();
}

// A pixel counts as data if any of its planes is defined.
void remove_transparent_margins(Image& image) {
    const int w = image.width, h = image.height;
    auto defined_at = [&](int x, int y) {
        for (int p = 1; p <= image.plane_count; ++p)
            if (is_defined(image.plane(p)[size_t(y) * size_t(w) + size_t(x)])) return true;
        return false;
    };
    auto row_empty = [&](int y) {
        for (int x = 0; x < w; ++x)
            if (defined_at(x, y)) return false;
        return true;
    };
    auto column_empty = [&](int x) {
        for (int y = 0; y < h; ++y)
            if (defined_at(x, y)) return false;
        return true;
    };
    int top = 0, bottom = h - 1, left = 0, right = w - 1;
    // Each side stops at the middle, so even an image without data keeps one pixel.
    while (top < h / 2 && row_empty(top)) ++top;
    while (bottom > top && row_empty(bottom)) --bottom;
    while (left < w / 2 && column_empty(left)) ++left;
    while (right > left && column_empty(right)) --right;
    // When nothing is trimmed the image is left untouched. Otherwise the rectangle lies inside by
    // construction, so the crop status is ignored.
    if (top == 0 && left == 0 && bottom == h - 1 && right == w - 1) return;
    (void)crop_image(image, image, left, top, right, bottom);
}

// Flatter lines measure from the horizontal and steeper ones from the vertical, and the result is
// wrapped into [-90, 90]. For (0,0) to (10,1): -atan2(-1,-10) is 174.29°, minus 180 gives -5.71°.
// The reversed line gives the same value.
double guide_line_angle(const GuideLine& line) {
    const double dx = line.x1 - line.x2, dy = line.y1 - line.y2;
    double theta = std::fabs(dy) < std::fabs(dx) ? -std::atan2(dy, dx) / kDegree
                                                 : std::atan2(dx, dy) / kDegree;
    if (theta > 90) theta -= 180;
    if (theta < -90) theta += 180;
    return theta;
}

// A line at exactly 45 degrees, or of zero length, is neither steep nor flat, so it matches
// nothing.
bool perspective_lines_match(const GuideLine& a, const GuideLine& b) {
    auto steep = [](const GuideLine& l) { return std::abs(l.x1 - l.x2) < std::abs(l.y1 - l.y2); };
    auto flat = [](const GuideLine& l) { return std::abs(l.y1 - l.y2) < std::abs(l.x1 - l.x2); };
    return (steep(a) && steep(b)) || (flat(a) && flat(b));
}

Status correct_perspective(const Image& src, Image& dst, const PerspectiveParams& params,
                           const Run& run) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    const GuideLine& l1 = params.first;
    const GuideLine& l2 = params.second;
    if (!perspective_lines_match(l1, l2))
        return {Error::bad_parameter, "the lines must both be steeper or both flatter than 45"};
    const bool vertical = std::abs(l1.x1 - l1.x2) < std::abs(l1.y1 - l1.y2);
    // Coordinates along the lines (a) and across them (b): (y, x) in vertical mode.
    auto along = [&](int x, int y) { return double(vertical ? y : x); };
    auto across = [&](int x, int y) { return double(vertical ? x : y); };
    const int length = vertical ? src.height : src.width;  // extent along the lines
    const int breadth = vertical ? src.width : src.height;
    const double a1 = along(l1.x1, l1.y1), b1 = across(l1.x1, l1.y1);
    const double a3 = along(l2.x1, l2.y1), b3 = across(l2.x1, l2.y1);
    // Each slope is the change across per unit along. The along difference is non-zero because a
    // matched line is longer in that direction.
    double slope1 = (b1 - across(l1.x2, l1.y2)) / (a1 - along(l1.x2, l1.y2));
    const double slope2 = (b3 - across(l2.x2, l2.y2)) / (a3 - along(l2.x2, l2.y2));
    // Equal slopes are nudged apart so the lines meet far away and v below stays finite.
    if (slope1 == slope2) slope1 += 1e-8;
    auto line1 = [&](double a) { return b1 + slope1 * (a - a1); };
    auto line2 = [&](double a) { return b3 + slope2 * (a - a3); };
    // s0 and sl are the separations of the lines (line2 - line1) at the two ends, and m0 and ml
    // are their midpoints.
    const double s0 = line2(0) - line1(0), sl = line2(length) - line1(length);
    const double m0 = line1(0) + s0 / 2, ml = line1(length) + sl / 2;
    // The separation s0 + (slope2 - slope1)·a reaches 0 at this a.
    const double v = -s0 / (slope2 - slope1);         // where the lines meet
    // The reference end r is the end farther from the crossing. Rows there keep their separation
    // and midpoint, sr and mr, and q0 and ql give the other separations relative to it.
    const double r = v >= length / 2.0 ? 0 : length;  // the reference keeps its place
    const double sr = r == 0 ? s0 : sl, mr = r == 0 ? m0 : ml;
    const double k = (r - v) * (r - v);
    const double q0 = s0 / sr, ql = sl / sr;
    if (!std::isfinite(v) || !std::isfinite(q0) || !std::isfinite(ql) || sr == 0)
        return {Error::bad_parameter, "the lines meet at the reference edge"};
    Image out = detail::image_like(src, src.width, src.height);
    Status s = parallel_for(run, length, detail::kRowGrain, [&](int64_t u0, int64_t u1) {
        for (int64_t u = u0; u < u1; ++u) {
            // Output row u reads source row a = v - k / (u - 2r + v). At u = r this gives a = v +
            // (r - v) = r, so the reference row maps to itself. A row with q = 0 gets a = -1 and
            // becomes transparent.
            const double q = double(u) - (2 * r - v);
            const double a = q != 0 ? v - k / q : -1;
            const bool row_inside = q != 0 && a > -0.5 && a < length;
            const double t = a / length;
            // The separation ratio and midpoint are interpolated linearly along the source. At the
            // reference row, scale is 1 and mid is mr, so b = w and the row is unchanged.
            const double scale = q0 + t * (ql - q0), mid = m0 + t * (ml - m0);
            for (int w = 0; w < breadth; ++w) {
                const int x = vertical ? w : int(u), y = vertical ? int(u) : w;
                const size_t at = size_t(y) * size_t(src.width) + size_t(x);
                const double b = (w - mr) * scale + mid;
                if (row_inside && b >= 0 && b < breadth) {
                    // Every pixel goes through the general sampler, with no fast path as in
                    // rotation.
                    sample_all_planes(src, out, params.method, vertical ? b : a, vertical ? a : b,
                                      at);
                } else {
                    for (int p = 1; p <= src.plane_count; ++p) out.plane(p)[at] = kTransparent;
                }
            }
        }
    });
    if (!s) return s;
    // The result is built in a fresh image and moved in only after success, so src and dst may be
    // the same image.
    dst = std::move(out);
    return Status::success();
}

}  // namespace kv
