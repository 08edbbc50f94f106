#include "process/smooth/median.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "core/simd.h"
#include "core/sorting_network.h"
#include "image/noise_estimate.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

// The vector helpers pass 32-byte vectors by value; they are always inlined, so the
// calling convention the warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// Pixels per batch of the network path.
constexpr int kBatch = 32;

// Medians of the pixels [xa, xb] of row y whose whole window lies inside the region and
// holds only valid samples, a batch of pixels at a time through the sorting network; `done`
// marks them. The window samples come in a fixed order, then the centre copies, then
// +infinity up to the network size, so the middle of the sorted list is the median.
void network_row(const float* in, float* out, int w, int y, const Shape& shape, int extra,
                 const WorkRegion& r, int xa, int xb, std::vector<unsigned char>& done) {
    if (y - shape.rows < r.y0 || y + shape.rows > r.y1) return;
    xa = std::max(xa, r.x0 + shape.half[0]);
    xb = std::min(xb, r.x1 - shape.half[0]);
    if (xa > xb) return;
    const int count = shape.pixels + extra;
    const auto& net = sorting_network_for(count);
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
        sort_columns<size_t(kBatch)>(net, a.data());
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

// The vector paths: V neighbouring pixels at once, for windows that lie inside the region
// and hold only plain samples: defined and not -0. Without -0 two equal samples are the
// same bytes, so any exact selection gives the bytes of the scalar paths above; windows
// with other samples go there.

// Not plain: undefined or -0.
inline bool not_plain(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return !(v > kTransparentLimit) || bits == 0x80000000u;
}

// The median network of n window samples: Batcher's odd-even merge sort over the next
// power of two (the missing inputs taken as +infinity, so their exchanges fall away),
// pruned backwards to the exchanges the middle output depends on; a side of an exchange
// that nothing later reads is not computed.
struct Exchange {
    int lo = 0, hi = 0;
    bool keep_lo = false, keep_hi = false;
};
constexpr int kMaxExchanges = 640;
struct MedianNetwork {
    std::array<Exchange, kMaxExchanges> steps{};
    int count = 0;
    int out = 0;  // the sample that ends up holding the median
};

constexpr MedianNetwork median_network(int n) {
    int size = 1;
    while (size < n) size <<= 1;
    std::array<int, 64> wire{};  // sample held by each wire, -1 for +infinity
    for (int i = 0; i < size; ++i) wire[size_t(i)] = i < n ? i : -1;
    std::array<Exchange, kMaxExchanges> all{};
    int count = 0;
    for (int p = 1; p < size; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < std::min(k, size - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        int& a = wire[size_t(i + j)];
                        int& b = wire[size_t(i + j + k)];
                        if (b < 0) continue;
                        if (a < 0) {
                            std::swap(a, b);
                            continue;
                        }
                        all[size_t(count++)] = {a, b, true, true};
                    }
    MedianNetwork net;
    net.out = wire[size_t((n - 1) / 2)];
    std::array<bool, 64> needed{};
    needed[size_t(net.out)] = true;
    std::array<Exchange, kMaxExchanges> kept{};
    int m = 0;
    for (int i = count - 1; i >= 0; --i) {
        Exchange e = all[size_t(i)];
        e.keep_lo = needed[size_t(e.lo)];
        e.keep_hi = needed[size_t(e.hi)];
        if (!e.keep_lo && !e.keep_hi) continue;
        needed[size_t(e.lo)] = needed[size_t(e.hi)] = true;
        kept[size_t(m++)] = e;
    }
    for (int i = 0; i < m; ++i) net.steps[size_t(i)] = kept[size_t(m - 1 - i)];
    net.count = m;
    return net;
}

template <int N>
inline constexpr MedianNetwork kNetwork = median_network(N);

// The window offsets of kShapes[S] in sample order (rows top to bottom, each left to
// right), for unrolled loads.
template <int S>
constexpr std::array<std::pair<int, int>, 45> window_offsets() {
    constexpr Shape shape = kShapes[S];
    std::array<std::pair<int, int>, 45> off{};
    int k = 0;
    for (int dy = -shape.rows; dy <= shape.rows; ++dy) {
        const int hw = shape.half[size_t(dy < 0 ? -dy : dy)];
        for (int dx = -hw; dx <= hw; ++dx) off[size_t(k++)] = {dy, dx};
    }
    return off;
}

// Each processor family gets its own build of the vector paths: the x86-64 baseline and
// AVX2 do 8 pixels at once, AVX-512 16 (a window's samples then fit its 32 registers).
namespace lanes_base {
constexpr int V = 8;
#include "process/smooth/median_lanes.inc"
}  // namespace lanes_base
#ifdef KV_SIMD_FAMILIES
KV_SIMD_BEGIN_AVX2
namespace lanes_avx2 {
constexpr int V = 8;
#include "process/smooth/median_lanes.inc"
}  // namespace lanes_avx2
KV_SIMD_END
KV_SIMD_BEGIN_AVX512
namespace lanes_avx512 {
constexpr int V = 16;
#include "process/smooth/median_lanes.inc"
}  // namespace lanes_avx512
KV_SIMD_END
#endif

// Returns the end of [xa, end) when every block there was done, else -1.
using VectorRow = int (*)(int pixels, const float* in, float* out, int w, int y, int xa, int xb,
                          std::vector<int>& bad, std::vector<unsigned char>& done);

// The build of the vector paths for this processor.
VectorRow vector_row_for_this_processor() {
#ifdef KV_SIMD_FAMILIES
    switch (simd::processor_family()) {
        case simd::Family::avx512:
            return lanes_avx512::vector_row;
        case simd::Family::avx2:
            return lanes_avx2::vector_row;
        case simd::Family::baseline:
            break;
    }
#endif
    return lanes_base::vector_row;
}

// Calls fn(a, b) for every run [a, b] of pixels in [xa, xb] that `done` does not mark;
// marked pixels come in whole blocks, passed over 32 or eight at a time.
template <class Fn>
void for_each_gap(const std::vector<unsigned char>& done, int xa, int xb, Fn fn) {
    const unsigned char* d = done.data();
    constexpr uint64_t kAllDone = 0x0101010101010101u;
    for (int x = xa; x <= xb;) {
        uint64_t eight[4];
        if (x + 32 <= xb + 1) {
            std::memcpy(eight, d + x, 32);
            if ((eight[0] & eight[1] & eight[2] & eight[3]) == kAllDone) {
                x += 32;
                continue;
            }
        }
        if (x + 8 <= xb + 1 && (std::memcpy(eight, d + x, 8), eight[0] == kAllDone)) {
            x += 8;
            continue;
        }
        if (d[x]) {
            ++x;
            continue;
        }
        int e = x;
        while (e + 1 <= xb && !d[e + 1]) ++e;
        fn(x, e);
        x = e + 1;
    }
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
    const int half_width = shape->half[0];
    static const VectorRow vector_row = vector_row_for_this_processor();
    for (int p : planes) {
        const float* in = src.plane(p).data();
        float* out = dst.plane(p).data();
        Status s = parallel_for(run, rows, 4, [&](int64_t b, int64_t e) {
            std::array<float, 64> buf;
            std::vector<unsigned char> done(size_t(w), 0);
            std::vector<int> bad;
            for (int64_t i = b; i < e; ++i) {
                const int y = region.y0 + int(i);
                std::fill(done.begin(), done.end(), 0);
                // Windows inside the region: the vector paths first, the scalar ones for the
                // pixels they leave (when they did every block, only those at the ends).
                const int xa = region.x0 + half_width, xb = region.x1 - half_width;
                int all_from = xa, all_to = xa - 1;
                if (extra == 0 && y - shape->rows >= region.y0 && y + shape->rows <= region.y1 &&
                    xa <= xb) {
                    const int end = vector_row(params.pixels, in, out, w, y, xa, xb, bad, done);
                    if (end >= 0) all_to = end - 1;
                }
                auto gaps = [&](int a, int z, auto fn) {
                    for_each_gap(done, a, std::min(z, all_from - 1), fn);
                    for_each_gap(done, std::max(a, all_to + 1), z, fn);
                };
                if (fast9 && y > region.y0 && y < region.y1 && region.x1 - region.x0 >= 2)
                    gaps(region.x0 + 1, region.x1 - 1,
                         [&](int a, int z) { median9_row(in, out, w, y, a, z, done); });
                else if (!fast9)
                    gaps(region.x0, region.x1, [&](int a, int z) {
                        network_row(in, out, w, y, *shape, extra, region, a, z, done);
                    });
                gaps(region.x0, region.x1, [&](int a, int z) {
                    for (int x = a; x <= z; ++x) {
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
                });
            }
        });
        if (!s.ok()) return s;
    }
    return {};
}

namespace {

// "&Medianfilter": the window's pixel count (5, 9, 13, 21, 29, 37, 45 from the slider;
// scripts may name any count the filter knows) and the centre weight.
Status median_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                 const Run& run, std::string& summary) {
    {
        const double pixels = v.value("pixels"), weight = v.value("centre-weight");
        if (!detail::in_range(pixels, 1, 100) || !detail::in_range(weight, 0, 100))
            return detail::bad("median parameters out of range");
        MedianParams p;
        p.pixels = int(round_even(pixels));
        p.centre_weight = int(round_even(weight));
        if (run.cancelled()) return detail::cancelled();
        Status s;
        for (int plane : detail::masked_planes(src, v.working_planes_mask)) {
            p.plane = plane;
            if (s = median_filter(src, dst, p, region, run); !s.ok()) break;
        }
        if (s.ok())
            summary = " [" + std::to_string(p.pixels) + "," + std::to_string(p.centre_weight) + "]";
        return s;
    }
}

}  // namespace

void add_median_filter(OperationList& l) {
    ParamSpec pixels = valid(slider("pixels", "Pixelanzahl", 5, 45, 0), 1, 100);
    pixels.rounding = ParamSpec::Rounding::median_window;
    pixels.digits = 0;
    OperationDescriptor d =
        filter_mode(14, "median", "&Medianfilter",
                    {pixels, valid(whole(slider("centre-weight", "Gewichtung Mitte", 1, 20, 0)), 0, 100)},
                    true);
    d.kernel = median_op;
    l.push_back(std::move(d));
}

}  // namespace kv
