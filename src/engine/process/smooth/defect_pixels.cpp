/*
 * Cleans isolated defect pixels in two ways and registers both as commands without sliders. One
 * replaces a pixel lying outside a band around a trimmed, profile-corrected neighbour mean; the
 * other clamps a pixel to a limit around the plain neighbour mean. Both shrink the region by one
 * pixel, write into a scratch copy and move it into dst only after every plane is done.
 */
#include "process/smooth/defect_pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "image/noise_estimate.h"
#include "ops/registry.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {
namespace {

// The region one pixel away from every image edge; false when nothing is left.
bool inner_region(const Image& im, const WorkRegion& r, WorkRegion& out) {
    // A full region of a 100 × 80 image becomes 1..98 by 1..78, so every 3 × 3 neighbourhood lies
    // inside; an image 2 pixels wide leaves x0 = 1 > x1 = 0.
    out = {std::max(r.x0, 1), std::max(r.y0, 1), std::min(r.x1, im.width - 2),
           std::min(r.y1, im.height - 2)};
    return out.x0 <= out.x1 && out.y0 <= out.y1;
}

Status check(const Image& src, const Image& dst, const WorkRegion& region, const Run& run) {
    if (!detail::region_inside(src, region)) return detail::bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height) return detail::bad("size mismatch");
    if (run.cancelled()) return detail::cancelled();
    return {};
}

// At most eight values fit the scratch copy; callers pass up to five orthogonal or four diagonal
// ones. The caller's array is never handed to quantile_of itself.
float median_of(std::span<const float> v) {
    std::array<float, 8> copy;
    std::copy(v.begin(), v.end(), copy.begin());
    return quantile_of(std::span<float>(copy.data(), v.size()), 0.5);
}

}  // namespace

Status remove_defect_pixels(const Image& src, Image& dst, double tolerance, int plane_mask,
                            const WorkRegion& region, const Run& run) {
    if (!detail::in_range(tolerance, 0, 1e6)) return detail::bad("tolerance out of range");
    if (Status s = check(src, dst, region, run); !s.ok()) return s;
    WorkRegion r;
    if (!inner_region(src, region, r)) return {};
    const int w = src.width;
    const std::vector<int> planes = detail::masked_planes(src, plane_mask);
    // The planes are corrected in a scratch copy so that a cancel leaves dst untouched.
    Image work = dst;
    const int rows = r.y1 - r.y0 + 1;
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const int p = planes[pi];
        const double noise = estimate_noise(src, p, 1);
        float* v = work.plane(p).data();
        for (int y = r.y0; y <= r.y1; ++y) {
            if (run.cancelled()) return detail::cancelled();
            for (int x = r.x0; x <= r.x1; ++x) {
                const size_t i = size_t(y) * w + x;
                const float c = v[i];
                if (!is_defined(c)) continue;
                const size_t up = i - size_t(w), down = i + size_t(w);
                const float orth_all[4] = {v[up], v[i - 1], v[i + 1], v[down]};
                const float diag_all[4] = {v[up - 1], v[up + 1], v[down - 1], v[down + 1]};
                std::array<float, 5> orth;
                std::array<float, 4> diag;
                int no = 0, nd = 0;
                double sum = 0, sum2 = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
                for (float s : orth_all)
                    if (is_defined(s)) orth[size_t(no++)] = s;
                for (float s : diag_all)
                    if (is_defined(s)) diag[size_t(nd++)] = s;
                const int n = no + nd;
                // Fewer than four defined neighbours give too little to judge by, so the pixel
                // stays.
                if (n <= 3) continue;
                for (int k = 0; k < no; ++k) {
                    sum += orth[size_t(k)];
                    sum2 += double(orth[size_t(k)]) * orth[size_t(k)];
                    lo = std::min<double>(lo, orth[size_t(k)]);
                    hi = std::max<double>(hi, orth[size_t(k)]);
                }
                for (int k = 0; k < nd; ++k) {
                    sum += diag[size_t(k)];
                    sum2 += double(diag[size_t(k)]) * diag[size_t(k)];
                    lo = std::min<double>(lo, diag[size_t(k)]);
                    hi = std::max<double>(hi, diag[size_t(k)]);
                }
                // Trimmed by one minimum and one maximum: neighbours 10, 10, 11, 12, 10, 11, 12,
                // 50 give (126 − 10 − 50) / 6 = 11, so one hot neighbour does not lift the mean.
                const double mean = (sum - lo - hi) / (n - 2);
                // Variance of the same trimmed set, as mean of squares minus squared mean;
                // rounding can make it negative, hence the check below.
                const double var = (sum2 - lo * lo - hi * hi) / (n - 2) - mean * mean;
                const double sd = var > 0 ? std::sqrt(var) : 0.0;
                // Profile correction: on a curved profile (a star) the orthogonal
                // neighbours sit higher than the diagonal ones.
                double q = 0;
                // Only with three of each. Orthogonal 12, 12, 12, 12 with centre 20 have median
                // 12, and diagonals of 10 have median 10, so q = 2 raises the expected value by 2.
                if (no >= 3 && nd >= 3) {
                    orth[size_t(no++)] = c;
                    q = double(median_of({orth.data(), size_t(no)})) -
                        median_of({diag.data(), size_t(nd)});
                }
                const double expect = mean + q;
                // tolerance scales the spread and the noise level is a floor: on a flat area with
                // sd 0, the pixel must still differ by more than the noise.
                const double allowed = sd * tolerance + noise;
                if (c < expect - allowed || c > expect + allowed)
                    v[i] =
                        no >= 3 ? float(median_of({orth.data(), size_t(no)}) + q) : float(expect);
            }
            // Progress over all planes: the second of two planes half done reports (1 + 0.5) / 2 =
            // 0.75.
            run.report((double(pi) + double(y - r.y0 + 1) / rows) / double(planes.size()));
        }
    }
    // dst is replaced only here, so a cancel or error above leaves it as it came.
    dst = std::move(work);
    return {};
}

Status clip_defect_pixels(const Image& src, Image& dst, const WorkRegion& region, const Run& run) {
    if (Status s = check(src, dst, region, run); !s.ok()) return s;
    WorkRegion r;
    if (!inner_region(src, region, r)) return {};
    const int w = src.width;
    Image work = dst;
    for (int p = 1; p <= std::min(src.plane_count, 3); ++p) {
        float* v = work.plane(p).data();
        for (int y = r.y0; y <= r.y1; ++y) {
            if (run.cancelled()) return detail::cancelled();
            for (int x = r.x0; x <= r.x1; ++x) {
                const size_t i = size_t(y) * w + x;
                const double c = v[i];
                const size_t up = i - size_t(w), down = i + size_t(w);
                const float n8[8] = {v[up - 1], v[up],       v[up + 1], v[i - 1],
                                     v[i + 1],  v[down - 1], v[down],   v[down + 1]};
                // A transparent centre stays; a transparent neighbour would bring the
                // marker value into the mean, so such pixels are left alone too.
                bool ok = is_defined(v[i]);
                for (float s : n8) ok = ok && is_defined(s);
                if (!ok) continue;
                const double ul = n8[0], u = n8[1], ur = n8[2], l = n8[3], rt = n8[4], dl = n8[5],
                             d = n8[6], dr = n8[7];
                const double mean = (ul + u + ur + l + rt + dl + d + dr) / 8;
                // Squared steps between adjacent ring neighbours, summed over eight pairs and
                // divided by four. The 0.1 keeps the result positive, so a flat ring of 10 still
                // gives 0.025.
                const double spread =
                    ((ul - u) * (ul - u) + (u - ur) * (u - ur) + (dl - d) * (dl - d) +
                     (d - dr) * (d - dr) + (ul - l) * (ul - l) + (l - dl) * (l - dl) +
                     (ur - rt) * (ur - rt) + (rt - dr) * (rt - dr) + 0.1) /
                    4;
                // Each edge neighbour minus the mean of its two corners. A bright line or peak
                // through the centre makes this positive and raises the upper limit; a dark one
                // makes it negative and lowers the lower limit.
                const double ridge = (l - (ul + dl) / 2) + (rt - (ur + dr) / 2) +
                                     (u - (ul + ur) / 2) + (d - (dl + dr) / 2);
                // A pixel within sqrt(spread) of the mean stays. On the flat ring, a centre of
                // 10.1 is kept and one of 20 is cut to about 10.16.
                if ((c - mean) * (c - mean) <= spread) continue;
                if (c > mean) {
                    const double upper = mean + std::sqrt(spread) + std::max(ridge, 0.0);
                    if (c > upper) v[i] = float(upper);
                } else {
                    const double lower = mean - std::sqrt(spread) + std::min(ridge, 0.0);
                    if (c < lower) v[i] = float(lower);
                }
            }
        }
    }
    dst = std::move(work);
    return {};
}

void add_smooth_commands(OperationList& l) {
    auto command = [](std::string_view name, std::string_view caption, OpKernel kernel) {
        return in_place(name, caption, {}, std::move(kernel));
    };
    // The tolerance is k / 1.5 with k = 3 and 1.5 for the two variants.
    for (auto [name, caption, tolerance] :
         {std::tuple{"defect-remove", "&Störpixel entfernen", 2.0},
          std::tuple{"defect-remove-plus", "Störpixel &entfernen +", 1.0}})
        l.push_back(command(name, caption,
                            [tolerance](const Image& s, Image& d, const OpValues& v,
                                        const WorkRegion& r, const Run& run, std::string&) {
                                // Only the plane mask is read from the values; the tolerance is
                                // fixed per variant.
                                return remove_defect_pixels(s, d, tolerance, v.working_planes_mask,
                                                            r, run);
                            }));
    l.push_back(
        command("defect-smooth", "Fehlpixel &glätten",
                [](const Image& s, Image& d, const OpValues&, const WorkRegion& r, const Run& run,
                   std::string&) { return clip_defect_pixels(s, d, r, run); }));
}

}  // namespace kv
