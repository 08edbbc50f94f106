// The mosaic of two images: a canvas that holds both, the second image levelled to the
// first where they overlap and blended there with weights that fade towards the edges.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "image/noise_estimate.h"
#include "image/statistics.h"
#include "process/geometry/image_shape.h"
#include "stack/combine.h"

namespace kv {
namespace {

constexpr int kMaxWeight = 100;  // distance in pixels beyond which every pixel weighs the same
constexpr int64_t kRowGrain = 16;
constexpr int kColumnGrain = 64;

// Transparent values, NaN and infinities are no data.
inline bool has_data(float v) {
    return v > kTransparentLimit && v <= std::numeric_limits<float>::max();
}

// City-block distance of every pixel of a w x h plane to the nearest pixel without data,
// capped at kMaxWeight; pixels without data get 0. With `edge_is_empty` the pixels beyond
// the plane count as without data, so the plane's outermost pixels get 1.
Status edge_distance(const float* plane, int w, int h, bool edge_is_empty,
                     std::vector<uint8_t>& out, const Run& run) {
    out.resize(size_t(w) * size_t(h));
    const int outside = edge_is_empty ? 0 : kMaxWeight;
    // The city-block distance is the least row distance plus column distance, so a pass
    // along every row (each row on its own) and then down and up every column gives it
    // exactly; rows and column strips are independent blocks.
    Status s = parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y) {
            const float* row = plane + size_t(y) * size_t(w);
            uint8_t* d = out.data() + size_t(y) * size_t(w);
            int dist = outside;
            for (int x = 0; x < w; ++x) {
                dist = has_data(row[x]) ? std::min(dist + 1, kMaxWeight) : 0;
                d[x] = uint8_t(dist);
            }
            dist = outside;
            for (int x = w - 1; x >= 0; --x) {
                dist = has_data(row[x]) ? std::min(dist + 1, kMaxWeight) : 0;
                d[x] = uint8_t(std::min<int>(d[x], dist));
            }
        }
    });
    if (!s.ok()) return s;
    return parallel_for(run, w, kColumnGrain, [&](int64_t b, int64_t e) {
        const int n = int(e - b);
        int prev[kColumnGrain];
        auto sweep = [&](int y) {
            uint8_t* d = out.data() + size_t(y) * size_t(w) + size_t(b);
            for (int k = 0; k < n; ++k) {
                const int v = std::min({int(d[k]), prev[k] + 1, kMaxWeight});
                d[k] = uint8_t(v);
                prev[k] = v;
            }
        };
        std::fill_n(prev, n, outside);
        for (int y = 0; y < h; ++y) sweep(y);
        std::fill_n(prev, n, outside);
        for (int y = h - 1; y >= 0; --y) sweep(y);
    });
}

// Where a first-image pixel lies in the second image.
struct Mapping {
    double c = 1, sn = 0, ox = 0, oy = 0;
    bool integral = false;  // a whole-pixel shift: pixels are read, not interpolated
    int64_t ix = 0, iy = 0;

    void at(double x, double y, double& u, double& v) const {
        u = ox + c * x - sn * y;
        v = oy + sn * x + c * y;
    }
    // The first-image position that lands on (u, v) of the second image; scale2 > 0.
    void inverse(double u, double v, double& x, double& y) const {
        const double s2 = c * c + sn * sn;
        x = (c * (u - ox) + sn * (v - oy)) / s2;
        y = (-sn * (u - ox) + c * (v - oy)) / s2;
    }
};

Result<Mapping> mapping_of(const AlignmentTransform& t) {
    Mapping m;
    if (t.count == 1) {
        m.ox = t.dx;
        m.oy = t.dy;
        m.integral = t.integral && std::floor(t.dx) == t.dx && std::floor(t.dy) == t.dy &&
                     std::fabs(t.dx) < 1e15 && std::fabs(t.dy) < 1e15;
    } else if (t.count >= 2) {
        m.c = t.c;
        m.sn = t.sn;
        m.ox = t.ox;
        m.oy = t.oy;
    } else {
        m.integral = true;
    }
    const double s2 = m.c * m.c + m.sn * m.sn;
    if (!std::isfinite(m.ox) || !std::isfinite(m.oy) || !std::isfinite(s2) || !(s2 > 0))
        return Status{Error::bad_parameter, "the mosaic's alignment is not a usable transform"};
    if (m.integral) {
        m.ix = int64_t(m.ox);
        m.iy = int64_t(m.oy);
    }
    return m;
}

// The canvas in first-image coordinates and the part of it the second image can reach.
struct Canvas {
    int64_t x0 = 0, y0 = 0;  // first-image position of canvas pixel (0, 0); never above 0
    int width = 0, height = 0;
    int box_x = 0, box_y = 0, box_w = 0, box_h = 0;  // canvas pixels the second may cover
};

Result<Canvas> plan_canvas(const Image& first, const Image& second, const Mapping& m) {
    const double w2 = second.width - 1.0, h2 = second.height - 1.0;
    double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
    double hi_x = -lo_x, hi_y = -lo_x;
    const std::array<std::array<double, 2>, 4> corners{{{0, 0}, {w2, 0}, {0, h2}, {w2, h2}}};
    for (const auto& [u, v] : corners) {
        double x = 0, y = 0;
        m.inverse(u, v, x, y);
        lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    }
    // Positions a hair beyond a whole pixel come from rounding, not from the marks.
    constexpr double kSlack = 1e-6;
    const double x0 = std::floor(std::min(0.0, lo_x) + kSlack);
    const double y0 = std::floor(std::min(0.0, lo_y) + kSlack);
    const double x1 = std::ceil(std::max(first.width - 1.0, hi_x) - kSlack);
    const double y1 = std::ceil(std::max(first.height - 1.0, hi_y) - kSlack);
    const double width = x1 - x0 + 1, height = y1 - y0 + 1;
    const double limit =
        4 * (double(first.width) * first.height + double(second.width) * second.height);
    // Marks far apart in scale or position ask for a canvas mostly empty and possibly
    // larger than memory: refused before anything is allocated.
    if (!(width * height <= limit))
        return Status{Error::bad_parameter,
                      "the mosaic canvas would exceed four times the two images' combined area (" +
                          std::to_string(int64_t(limit)) + " pixels); check the marks"};
    Status s = detail::check_image_size(int64_t(width), int64_t(height));
    if (!s.ok()) return s;
    Canvas c;
    c.x0 = int64_t(x0);
    c.y0 = int64_t(y0);
    c.width = int(width);
    c.height = int(height);
    // One pixel more on every side than the corners reach; every pixel is tested anyway.
    const int64_t bx0 = std::max<int64_t>(0, int64_t(std::floor(lo_x)) - c.x0 - 1);
    const int64_t by0 = std::max<int64_t>(0, int64_t(std::floor(lo_y)) - c.y0 - 1);
    const int64_t bx1 = std::min<int64_t>(c.width - 1, int64_t(std::ceil(hi_x)) - c.x0 + 1);
    const int64_t by1 = std::min<int64_t>(c.height - 1, int64_t(std::ceil(hi_y)) - c.y0 + 1);
    c.box_x = int(bx0);
    c.box_y = int(by0);
    c.box_w = int(std::max<int64_t>(0, bx1 - bx0 + 1));
    c.box_h = int(std::max<int64_t>(0, by1 - by0 + 1));
    return c;
}

// The first image's plane p in its place on the canvas, transparent around it.
Status place_first(const Image& first, int p, const Canvas& c, float* canvas, const Run& run) {
    const float* src = first.plane(p).data();
    const size_t fx = size_t(-c.x0);
    return parallel_for(run, c.height, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y) {
            float* row = canvas + size_t(y) * size_t(c.width);
            std::fill_n(row, c.width, kTransparent);
            const int64_t fy = y + c.y0;
            if (fy < 0 || fy >= first.height) continue;
            const float* in = src + size_t(fy) * size_t(first.width);
            for (int x = 0; x < first.width; ++x)
                row[fx + size_t(x)] = has_data(in[x]) ? in[x] : kTransparent;
        }
    });
}

// The second image's plane resampled onto the canvas box, with its weight at the
// nearest second-image pixel.
struct Moved {
    std::vector<float> value;
    std::vector<uint8_t> weight;
};

Status move_second(const Image& second, int sp, const std::vector<uint8_t>& second_weight,
                   const Mapping& m, Interpolation method, const Canvas& c, Moved& out,
                   const Run& run) {
    const size_t n = size_t(c.box_w) * size_t(c.box_h);
    out.value.resize(n);
    out.weight.resize(n);
    const PlaneRef src{second.plane(sp).data(), second.width, second.height};
    const double u_end = second.width - 0.9, v_end = second.height - 0.9;
    return parallel_for(run, c.box_h, kRowGrain, [&](int64_t b, int64_t e) {
        Taps2D taps;
        for (int64_t j = b; j < e; ++j) {
            const int64_t y = c.box_y + j + c.y0;
            float* value = out.value.data() + size_t(j) * size_t(c.box_w);
            uint8_t* weight = out.weight.data() + size_t(j) * size_t(c.box_w);
            for (int i = 0; i < c.box_w; ++i) {
                const int64_t x = c.box_x + i + c.x0;
                float q = kTransparent;
                uint8_t w = 0;
                if (m.integral) {
                    const int64_t u = x + m.ix, v = y + m.iy;
                    if (u >= 0 && v >= 0 && u < second.width && v < second.height) {
                        const size_t k = size_t(v) * size_t(second.width) + size_t(u);
                        q = src.data[k];
                        w = second_weight[k];
                    }
                } else {
                    double u = 0, v = 0;
                    m.at(double(x), double(y), u, v);
                    if (u >= 0 && v >= 0 && u < u_end && v < v_end) {
                        taps_2d(second.width, second.height, method, u, v, taps);
                        q = apply_taps_2d(src, taps).value;
                        const int nu = std::min(int(std::nearbyint(u)), second.width - 1);
                        const int nv = std::min(int(std::nearbyint(v)), second.height - 1);
                        w = second_weight[size_t(nv) * size_t(second.width) + size_t(nu)];
                    }
                }
                value[i] = has_data(q) ? q : kTransparent;
                weight[i] = w;
            }
        }
    });
}

struct LevelSums {
    double canvas = 0, moved = 0;
    int64_t count = 0;
};

struct GainSums {
    double weighted = 0, weight = 0;
};

// Levels the moved plane to the canvas and blends it in; one plane of the mosaic.
Status blend_plane(float* canvas, const std::vector<uint8_t>& canvas_weight, const Moved& moved,
                   const Canvas& c, bool adjust_contrast, double noise_o, double noise_c,
                   const Run& run) {
    auto canvas_at = [&](int64_t j, int i) {
        return size_t(c.box_y + j) * size_t(c.width) + size_t(c.box_x + i);
    };
    auto moved_at = [&](int64_t j, int i) { return size_t(j) * size_t(c.box_w) + size_t(i); };

    // Sums over the pixels where both the canvas and the moved plane have data, block by
    // block in block order.
    auto over_overlap = [&](auto init, auto add, auto merge) {
        using Sums = decltype(init);
        return parallel_reduce(
            run, c.box_h, kRowGrain, init,
            [&](int64_t b, int64_t e) {
                Sums s = init;
                for (int64_t j = b; j < e; ++j)
                    for (int i = 0; i < c.box_w; ++i) {
                        const float v = canvas[canvas_at(j, i)], q = moved.value[moved_at(j, i)];
                        if (has_data(v) && has_data(q)) add(s, v, q);
                    }
                return s;
            },
            merge);
    };

    auto levels = over_overlap(
        LevelSums{},
        [](LevelSums& s, float v, float q) {
            s.canvas += v;
            s.moved += q;
            ++s.count;
        },
        [](LevelSums a, const LevelSums& b) {
            a.canvas += b.canvas, a.moved += b.moved, a.count += b.count;
            return a;
        });
    if (!levels) return levels.status();
    // Without an overlap there is nothing to level against: the second keeps its values.
    const double mean_c = levels->count ? levels->canvas / double(levels->count) : 0;
    const double mean_o = levels->count ? levels->moved / double(levels->count) : 0;

    double gain = 1;
    if (adjust_contrast && levels->count) {
        auto sums = over_overlap(
            GainSums{},
            [&](GainSums& s, float v, float q) {
                const double dc = v - mean_c, d_o = q - mean_o;
                if (!(std::fabs(d_o) > 2 * noise_o && std::fabs(dc) > 2 * noise_c)) return;
                const double a = std::fabs(d_o + dc);
                s.weighted += dc / d_o * a;
                s.weight += a;
            },
            [](GainSums a, const GainSums& b) {
                a.weighted += b.weighted, a.weight += b.weight;
                return a;
            });
        if (!sums) return sums.status();
        // Flat overlaps (every |d_o + d_c| zero, or no pixel above the noise) carry no
        // contrast to fit: the gain stays 1 instead of 0 / 0.
        if (sums->weight > 0) gain = sums->weighted / sums->weight;
        if (!std::isfinite(gain)) gain = 1;
    }

    return parallel_for(run, c.box_h, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t j = b; j < e; ++j)
            for (int i = 0; i < c.box_w; ++i) {
                const size_t k = moved_at(j, i);
                const float q = moved.value[k];
                if (!has_data(q)) continue;
                const size_t at = canvas_at(j, i);
                const double levelled = (q - mean_o) * gain + mean_c;
                double r = levelled;
                const float v = canvas[at];
                if (has_data(v)) {
                    const double wo = moved.weight[k], wc = canvas_weight[at];
                    if (wo + wc > 0) r = (wo * levelled + wc * v) / (wo + wc);
                }
                const float out = float(r);
                canvas[at] = std::isfinite(out) ? out : kTransparent;
            }
    });
}

Result<Image> mosaic(const Image& first, const Image& second, const MosaicParams& params,
                     const Run& run) {
    for (const Image* im : {&first, &second})
        for (int p = 1; p <= im->plane_count; ++p)
            if (im->width < 1 || im->height < 1 || im->plane(p).size() != im->pixel_count())
                return Status{Error::bad_parameter, "a mosaic image has no planes of its size"};
    auto mapping = mapping_of(params.transform);
    if (!mapping) return mapping.status();
    auto plan = plan_canvas(first, second, *mapping);
    if (!plan) return plan.status();
    const Canvas& c = *plan;

    Image canvas = detail::image_like(first, c.width, c.height);
    std::vector<uint8_t> canvas_weight, second_weight;
    Moved moved;
    int weighed_plane = 0;  // the second-image plane second_weight belongs to
    for (int p = 1; p <= canvas.plane_count; ++p) {
        const int sp = second.plane_count == 1 ? 1 : std::min(p, second.plane_count);
        float* out = canvas.plane(p).data();
        Status s = place_first(first, p, c, out, run);
        if (s.ok()) s = edge_distance(out, c.width, c.height, false, canvas_weight, run);
        if (s.ok() && sp != weighed_plane) {
            s = edge_distance(second.plane(sp).data(), second.width, second.height, true,
                              second_weight, run);
            weighed_plane = sp;
        }
        if (s.ok())
            s = move_second(second, sp, second_weight, *mapping, params.method, c, moved, run);
        double noise_o = 0, noise_c = 0;
        if (s.ok() && params.adjust_contrast) {
            noise_o = estimate_noise(second, sp, 1, run);
            noise_c = estimate_noise(first, p, 1, run);
        }
        if (s.ok())
            s = blend_plane(out, canvas_weight, moved, c, params.adjust_contrast, noise_o, noise_c,
                            run);
        if (!s.ok()) return s;
        run.report(double(p) / canvas.plane_count);
    }
    recompute_statistics(canvas, run);
    return canvas;
}

}  // namespace

Result<Image> build_mosaic(const Image& first, const Image& second, const MosaicParams& params,
                           const Run& run) {
    try {
        return mosaic(first, second, params, run);
    } catch (const std::bad_alloc&) {
        return Status{Error::out_of_memory, "no memory for the mosaic canvas"};
    }
}

}  // namespace kv
