// Sub-pixel shift, mirror, flip, quarter turn and border.

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "process/geometry/geometry.h"
#include "process/geometry/image_shape.h"

namespace kv {
namespace {

// The status every entry point returns when the run is already cancelled on entry, before any
// pixel is touched.
Status cancelled() {
    return {Error::cancelled, "cancelled"};
}

// Planes are numbered from 1, so bit p selects plane p and bit 0 is never read by the loop in
// shift_image; for example, mask 6 (binary 110) selects planes 1 and 2.
bool in_mask(int mask, int plane) {
    return (mask >> plane) & 1;
}

// A region clamped into the image (callers may hand in anything).
WorkRegion clamped(const WorkRegion& r, const Image& im) {
    // Bounds are inclusive. Each upper bound is clamped from its own lower bound, so the result is
    // never inverted. For example, x0 = -5, x1 = -2 on a 100-wide image becomes x0 = 0, x1 = 0, a
    // single column.
    WorkRegion c = r;
    c.x0 = std::clamp(c.x0, 0, im.width - 1);
    c.x1 = std::clamp(c.x1, c.x0, im.width - 1);
    c.y0 = std::clamp(c.y0, 0, im.height - 1);
    c.y1 = std::clamp(c.y1, c.y0, im.height - 1);
    return c;
}

// Output n of a line of `length` takes the source at n - d; outside (-1, length) it has
// no source.
LineResampler shift_pass(int length, double d, Interpolation method) {
    // Both lengths are equal, so the line keeps its size. For d = 2.5 and length 10, output 1 maps
    // to -1.5 and has no source, while output 2 maps to -0.5 and still has one. A positive d moves
    // content towards larger indices.
    return LineResampler::sampling(
        length, length, method, [d](int n) { return n - d; },
        [d, length](int n) { return n - d > -1 && n - d < length; });
}

}  // namespace

// Shifts the planes picked by planes_mask by (dx, dy) pixels with params.method. Only pixels
// inside the clamped region are rewritten.
Status shift_image(const Image& src, Image& dst, const ShiftParams& params,
                   const WorkRegion& region, const Run& run) {
    if (run.cancelled()) return cancelled();
    // Refused shifts return before dst is assigned, so dst is unchanged on this error.
    if (!std::isfinite(params.dx) || !std::isfinite(params.dy) || std::fabs(params.dx) > 1e9 ||
        std::fabs(params.dy) > 1e9)
        return {Error::bad_parameter, "the shift must be a finite number of pixels"};
    const WorkRegion r = clamped(region, src);
    const int w = src.width;
    // Pixels outside the region and planes not shifted stay; dst's planes are reused.
    Image temp;
    // When dst is src, the passes would read pixels they had already overwritten, so the result is
    // built in temp and moved into dst only after every plane succeeds.
    Image& out = &dst == &src ? temp : dst;
    out = src;
    // The tap tables depend only on line length, shift and method, so they are built once and
    // shared by every plane and every task.
    const LineResampler row_taps = shift_pass(w, params.dx, params.method);
    const LineResampler column_taps = shift_pass(src.height, params.dy, params.method);
    for (int p = 1; p <= src.plane_count; ++p) {
        if (!in_mask(params.planes_mask, p)) continue;
        const float* in = src.plane(p).data();
        float* o = out.plane(p).data();
        Status s;
        // The column pass is needed as soon as dy is nonzero. With dx at 0 the row stage is a
        // plain copy, so each pixel is resampled along one axis only.
        if (params.dy != 0) {
            // Rows through the row pass into a small buffer, then the column pass.
            SeparablePass pass;
            // The row stage covers the whole source height and full row width, because column taps
            // can reach rows and the pass works on rows outside the region; the begin and end
            // fields limit what is written.
            pass.source_height = src.height;
            pass.mid_width = w;
            if (params.dx != 0)
                pass.row_pass = [&](int y, float* mid) {
                    row_taps.apply_line(in + size_t(y) * size_t(w), 1, mid);
                };
            else
                pass.row_pass = [&](int y, float* mid) {
                    std::copy_n(in + size_t(y) * size_t(w), w, mid);
                };
            pass.columns = &column_taps;
            pass.y_begin = r.y0;
            // Region bounds are inclusive and the pass's ends exclusive, hence the + 1.
            pass.y_end = r.y1 + 1;
            pass.x_begin = r.x0;
            pass.x_end = r.x1 + 1;
            pass.output_row = [&](int y) { return o + size_t(y) * size_t(w); };
            s = run_separable(pass, run);
        } else if (params.dx != 0) {
            s = parallel_for(
                run, r.y1 - r.y0 + 1, detail::kRowGrain * 4, [&](int64_t b, int64_t e) {
                    std::vector<float> line(static_cast<size_t>(w));
                    for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
                        row_taps.apply_line(in + size_t(y) * size_t(w), 1, line.data());
                        std::copy(line.begin() + r.x0, line.begin() + r.x1 + 1,
                                  o + size_t(y) * size_t(w) + r.x0);
                    }
                });
        }
        // A failed or cancelled plane returns at once. dst keeps earlier planes' writes when it is
        // out, and is untouched when work went to temp.
        if (!s) return s;
    }
    if (&out == &temp) dst = std::move(temp);
    return Status::success();
}

// Reverses columns x0..x1 of every row in the region: output x takes source x0 + x1 - x, so region
// 2..5 swaps 2 with 5 and 3 with 4. Everything else is copied from src.
Status mirror_image(const Image& src, Image& dst, const WorkRegion& region, const Run& run) {
    if (run.cancelled()) return cancelled();
    const WorkRegion r = clamped(region, src);
    // out is a separate copy, so mirrored reads always see unmoved source values, and dst may be
    // src. dst is replaced only after success, so it is unchanged on failure.
    Image out = src;
    Status s = parallel_for(run, r.y1 - r.y0 + 1, detail::kRowGrain * 4, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
                const float* in = src.plane(p).data() + size_t(y) * size_t(src.width);
                float* o = out.plane(p).data() + size_t(y) * size_t(src.width);
                for (int x = r.x0; x <= r.x1; ++x) o[x] = in[r.x0 + r.x1 - x];
            }
    });
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

// Reverses the order of rows y0..y1 within columns x0..x1: output row y takes source row y0 + y1 -
// y, so rows 10..13 come out as 13, 12, 11, 10. out is a copy, so dst may be src.
Status flip_image(const Image& src, Image& dst, const WorkRegion& region, const Run& run) {
    if (run.cancelled()) return cancelled();
    const WorkRegion r = clamped(region, src);
    Image out = src;
    Status s = parallel_for(run, r.y1 - r.y0 + 1, detail::kRowGrain * 4, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
                const int64_t from = r.y0 + r.y1 - y;
                std::copy_n(src.plane(p).data() + size_t(from) * size_t(src.width) + r.x0,
                            r.x1 - r.x0 + 1,
                            out.plane(p).data() + size_t(y) * size_t(src.width) + r.x0);
            }
    });
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

// Turns the image a quarter clockwise (y pointing down). Source (x, y) lands at output column h -
// 1 - y, row x; in a 4-wide, 3-high source, (0, 0) goes to (2, 0), the top-right corner of the
// 3-wide, 4-high result.
Status quarter_turn(const Image& src, Image& dst, const Run& run) {
    if (run.cancelled()) return cancelled();
    const int w = src.width, h = src.height;  // the result is h wide and w high
    Image out = detail::image_like(src, h, w);
    // Output row y is source column y read from the bottom up; blocks of output rows
    // keep the reads within a few cache lines of each source row.
    Status s = parallel_for(run, w, 32, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p) {
            const float* in = src.plane(p).data();
            float* o = out.plane(p).data();
            for (int sy = 0; sy < h; ++sy) {
                const float* row = in + size_t(sy) * size_t(w);
                const int ox = h - 1 - sy;
                // Output row sx has pitch h.
                for (int64_t sx = b; sx < e; ++sx) o[size_t(sx) * size_t(h) + ox] = row[sx];
            }
        }
    });
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

// Surrounds the image with params.value. The result is left + width + right wide and top + height
// + bottom high, and source (x, y) lands at (x + left, y + top).
Status add_border(const Image& src, Image& dst, const BorderParams& params, const Run& run) {
    if (run.cancelled()) return cancelled();
    for (int v : {params.top, params.bottom, params.left, params.right})
        if (v < 0 || v > 14999)
            return {Error::bad_parameter, "border widths must be whole numbers from 0 to 14999"};
    if (!std::isfinite(params.value))
        return {Error::bad_parameter, "the border value must be a number"};
    // The widths are all non-negative by now, so a zero sum means no border and dst simply
    // receives a copy.
    if (params.top + params.bottom + params.left + params.right == 0) {
        dst = src;
        return Status::success();
    }
    // Sums are taken in 64 bits so that up to 29998 added pixels cannot overflow int before
    // check_image_size judges them, and only then are they narrowed.
    const int64_t w = int64_t(src.width) + params.left + params.right;
    const int64_t h = int64_t(src.height) + params.top + params.bottom;
    if (Status s = detail::check_image_size(w, h); !s) return s;
    Image out = detail::image_like(src, int(w), int(h));
    // Tasks cover every output row, including the top and bottom border rows.
    Status s = parallel_for(run, h, detail::kRowGrain * 4, [&](int64_t b, int64_t e) {
        for (int p = 1; p <= src.plane_count; ++p)
            for (int64_t y = b; y < e; ++y) {
                float* o = out.plane(p).data() + size_t(y) * size_t(w);
                const int64_t sy = y - params.top;
                if (sy < 0 || sy >= src.height) {
                    std::fill_n(o, w, params.value);
                    continue;
                }
                // Each source row is laid out as left fill, row, right fill; with left 2, width 3
                // and right 1, o[0..1] and o[5] get the value and o[2..4] the row.
                std::fill_n(o, params.left, params.value);
                std::copy_n(src.plane(p).data() + size_t(sy) * size_t(src.width), src.width,
                            o + params.left);
                std::fill_n(o + params.left + src.width, params.right, params.value);
            }
    });
    if (!s) return s;
    dst = std::move(out);
    return Status::success();
}

}  // namespace kv
