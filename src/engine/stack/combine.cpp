// Combining an aligned image into a reference, resampling onto a frame, product and mask.

#include "stack/combine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "stack/finite.h"
#include "core/simd.h"
#include "process/geometry/geometry.h"
#include "process/geometry/image_shape.h"
#include "view/histogram.h"

namespace kv {
namespace {

// Each parallel_for below hands out blocks of this many rows (multiply and mask use four times as
// many), and a block writes only its own rows, so no two tasks touch the same result row.
constexpr int64_t kRows = 8;  // rows per block; block bounds never depend on the threads

using detail::cancelled;
using detail::stored;

// A NaN fails isfinite and so the whole test. Offsets must stay below 1e9 and the rotation-scale
// terms below 1e6, so a position such as c·x with x near 2^31 stays near 2e15, far inside the
// double range.
bool finite(const AlignmentTransform& t) {
    return std::isfinite(t.c) && std::isfinite(t.sn) && std::isfinite(t.ox) &&
           std::isfinite(t.oy) && std::fabs(t.ox) < 1e9 && std::fabs(t.oy) < 1e9 &&
           std::fabs(t.c) < 1e6 && std::fabs(t.sn) < 1e6;
}

// Source positions (ox + c x - sn y, oy + sn x + c y) of one result row; positions
// outside [0, width - 0.9) x [0, height - 0.9) become -2.
KV_SIMD_CLONES void map_positions(int count, int y, double ox, double oy, double c, double sn,
                                  int width, int height, double* xs, double* ys) {
    // The row's start position at x = 0; each step in x then adds (c, sn). With c = 1, sn = 0, ox
    // = 2.5 and y = 3 this gives u0 = 2.5 and v0 = oy + 3.
    const double u0 = ox - sn * y, v0 = oy + c * y;
    // With width 100 the right limit is 99.1: u = 99.05 lies inside, u = 99.1 does not.
    const double right = width - 0.9, bottom = height - 0.9;
    for (int x = 0; x < count; ++x) {
        const double u = u0 + c * x, v = v0 + sn * x;
        // The bitwise & evaluates all four comparisons without branching, which keeps the loop
        // vectorisable.
        const bool inside = (u >= 0) & (v >= 0) & (u < right) & (v < bottom);
        xs[x] = inside ? u : -2;
        ys[x] = inside ? v : -2;
    }
}

// Where the pixels of a result row come from in the other image.
struct SourceMap {
    AlignmentTransform t;
    double offset_x = 0, offset_y = 0;
    const LocalCorrection* local = nullptr;
    int width = 0, height = 0;  // of the other image
    bool integral = false;      // a whole-pixel translation: pixels are copied
    // The whole-pixel shift, set only when integral is true; otherwise it stays 0 and copied() is
    // not used.
    int shift_x = 0, shift_y = 0;

    // A local correction counts only when it is non-empty. Integral needs an unrotated, unscaled
    // transform, no local grid and a whole total shift: t.ox = 2.5 with ox = 0.5 gives sx = 3 and
    // shift_x = 3, while t.ox = 3 with ox = 0.5 gives 3.5 and is interpolated.
    SourceMap(const AlignmentTransform& transform, double ox, double oy,
              const LocalCorrection* correction, const Image& other)
        : t(transform), offset_x(ox), offset_y(oy), width(other.width), height(other.height) {
        if (correction && !correction->empty()) local = correction;
        // The same transform-plus-offset sum that row() uses, so the copy path and the sampled
        // path read the same source pixel.
        const double sx = t.ox + ox, sy = t.oy + oy;
        integral = t.c == 1 && t.sn == 0 && !local && sx == std::floor(sx) &&
                   sy == std::floor(sy);
        if (integral) {
            shift_x = int(sx);
            shift_y = int(sy);
        }
    }

    // Source positions of row y; positions without a source become -2, which every
    // sampler reads as outside.
    void row(int y, int count, double* xs, double* ys) const {
        const double ox = t.ox + offset_x, oy = t.oy + offset_y;
        // Without a local grid the row goes through the vectorised map_positions.
        if (!local) return map_positions(count, y, ox, oy, t.c, t.sn, width, height, xs, ys);
        for (int x = 0; x < count; ++x) {
            double cx, cy;
            // The correction is looked up at the result pixel and added after the affine map. For
            // example, cx = 0.3 moves u from 12.0 to 12.3 before the bounds test.
            local->at(x, y, cx, cy);
            const double u = ox + t.c * x - t.sn * y + cx, v = oy + t.sn * x + t.c * y + cy;
            // The same bounds as map_positions, written with short-circuit tests because this
            // per-pixel path with grid lookups is not vectorised.
            const bool inside = u >= 0 && v >= 0 && u < width - 0.9 && v < height - 0.9;
            xs[x] = inside ? u : -2;
            ys[x] = inside ? v : -2;
        }
    }

    // The other image's pixel a whole-pixel translation reads for (x, y); -1 outside.
    int64_t copied(int x, int y) const {
        // 64-bit sums, so a large shift cannot overflow int. With shift_x = 3 and width 100, x =
        // 97 gives u = 100, which is outside and returns -1.
        const int64_t u = int64_t(x) + shift_x, v = int64_t(y) + shift_y;
        if (u < 0 || v < 0 || u >= width || v >= height) return -1;
        return v * width + u;
    }
};

// The other image's values along one result row, every plane of the other image, into
// `row` (an image one row high with the other's plane count).
void aligned_row(const Image& other, const SourceMap& map, Interpolation method, int y,
                 Image& row, std::vector<double>& xs, std::vector<double>& ys) {
    // The row buffer is as wide as the result, so n source positions are produced per row.
    const int n = row.width;
    // A whole-pixel shift copies each plane's floats unchanged, with no sampler and no
    // interpolation.
    if (map.integral) {
        for (int q = 1; q <= other.plane_count; ++q) {
            const float* in = other.plane(q).data();
            float* out = row.plane(q).data();
            for (int x = 0; x < n; ++x) {
                const int64_t at = map.copied(x, y);
                out[x] = at < 0 ? kTransparent : in[at];
            }
        }
        return;
    }
    // Positions first, then one sampling call fills every plane of `row` from index 0.
    map.row(y, n, xs.data(), ys.data());
    sample_mapped_row(other, row, method, xs.data(), ys.data(), 0, n);
}

// A sub-pixel translation without corrections: separable, a row pass and a column pass
// with taps built once per column and per row, which costs far less than sampling each
// pixel in two dimensions.
bool separable(const SourceMap& map) {
    // A whole-pixel translation is excluded because it is copied instead. Any local grid or
    // rotation needs the 2-D sampler.
    return !map.integral && !map.local && map.t.c == 1 && map.t.sn == 0;
}

// The other image's planes moved into `out` (width x height, the other's plane count) by
// a separable translation; positions without a source become transparent.
Status translate_into(const Image& other, const SourceMap& map, Interpolation method, Image& out,
                      const Run& run) {
    // The total shift, the same as in SourceMap; output column n reads source column n + dx.
    const double dx = map.t.ox + map.offset_x, dy = map.t.oy + map.offset_y;
    const int ow = other.width, oh = other.height;
    // The second lambda applies the same [0, ow - 0.9) rule as map_positions, so the separable
    // path and the general path share one edge rule.
    const LineResampler row_taps = LineResampler::sampling(
        ow, out.width, method, [dx](int n) { return n + dx; },
        [dx, ow](int n) { return n + dx >= 0 && n + dx < ow - 0.9; });
    const LineResampler column_taps = LineResampler::sampling(
        oh, out.height, method, [dy](int n) { return n + dy; },
        [dy, oh](int n) { return n + dy >= 0 && n + dy < oh - 0.9; });
    // Each plane is run through run_separable on its own. A failing status, such as a cancel,
    // returns at once and leaves the later planes of `out` unwritten.
    for (int q = 1; q <= other.plane_count; ++q) {
        const float* in = other.plane(q).data();
        float* o = out.plane(q).data();
        SeparablePass pass;
        pass.source_height = oh;
        pass.mid_width = out.width;
        // The row pass filters source row y horizontally into one intermediate row of out.width
        // values; the column taps then combine those rows vertically.
        pass.row_pass = [&](int y, float* mid) {
            row_taps.apply_line(in + size_t(y) * size_t(ow), 1, mid);
        };
        pass.columns = &column_taps;
        // The whole output rectangle is produced.
        pass.y_begin = 0;
        pass.y_end = out.height;
        pass.x_begin = 0;
        pass.x_end = out.width;
        pass.output_row = [&](int y) { return o + size_t(y) * size_t(out.width); };
        if (Status s = run_separable(pass, run); !s) return s;
    }
    return Status::success();
}

// A one-row image with the other's plane count. Each parallel block builds its own, so threads
// never share a buffer.
Image row_buffer(const Image& other, int width) {
    Image row;
    row.width = width;
    row.height = 1;
    row.allocate(other.plane_count);
    return row;
}

// Whether any of the values is transparent; in chunks, so that the common answer "no"
// runs in vector registers and a "yes" stops early.
KV_SIMD_CLONES bool any_transparent(const float* v, size_t n) {
    // The chunk length sets how soon a "yes" ends the scan; it does not change the answer.
    constexpr size_t kChunk = 4096;
    for (size_t b = 0; b < n; b += kChunk) {
        const size_t e = std::min(n, b + kChunk);
        bool any = false;
        // !(v > limit) is also true for NaN, so a NaN counts as transparent. The inner loop has no
        // early exit, which keeps it vectorisable.
        for (size_t i = b; i < e; ++i) any |= !(v[i] > kTransparentLimit);
        if (any) return true;
    }
    return false;
}

// The value below which 30 % of the plane's defined values lie.
float background_level(const Image& im, int plane, const Run& run) {
    // The region spans the whole image, and the first member of the returned pair is taken as the
    // level.
    return value_at_percent(im, plane, PixelRegion{0, 0, im.width - 1, im.height - 1}, 30, 30,
                            run)
        .first;
}

// One row of a combination; r holds the reference and receives the result. Branch-free
// per type, so that the compiler can run a row in vector registers.
template <CombineType type>
[[gnu::always_inline]] inline void combine_row_of(float* r, const float* a, int n, float h,
                                                  float l) {
    for (int x = 0; x < n; ++x) {
        const float rv = r[x], av = a[x];
        const bool rd = rv > kTransparentLimit, ad = av > kTransparentLimit;
        float out;
        if constexpr (type == CombineType::add || type == CombineType::subtract) {
            // A reference without data takes the level h; an other value without data takes l. For
            // add with r transparent, a = 5 and h = 0.1 the result is 5.1; with both missing it is
            // transparent.
            const float left = rd ? rv : h;
            const float right = ad ? av : l;
            const float v = type == CombineType::add ? left + right : left - right;
            // Not finite (an infinite operand or an overflow): no data.
            out = (rd || ad) && std::fabs(v) <= 3.0e38f ? v : kTransparent;
        } else if constexpr (type == CombineType::minimum) {
            // A defined a wins when the reference is transparent or larger. With r = 4 and a = 3
            // the result is 3; a transparent a leaves r unchanged.
            out = ad && (!rd || av < rv) ? av : rv;
        } else {
            // A transparent r lies at or below the limit, so any defined a is greater and replaces
            // it. A transparent a is never greater than a defined r.
            out = ad && av > rv ? av : rv;
        }
        r[x] = out;
    }
}

KV_SIMD_CLONES void add_row(float* r, const float* a, int n, float h, float l) {
    combine_row_of<CombineType::add>(r, a, n, h, l);
}
KV_SIMD_CLONES void subtract_row(float* r, const float* a, int n, float h, float l) {
    combine_row_of<CombineType::subtract>(r, a, n, h, l);
}
KV_SIMD_CLONES void minimum_row(float* r, const float* a, int n, float h, float l) {
    combine_row_of<CombineType::minimum>(r, a, n, h, l);
}
KV_SIMD_CLONES void maximum_row(float* r, const float* a, int n, float h, float l) {
    combine_row_of<CombineType::maximum>(r, a, n, h, l);
}

// The type is chosen once per row, not per pixel, so each case runs its own vectorised loop.
void combine_row(CombineType type, float* r, const float* a, int n, float h, float l) {
    switch (type) {
        case CombineType::add: return add_row(r, a, n, h, l);
        case CombineType::subtract: return subtract_row(r, a, n, h, l);
        case CombineType::minimum: return minimum_row(r, a, n, h, l);
        case CombineType::maximum: return maximum_row(r, a, n, h, l);
    }
}

// Only emptiness is checked here; equal sizes are not required.
Status check_operands(const Image& result, const Image& other) {
    if (result.width < 1 || result.height < 1 || other.width < 1 || other.height < 1 ||
        result.plane_count < 1 || other.plane_count < 1)
        return {Error::bad_parameter, "both images must hold pixels"};
    return Status::success();
}

// Normalised add: every pixel keeps the mean of the frames that covered it, times the
// frame count, with the interpolation weights as partial coverage.
Status normalised_add(Image& result, const Image& other, const CombineParams& params,
                      const SourceMap& map, const Run& run) {
    // Dereferenced without a test, because combine_shifted calls this only when params.coverage is
    // set.
    Coverage& cov = *params.coverage;
    if (cov.weight.width != result.width || cov.weight.height != result.height ||
        cov.weight.plane_count != result.plane_count || cov.frames < 1)
        return {Error::bad_parameter, "the coverage does not belong to this result"};
    // n counts the frames so far and m the count after this one. A stored r is the mean times n,
    // so r / n is the mean.
    const double n = cov.frames, m = n + 1;
    const int w = result.width;
    Status s = parallel_for(run, result.height, kRows, [&](int64_t b, int64_t e) {
        std::vector<double> xs(static_cast<size_t>(w)), ys(xs.size());
        for (int64_t y = b; y < e; ++y) {
            if (!map.integral) map.row(int(y), w, xs.data(), ys.data());
            for (int x = 0; x < w; ++x) {
                Taps2D taps;
                const bool inside = map.integral ? map.copied(x, int(y)) >= 0 : xs[x] >= 0;
                // The taps depend only on the position, so they are built once per pixel and
                // shared by every plane.
                if (inside && !map.integral)
                    taps_2d(other.width, other.height, params.method, xs[x], ys[x], taps);
                for (int p = 1; p <= result.plane_count; ++p) {
                    // A monochrome other image feeds every result plane from its plane 1.
                    const Plane& op = other.plane(other.plane_count == 1 ? 1 : p);
                    double S = 0, W = 0;
                    bool valid = false;
                    // A copied pixel counts as full coverage, weight 1.
                    if (inside && map.integral) {
                        const float v = op[size_t(map.copied(x, int(y)))];
                        valid = is_defined(v);
                        S = v;
                        W = 1;
                    } else if (inside) {
                        const WeightedSample ws =
                            apply_taps_2d(PlaneRef{op.data(), other.width, other.height}, taps);
                        valid = is_defined(ws.value);
                        // S holds value × weight, so S / W gives the sampled value back.
                        S = double(ws.value) * ws.weight;
                        W = ws.weight;
                    }
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    float& r = result.plane(p)[i];
                    float& c = cov.weight.plane(p)[i];
                    const bool rv = is_defined(r);
                    if (valid) {
                        // The new mean is the weighted sum of the old mean (r / n × c) and the new
                        // sample, divided by the total weight, then scaled to m frames. For
                        // example, n = 1, r = 10, c = 1, S = 20, W = 1 gives (20 + 10) × 2 / 2 =
                        // 30, a mean of 15 over 2 frames.
                        r = rv && c != 0 ? stored((S + r * double(c) / n) * m / (W + c))
                                         : stored(S / W * m);
                        // The weight accumulates, or starts at W where the reference had no data.
                        c = rv ? float(c + W) : float(W);
                    } else if (rv) {
                        // Without a new sample the mean stays and only the frame scale changes: r
                        // = 30 at n = 2 becomes 45 at m = 3, a mean of 15 both times.
                        r = stored(r * m / n);
                    }
                }
            }
        }
    });
    if (!s) return s;
    // The count rises only after every row succeeded. After a cancel the frames stay unchanged,
    // although some pixels were already updated.
    ++cov.frames;
    return Status::success();
}

}  // namespace

const char* combine_word(CombineType type) {
    switch (type) {
        case CombineType::subtract: return "Sub";
        case CombineType::add: return "Add";
        case CombineType::minimum: return "Min";
        case CombineType::maximum: return "Max";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

void LocalCorrection::at(double x, double y, double& cx, double& cy) const {
    cx = cy = 0;
    // An empty grid, or vectors shorter than columns × rows, gives a zero correction rather than
    // an out-of-range read.
    if (empty() || dx.size() < size_t(columns) * size_t(rows) ||
        dy.size() < size_t(columns) * size_t(rows))
        return;
    // Grid coordinates, one node per 4 pixels. x = 10 gives gx = 2.5, so i0 = 2, i1 = 3 and fx =
    // 0.5.
    const double gx = std::clamp(x / 4, 0.0, double(columns - 1));
    const double gy = std::clamp(y / 4, 0.0, double(rows - 1));
    // The min keeps i0 in range when gx equals columns - 1 exactly.
    const int i0 = std::min(int(gx), columns - 1), j0 = std::min(int(gy), rows - 1);
    // At the last node i1 equals i0, so the value holds beyond it.
    const int i1 = std::min(i0 + 1, columns - 1), j1 = std::min(j0 + 1, rows - 1);
    const double fx = gx - i0, fy = gy - j0;
    auto lerp = [&](const std::vector<float>& g) {
        auto at = [&](int i, int j) { return double(g[size_t(j) * size_t(columns) + size_t(i)]); };
        const double top = at(i0, j0) * (1 - fx) + at(i1, j0) * fx;
        const double bottom = at(i0, j1) * (1 - fx) + at(i1, j1) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    cx = lerp(dx);
    cy = lerp(dy);
}

// The weights take the reference's size and plane count. The frame count of 1 stands for the
// reference itself.
Coverage start_coverage(const Image& reference) {
    Coverage c;
    c.weight = detail::image_like(reference, reference.width, reference.height);
    for (int p = 1; p <= reference.plane_count; ++p) {
        const float* in = reference.plane(p).data();
        float* out = c.weight.plane(p).data();
        for (size_t i = 0; i < reference.pixel_count(); ++i) out[i] = is_defined(in[i]) ? 1 : 0;
    }
    c.frames = 1;
    return c;
}

// The order matters: cancel, operands and transform are checked first. The coverage branch is
// taken before any histogram work, because a normalised add uses no background levels.
Status combine_shifted(Image& result, const Image& other, const CombineParams& params,
                       const Run& run) {
    if (run.cancelled()) return cancelled();
    if (Status s = check_operands(result, other); !s) return s;
    if (!finite(params.transform) || !std::isfinite(params.offset_x) ||
        !std::isfinite(params.offset_y))
        return {Error::bad_parameter, "the alignment is not a finite transform"};
    const SourceMap map(params.transform, params.offset_x, params.offset_y, params.local, other);
    if (params.coverage) {
        if (params.type != CombineType::add)
            return {Error::bad_parameter, "only an add keeps a coverage"};
        return normalised_add(result, other, params, map, run);
    }
    // Mono images give plane 1; otherwise p is capped at the other's plane count.
    auto other_plane = [&](int p) { return other.plane_count == 1 ? 1 : std::min(p, other.plane_count); };
    // Both levels stay 0 for minimum and maximum, which never read them.
    std::array<float, 3> h{}, l{};
    if (params.type == CombineType::add || params.type == CombineType::subtract)
        for (int p = 1; p <= result.plane_count; ++p) {
            // h serves only pixels the reference has no data for; a reference without
            // such pixels does not need it (and a histogram pass is saved per frame).
            if (any_transparent(result.plane(p).data(), result.pixel_count())) {
                h[size_t(p - 1)] = background_level(result, p, run);
                // The clamp also flips the sign of a small negative level: h = -0.05 becomes +0.1.
                if (std::fabs(h[size_t(p - 1)]) < 0.1f) h[size_t(p - 1)] = 0.1f;
            }
            l[size_t(p - 1)] = background_level(other, other_plane(p), run);
        }
    const int w = result.width;
    if (separable(map)) {
        // The separable path first moves the whole other image into a result-sized buffer, then
        // combines row blocks in parallel.
        Image aligned = detail::image_like(other, w, result.height);
        if (Status s = translate_into(other, map, params.method, aligned, run); !s) return s;
        return parallel_for(run, result.height, kRows, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y)
                for (int p = 1; p <= result.plane_count; ++p)
                    combine_row(params.type, result.plane(p).data() + size_t(y) * size_t(w),
                                aligned.plane(other_plane(p)).data() + size_t(y) * size_t(w), w,
                                h[size_t(p - 1)], l[size_t(p - 1)]);
        });
    }
    // The general path samples one row at a time into a per-block buffer, so it needs no full-size
    // copy of the other image.
    return parallel_for(run, result.height, kRows, [&](int64_t b, int64_t e) {
        Image row = row_buffer(other, w);
        std::vector<double> xs(static_cast<size_t>(w)), ys(xs.size());
        for (int64_t y = b; y < e; ++y) {
            aligned_row(other, map, params.method, int(y), row, xs, ys);
            for (int p = 1; p <= result.plane_count; ++p) {
                const float* a = row.plane(other_plane(p)).data();
                float* r = result.plane(p).data() + size_t(y) * size_t(w);
                combine_row(params.type, r, a, w, h[size_t(p - 1)], l[size_t(p - 1)]);
            }
        }
    });
}

Status resample_onto(const Image& source, Image& target, const AlignmentTransform& transform,
                     Interpolation method, const Run& run, const LocalCorrection* local,
                     double offset_x, double offset_y) {
    if (run.cancelled()) return cancelled();
    if (Status s = check_operands(target, source); !s) return s;
    if (!finite(transform) || !std::isfinite(offset_x) || !std::isfinite(offset_y))
        return {Error::bad_parameter, "the alignment is not a finite transform"};
    const SourceMap map(transform, offset_x, offset_y, local, source);
    // The output is built apart and `target` is replaced only on success, so a cancel or an error
    // leaves `target` as it was.
    Image out = detail::image_like(source, target.width, target.height);
    const int w = out.width;
    if (separable(map)) {
        if (Status s = translate_into(source, map, method, out, run); !s) return s;
        target = std::move(out);
        return Status::success();
    }
    Status s = parallel_for(run, out.height, kRows, [&](int64_t b, int64_t e) {
        std::vector<double> xs(static_cast<size_t>(w)), ys(xs.size());
        for (int64_t y = b; y < e; ++y) {
            // Copy path, per row and per source plane; positions outside the source become
            // transparent.
            if (map.integral) {
                for (int p = 1; p <= source.plane_count; ++p) {
                    const float* in = source.plane(p).data();
                    float* o = out.plane(p).data() + size_t(y) * size_t(w);
                    for (int x = 0; x < w; ++x) {
                        const int64_t at = map.copied(x, int(y));
                        o[x] = at < 0 ? kTransparent : in[at];
                    }
                }
                continue;
            }
            map.row(int(y), w, xs.data(), ys.data());
            // The sampler writes at index y × w of `out`, which is row y.
            sample_mapped_row(source, out, method, xs.data(), ys.data(),
                              size_t(y) * size_t(w), w);
        }
    });
    if (!s) return s;
    target = std::move(out);
    return Status::success();
}

Result<MultiplyReport> multiply_images(Image& result, const Image& second, bool scale_result,
                                       const Run& run) {
    if (run.cancelled()) return cancelled();
    if (Status s = check_operands(result, second); !s) return s;
    MultiplyReport report;
    // Only the overlap of the two images is multiplied. Strides below still use each image's own
    // width.
    const int w = std::min(result.width, second.width), h = std::min(result.height, second.height);
    auto second_plane = [&](int p) { return second.plane_count == 1 ? 1 : std::min(p, second.plane_count); };
    for (int p = 1; p <= result.plane_count; ++p) {
        double f = 1;
        if (scale_result) {
            struct Sum {
                double sum = 0;
                int64_t count = 0;
            };
            const float* b = second.plane(second_plane(p)).data();
            // Sum and count of the defined pixels of the chosen second plane, over row blocks of
            // kRows × 4.
            auto total = parallel_reduce(
                run, second.height, kRows * 4, Sum{},
                [&](int64_t y0, int64_t y1) {
                    Sum s;
                    for (size_t i = size_t(y0) * size_t(second.width);
                         i < size_t(y1) * size_t(second.width); ++i)
                        if (is_defined(b[i])) {
                            s.sum += b[i];
                            ++s.count;
                        }
                    return s;
                },
                [](Sum a, const Sum& c) {
                    a.sum += c.sum;
                    a.count += c.count;
                    return a;
                });
            // A failed reduction, such as a cancel, ends the call. Planes already processed stay
            // multiplied.
            if (!total) return total.status();
            // An image without data has no mean: it counts as one below 0.1.
            if (total->count == 0) report.empty_plane = true;
            const double mean = total->count ? total->sum / double(total->count) : 0;
            // A mean of 4 gives f = 0.25; a mean of 0.05, or no data at all, gives f = 10.
            f = mean < 0.1 ? 10 : 1 / mean;
        }
        report.factor[size_t(p - 1)] = f;
        const float* b = second.plane(second_plane(p)).data();
        float* r = result.plane(p).data();
        Status s = parallel_for(run, h, kRows * 4, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y)
                for (int x = 0; x < w; ++x) {
                    float& rv = r[size_t(y) * size_t(result.width) + size_t(x)];
                    const float bv = b[size_t(y) * size_t(second.width) + size_t(x)];
                    // The product is formed in double before it is stored. Transparent pixels on
                    // either side leave r unchanged.
                    if (is_defined(rv) && is_defined(bv)) rv = stored(double(rv) * bv * f);
                }
        });
        if (!s) return s;
    }
    return report;
}

Status mask_image(Image& result, const Image& mask, const Run& run) {
    if (run.cancelled()) return cancelled();
    if (Status s = check_operands(result, mask); !s) return s;
    // The mask's value range over its defined values, all planes.
    float lo = 0, hi = 0;
    bool any = false;
    for (int q = 1; q <= mask.plane_count; ++q) {
        const float* m = mask.plane(q).data();
        for (size_t i = 0; i < mask.pixel_count(); ++i)
            if (is_defined(m[i]) && std::isfinite(m[i])) {
                lo = any ? std::min(lo, m[i]) : m[i];
                hi = any ? std::max(hi, m[i]) : m[i];
                any = true;
            }
    }
    // A mask without finite defined values leaves the result unchanged.
    if (!any) return Status::success();
    // The midpoint of the range: lo = 0 and hi = 1 give 0.5, and a mask value of exactly 0.5 keeps
    // its pixel. A constant mask gives threshold = lo, so no pixel is masked.
    const double threshold = lo + (double(hi) - lo) / 2;
    const int w = std::min(result.width, mask.width), h = std::min(result.height, mask.height);
    for (int p = 1; p <= result.plane_count; ++p) {
        // Same plane choice as elsewhere: plane 1 of a mono mask, otherwise p capped at the mask's
        // plane count.
        const float* m = mask.plane(mask.plane_count == 1 ? 1 : std::min(p, mask.plane_count)).data();
        float* r = result.plane(p).data();
        Status s = parallel_for(run, h, kRows * 4, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y)
                for (int x = 0; x < w; ++x)
                    if (m[size_t(y) * size_t(mask.width) + size_t(x)] > threshold)
                        r[size_t(y) * size_t(result.width) + size_t(x)] = kTransparent;
        });
        if (!s) return s;
    }
    return Status::success();
}

}  // namespace kv
