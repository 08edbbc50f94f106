#include "process/smooth/median.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/numbers.h"
#include "core/parallel.h"
#include "process/noise_estimate.h"
#include "process/smooth/smooth_common.h"
#include "process/smooth/smooth_ops.h"

namespace kv {
namespace {

// Half widths of the window rows |dy| = 0..3 for each pixel count.
struct Shape {
    int pixels;
    int rows;                 // half height
    std::array<int, 4> half;  // half width of row |dy|
};
constexpr Shape kShapes[] = {
    {5, 1, {1, 0, 0, 0}},  {9, 1, {1, 1, 0, 0}},  {13, 2, {2, 1, 0, 0}}, {21, 2, {2, 2, 1, 0}},
    {29, 3, {3, 2, 2, 0}}, {37, 3, {3, 3, 2, 1}}, {45, 3, {3, 3, 3, 2}},
};

const Shape* shape_for(int pixels) {
    for (const Shape& s : kShapes)
        if (s.pixels == pixels) return &s;
    return nullptr;
}

inline void sort2(float& a, float& b) {
    const float lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

// Median of nine by the classic 19-exchange network; branch-free, so the loop over a
// row vectorises.
inline float median9(float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7,
                     float p8) {
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p1);
    sort2(p3, p4);
    sort2(p6, p7);
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p3);
    sort2(p5, p8);
    sort2(p4, p7);
    sort2(p3, p6);
    sort2(p1, p4);
    sort2(p2, p5);
    sort2(p4, p7);
    sort2(p4, p2);
    sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

// The 3x3 window of plain pixels (all nine valid, inside the region) for the run of
// columns [xa, xb] of row y; other pixels are left to the general path.
void median9_row(const float* in, float* out, int w, int y, int xa, int xb,
                 std::vector<unsigned char>& done) {
    const float* a = in + size_t(y - 1) * w;
    const float* b = in + size_t(y) * w;
    const float* c = in + size_t(y + 1) * w;
    float* o = out + size_t(y) * w;
    for (int x = xa; x <= xb; ++x) {
        bool ok = true;
        for (int d = -1; d <= 1; ++d)
            ok = ok & (a[x + d] > kTransparentLimit) & (b[x + d] > kTransparentLimit) &
                 (c[x + d] > kTransparentLimit);
        done[size_t(x)] = ok;
        const float m =
            median9(a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1], c[x - 1], c[x], c[x + 1]);
        if (ok) o[x] = m;
    }
}

// Batcher's odd-even merge sort as a list of compare-exchange pairs for `n` (a power of
// two) values. Applied to many pixels side by side it runs branch-free in vector code.
std::vector<std::pair<int, int>> sorting_network(int n) {
    std::vector<std::pair<int, int>> cmp;
    for (int p = 1; p < n; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        cmp.emplace_back(i + j, i + j + k);
    return cmp;
}

const std::vector<std::pair<int, int>>& network_for(int count) {
    static const std::vector<std::pair<int, int>> n32 = sorting_network(32),
                                                  n64 = sorting_network(64);
    return count <= 32 ? n32 : n64;
}

// Pixels per batch of the network path.
constexpr int kBatch = 32;

// Medians of the pixels of row y whose whole window lies inside the region and holds
// only valid samples, a batch of pixels at a time through the sorting network; `done`
// marks them. The window samples come in a fixed order, then the centre copies, then
// +infinity up to the network size, so the middle of the sorted list is the median.
void network_row(const float* in, float* out, int w, int y, const Shape& shape, int extra,
                 const WorkRegion& r, std::vector<unsigned char>& done) {
    if (y - shape.rows < r.y0 || y + shape.rows > r.y1) return;
    const int xa = r.x0 + shape.half[0], xb = r.x1 - shape.half[0];
    if (xa > xb) return;
    const int count = shape.pixels + extra;
    const auto& net = network_for(count);
    const int size = count <= 32 ? 32 : 64;
    std::vector<float> a(size_t(size) * kBatch);
    int xs[kBatch];
    for (int x0 = xa; x0 <= xb; x0 += kBatch) {
        const int nb = std::min(kBatch, xb - x0 + 1);
        int used = 0;
        for (int bx = 0; bx < nb; ++bx) {
            const int x = x0 + bx;
            bool ok = true;
            int k = 0;
            for (int dy = -shape.rows; dy <= shape.rows; ++dy) {
                const int hw = shape.half[size_t(std::abs(dy))];
                const float* row = in + size_t(y + dy) * w;
                for (int dx = -hw; dx <= hw; ++dx) {
                    const float v = row[x + dx];
                    ok = ok && v > kTransparentLimit;
                    a[size_t(k++) * kBatch + size_t(used)] = v;
                }
            }
            if (!ok) continue;
            const float c = in[size_t(y) * w + x];
            for (int e = 0; e < extra; ++e) a[size_t(k++) * kBatch + size_t(used)] = c;
            for (; k < size; ++k) a[size_t(k) * kBatch + size_t(used)] = HUGE_VALF;
            xs[used++] = x;
        }
        if (!used) continue;
        for (auto [i, j] : net) {
            float* pi = a.data() + size_t(i) * kBatch;
            float* pj = a.data() + size_t(j) * kBatch;
            for (int bx = 0; bx < kBatch; ++bx) {
                const float lo = std::min(pi[bx], pj[bx]), hi = std::max(pi[bx], pj[bx]);
                pi[bx] = lo;
                pj[bx] = hi;
            }
        }
        const int mid = (count - 1) / 2;
        for (int bx = 0; bx < used; ++bx) {
            const double lo = a[size_t(mid) * kBatch + size_t(bx)];
            float m = float(lo);
            if (count % 2 == 0) {
                const double hi = a[size_t(mid + 1) * kBatch + size_t(bx)];
                m = float(lo + 0.5 * (hi - lo));
            }
            out[size_t(y) * w + xs[bx]] = m;
            done[size_t(xs[bx])] = 1;
        }
    }
}

// The median as quantile_of(0.5) gives it, for samples that hold no NaN (only defined
// values are collected), so the plain ordering serves.
float median_of_defined(float* v, int n) {
    const int mid = (n - 1) / 2;
    std::nth_element(v, v + mid, v + n);
    if (n % 2) return v[mid];
    const double lo = v[mid], hi = *std::min_element(v + mid + 1, v + n);
    return float(lo + 0.5 * (hi - lo));
}

}  // namespace

Status median_filter(const Image& src, Image& dst, const MedianParams& params,
                     const WorkRegion& region, const Run& run) {
    const Shape* shape = shape_for(params.pixels);
    if (!shape) return detail::bad("window pixel count not 5, 9, 13, 21, 29, 37 or 45");
    if (params.centre_weight < 1 || params.centre_weight > 20)
        return detail::bad("centre weight outside 1..20");
    if (!detail::region_inside(src, region)) return detail::bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height) return detail::bad("size mismatch");
    const std::vector<int> planes = detail::planes_of(src, params.plane);
    if (planes.empty()) return detail::bad("no such plane");
    if (run.cancelled()) return detail::cancelled();
    const int w = src.width;
    const int extra = params.centre_weight - 1;
    const bool fast9 = params.pixels == 9 && extra == 0;
    const int rows = region.y1 - region.y0 + 1;
    for (int p : planes) {
        const float* in = src.plane(p).data();
        float* out = dst.plane(p).data();
        Status s = parallel_for(run, rows, 4, [&](int64_t b, int64_t e) {
            std::array<float, 64> buf;
            std::vector<unsigned char> done(size_t(w), 0);
            for (int64_t i = b; i < e; ++i) {
                const int y = region.y0 + int(i);
                std::fill(done.begin(), done.end(), 0);
                if (fast9 && y > region.y0 && y < region.y1 && region.x1 - region.x0 >= 2)
                    median9_row(in, out, w, y, region.x0 + 1, region.x1 - 1, done);
                else if (!fast9)
                    network_row(in, out, w, y, *shape, extra, region, done);
                for (int x = region.x0; x <= region.x1; ++x) {
                    if (done[size_t(x)]) continue;
                    const float c = in[size_t(y) * w + x];
                    if (!is_defined(c)) continue;
                    int n = 0;
                    for (int dy = -shape->rows; dy <= shape->rows; ++dy) {
                        const int yy = y + dy;
                        if (yy < region.y0 || yy > region.y1) continue;
                        const int hw = shape->half[size_t(std::abs(dy))];
                        const int lo = std::max(x - hw, region.x0);
                        const int hi = std::min(x + hw, region.x1);
                        const float* row = in + size_t(yy) * w;
                        for (int xx = lo; xx <= hi; ++xx)
                            if (is_defined(row[xx])) buf[size_t(n++)] = row[xx];
                    }
                    for (int k = 0; k < extra; ++k) buf[size_t(n++)] = c;
                    out[size_t(y) * w + x] = median_of_defined(buf.data(), n);
                }
            }
        });
        if (!s.ok()) return s;
    }
    return {};
}

OpKernel median_kernel() {
    return [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
              const Run& run, std::string& summary) -> Status {
        if (!detail::in_range(v.p[0], 1, 100) || !detail::in_range(v.p[1], 0, 100))
            return detail::bad("median parameters out of range");
        MedianParams p;
        p.pixels = int(round_even(v.p[0]));
        p.centre_weight = int(round_even(v.p[1]));
        if (run.cancelled()) return detail::cancelled();
        Status s;
        for (int plane : detail::masked_planes(src, v.working_planes_mask)) {
            p.plane = plane;
            if (s = median_filter(src, dst, p, region, run); !s.ok()) break;
        }
        if (s.ok())
            summary = " [" + std::to_string(p.pixels) + "," + std::to_string(p.centre_weight) + "]";
        return s;
    };
}

}  // namespace kv
