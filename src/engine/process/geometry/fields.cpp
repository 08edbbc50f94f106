// Video fields: aligning the second field of an interlaced frame, and splitting a frame
// into its two fields.

#include <algorithm>
#include <cmath>

#include "core/numbers.h"
#include "core/parallel.h"
#include "process/geometry/geometry.h"
#include "process/geometry/image_shape.h"

namespace kv {

Status align_fields(const Image& src, Image& dst, const FieldAlignParams& params,
                    const WorkRegion& region, const Run& run) {
    // Cancellation is checked once, before any work; a cancel that arrives later comes back
    // through the status of parallel_for.
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    // The range test is negated so that a NaN shift is also refused, because both comparisons are
    // false for NaN.
    if (!(std::fabs(params.horizontal) <= 4 && std::fabs(params.vertical) <= 4))
        return {Error::bad_parameter, "field shifts must lie between -4 and 4"};
    const int w = src.width, h = src.height;
    // The region is clamped into the image, and each end is kept at or after its start; e.g. x0 =
    // -5 and x1 = 9999 on a 640-pixel row give 0 and 639.
    const int x0 = std::clamp(region.x0, 0, w - 1), x1 = std::clamp(region.x1, x0, w - 1);
    const int y0 = std::clamp(region.y0, 0, h - 1), y1 = std::clamp(region.y1, y0, h - 1);
    const double v = params.vertical, hs = params.horizontal;
    // d is even, so row y + d lies in the same field as y; the remainder v - d is spread between
    // row y + d and its same-field neighbour two rows away.
    const int d = int(round_even(v / 2) * 2);  // the whole rows of the same field
    // between is the weight of the second row: half the remainder, because neighbouring rows of
    // one field lie two rows apart.
    const double between = std::fabs(v - d) / 2;
    // Example v = 1.2: v / 2 = 0.6 rounds to 1, so d = 2; the remainder -0.8 gives between = 0.4
    // and second = -2, and row 1 becomes 0.6 * row 3 + 0.4 * row 1, both read from src.
    const int second = v - d >= 0 ? 2 : -2;
    // A full copy keeps every pixel the loop skips: rows of the other parity, columns outside
    // x0..x1, planes outside the mask and rows whose source lies outside the image.
    Image out = src;
    // Example y0 = 0, y1 = 4: 2 rows, y = 1 and 3.
    const int64_t rows = (y1 - y0) / 2;  // rows y0 + 1, y0 + 3, ... <= y1
    // The chunks of k write disjoint rows of out and read only src, so they can run in any order.
    Status s = parallel_for(run, rows, detail::kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p) {
            // Bit p of planes_mask selects plane p; planes count from 1, so the default 0b1110
            // takes planes 1 to 3.
            if (!((params.planes_mask >> p) & 1)) continue;
            const float* in = src.plane(p).data();
            float* o = out.plane(p).data();
            for (int64_t k = b; k < e; ++k) {
                const int y = y0 + 1 + 2 * int(k);
                const int row_a = y + d, row_b = row_a + second;
                // A source row outside the image leaves the output row as it was copied from src.
                if (row_a < 0 || row_a >= h) continue;
                const bool has_b = row_b >= 0 && row_b < h;
                const float* ra = in + size_t(row_a) * size_t(w);
                const float* rb = in + size_t(has_b ? row_b : row_a) * size_t(w);
                float* ro = o + size_t(y) * size_t(w);
                for (int x = x0; x <= x1; ++x) {
                    // Sampling at x - hs takes each pixel from hs to its left, so a positive
                    // horizontal shift moves the row right.
                    float a = linear_in_row(ra, w, x - hs);
                    if (has_b) {
                        const float bv = linear_in_row(rb, w, x - hs);
                        // If one row's sample is undefined, the other row's sample is used; if
                        // both are defined, they are blended; if only b is undefined, a is kept.
                        if (!is_defined(a))
                            a = bv;
                        else if (is_defined(bv))
                            a = float(a * (1 - between) + bv * between);
                    }
                    ro[x] = a;
                }
            }
        }
    });
    // On failure dst is left untouched; only a completed pass replaces it.
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

Status field_interpolated(const Image& src, Image& dst, int field, const WorkRegion& region,
                          const Run& run) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    if (field != 1 && field != 2) return {Error::bad_parameter, "the field is 1 or 2"};
    const int w = src.width, h = src.height;
    const int x0 = std::clamp(region.x0, 0, w - 1), x1 = std::clamp(region.x1, x0, w - 1);
    const int y0 = std::clamp(region.y0, 0, h - 1), y1 = std::clamp(region.y1, y0, h - 1);
    Image out = src;
    // Rows of the other field: odd rows for field 1, even rows for field 2.
    const int first = y0 + ((y0 % 2 == 0) == (field == 1) ? 1 : 0);
    // This counts first, first + 2, ... up to y1, or none when first is past y1; e.g. first = 1,
    // y1 = 6 gives rows 1, 3 and 5.
    const int64_t rows = first <= y1 ? (y1 - first) / 2 + 1 : 0;
    static constexpr int kOffset[4] = {-3, -1, 1, 3};
    // The taps 1 and 3 rows to either side come from the kept field, and the weights add up to 1.
    static constexpr float kWeight[4] = {-0.1f, 0.6f, 0.6f, -0.1f};
    Status s = parallel_for(run, rows, detail::kRowGrain, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p) {
            const float* in = src.plane(p).data();
            float* o = out.plane(p).data();
            for (int64_t k = b; k < e; ++k) {
                const int y = first + 2 * int(k);
                for (int x = x0; x <= x1; ++x) {
                    float sum = 0, weight = 0;
                    for (int t = 0; t < 4; ++t) {
                        const int yy = y + kOffset[t];
                        // Taps outside the image or with undefined values are dropped, and the sum
                        // is later divided by the weights that remain, which renormalises the
                        // kernel.
                        if (yy < 0 || yy >= h) continue;
                        const float v = in[size_t(yy) * size_t(w) + size_t(x)];
                        if (!is_defined(v)) continue;
                        sum += kWeight[t] * v;
                        weight += kWeight[t];
                    }
                    // If field 2 is kept, row 0 has only the taps at +1 and +3, weight 0.5, giving
                    // (0.6 * r1 - 0.1 * r3) / 0.5; if only negative taps remain, the weight is at
                    // most 0 and the pixel keeps its source value.
                    if (weight > 0.1f) o[size_t(y) * size_t(w) + size_t(x)] = sum / weight;
                }
            }
        }
    });
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

Status field_half_height(const Image& src, Image& dst, int field, const Run& run) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    if (field != 1 && field != 2) return {Error::bad_parameter, "the field is 1 or 2"};
    // Integer halving drops the last row of an odd height: with 5 rows, field 1 takes rows 0 and 2
    // and field 2 takes rows 1 and 3; source row 2 * y + field - 1 stays below 2 * h.
    const int w = src.width, h = src.height / 2;
    if (Status s = detail::check_image_size(w, h); !s) return s;
    Image out = detail::image_like(src, w, h);
    Status s = parallel_for(run, h, detail::kRowGrain * 4, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = b; y < e; ++y)
                std::copy_n(src.plane(p).data() + size_t(2 * y + field - 1) * size_t(w), w,
                            out.plane(p).data() + size_t(y) * size_t(w));
    });
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

}  // namespace kv
