#include "process/smooth/nlm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "image/noise_estimate.h"
#include "process/smooth/gauss.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {
namespace {

constexpr int kLevels = 13000;     // range of the 16-bit copy
constexpr double kScale = 81.915;  // weight table step: T[i] = exp(-i / kScale)
constexpr int kTable = 2042;
constexpr int kStrip = 32;  // rows per block of work

// The 16-bit copy of one plane; -1 marks a transparent pixel.
struct IntPlane {
    std::vector<int32_t> v;
    double f = 1;   // scale
    double h2 = 1;  // squared filter strength in value units
};

struct MinMax {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
};

MinMax min_max(const float* v, size_t n) {
    MinMax m;
    for (size_t i = 0; i < n; ++i)
        if (is_defined(v[i])) {
            m.lo = std::min<double>(m.lo, v[i]);
            m.hi = std::max<double>(m.hi, v[i]);
        }
    if (m.lo > m.hi) m = {0, 1};
    return m;
}

// Round to nearest, ties to even, as nearbyint does in the default rounding mode, but
// without a library call: adding and removing 1.5 x 2^52 leaves the rounded value for
// 0 <= k < 2^51 (the program is built without fast-math, so the pair is kept).
inline size_t table_index(double k) {
    constexpr double kShift = 6755399441055744.0;
    return size_t((k + kShift) - kShift);
}

// What the offsets leave for each output pixel of a strip: the weighted sum, the sum of
// weights and the best (smallest) distance index.
struct Matches {
    Matches(size_t n, const std::vector<double>& t)
        : sum_wv(n, 0), sum_w(n, 0), kmin(n, HUGE_VAL), table(t.data()) {}
    std::vector<double> sum_wv, sum_w, kmin;
    const double* table;
    // One compared patch at distance index k whose centre value is v.
    void add(size_t acc, double k, float v) {
        kmin[acc] = std::min(kmin[acc], k);
        if (k > 2040) return;
        const double wt = table[table_index(k)];
        sum_wv[acc] += wt * v;
        sum_w[acc] += wt;
    }
};

// One search offset over a strip without transparent pixels in reach (see
// filter_plane): the same sums and weights as the general path, in loops without tests
// per pixel. The squared differences fit 32 bits (levels up to 13000).
void accumulate_clean(const float* in, const IntPlane& ip, int w, int h, int p, int sr, int dx,
                      int dy, int ya, int yb, int ra, int rb, int ca, int cb,
                      const WorkRegion& region, double to_index, std::vector<int64_t>& ssd,
                      std::vector<int32_t>& sq, Matches& m) {
    const int iw = cb - ca + 2;
    const int cols = region.x1 - region.x0 + 1;
    // Columns whose partner lies inside the image; the others add nothing.
    const int xa = std::max(ca, -dx), xb = std::min(cb, w - 1 - dx);
    for (int y = ra; y <= rb; ++y) {
        const size_t o = size_t(y - ra + 1) * iw;
        int64_t* row = ssd.data() + o;
        const int64_t* above = row - iw;
        const int yy = y + dy;
        row[0] = 0;
        if (yy < 0 || yy >= h || xa > xb) {
            std::copy(above + 1, above + iw, row + 1);
            continue;
        }
        std::fill(sq.begin(), sq.end(), 0);
        const int32_t* a = ip.v.data() + size_t(y) * w;
        const int32_t* c = ip.v.data() + size_t(yy) * w + dx;
        int32_t* d = sq.data() + 1 - ca;
        for (int x = xa; x <= xb; ++x) {
            const int32_t e = a[x] - c[x];
            d[x] = e * e;
        }
        int64_t run = 0;
        for (int i = 1; i < iw; ++i) {
            run += sq[size_t(i)];
            row[i] = above[i] + run;
        }
    }
    for (int y = ya; y <= yb; ++y) {
        const int ta = std::min(p, y), bo = std::min(p, h - 1 - y);
        if (dy < std::max(-sr, ta - y) || dy > std::min(sr, h - 1 - bo - y)) continue;
        const int yy = y + dy;
        const int64_t* r0 = ssd.data() + size_t(y - ta - ra) * iw;       // row above the patch
        const int64_t* r1 = ssd.data() + size_t(y + bo - ra + 1) * iw;  // last patch row
        const float* partner = in + size_t(yy) * w + dx;
        const size_t base = size_t(y - ya) * cols - size_t(region.x0);
        const int rows = ta + bo + 1;
        // Interior columns: whole patches, every offset allowed, one pair count.
        const int xl = std::max({region.x0, p, p - dx});
        const int xr = std::min({region.x1, w - 1 - p, w - 1 - p - dx});
        if (xl <= xr) {
            const double scale = to_index / (rows * (2 * p + 1));
            const int64_t* r1a = r1 + (p + 1 - ca);
            const int64_t* r1b = r1 - (p + ca);
            const int64_t* r0a = r0 + (p + 1 - ca);
            const int64_t* r0b = r0 - (p + ca);
            for (int x = xl; x <= xr; ++x) {
                const int64_t s = r1a[x] - r1b[x] - r0a[x] + r0b[x];
                m.add(base + size_t(x), double(s) * scale, partner[x]);
            }
        }
        for (int x = region.x0; x <= region.x1; ++x) {
            if (x == xl && xl <= xr) x = xr + 1;
            if (x > region.x1) break;
            const int c = std::min({p, x, w - 1 - x});
            if (dx < std::max(-sr, c - x) || dx > std::min(sr, w - 1 - c - x)) continue;
            const size_t c0 = size_t(x - c - ca), c1 = size_t(x + c - ca + 1);
            const int64_t s = r1[c1] - r1[c0] - r0[c1] + r0[c0];
            const int32_t n = rows * (2 * c + 1);
            m.add(base + size_t(x), double(s) * (to_index / n), partner[x]);
        }
    }
}

// Filters plane `in` into `out` within the region.
Status filter_plane(const float* in, float* out, const IntPlane& ip, int w, int h,
                    const NlmParams& prm, const WorkRegion& region, const Run& run,
                    const std::vector<double>& table) {
    const int p = prm.patch_radius, sr = prm.search_radius;
    const int rows = region.y1 - region.y0 + 1;
    const int cols = region.x1 - region.x0 + 1;
    const double to_index = kScale / (ip.f * ip.f * ip.h2);
    return parallel_for(run, (rows + kStrip - 1) / kStrip, 1, [&](int64_t b, int64_t e) {
        for (int64_t strip = b; strip < e; ++strip) {
            const int ya = region.y0 + int(strip) * kStrip;
            const int yb = std::min(ya + kStrip - 1, region.y1);
            const int sh = yb - ya + 1;
            // Patch area of the strip: rows ra..rb, columns ca..cb (inside the image).
            const int ra = std::max(ya - p, 0), rb = std::min(yb + p, h - 1);
            const int ca = std::max(region.x0 - p, 0), cb = std::min(region.x1 + p, w - 1);
            const int iw = cb - ca + 2, ih = rb - ra + 2;  // integral images with a zero edge
            std::vector<int64_t> ssd(size_t(iw) * ih, 0);
            std::vector<int32_t> cnt(size_t(iw) * ih, 0);
            Matches m(size_t(sh) * cols, table);
            // Without a transparent pixel in reach every compared pair is valid: the
            // pair counts follow from the patch shape and the differences need no test.
            bool clean = true;
            for (int y = std::max(ra - sr, 0); y <= std::min(rb + sr, h - 1) && clean; ++y) {
                const int32_t* row = ip.v.data() + size_t(y) * w;
                int32_t lowest = 0;
                for (int x = 0; x < w; ++x) lowest = std::min(lowest, row[x]);
                clean = lowest >= 0;
            }
            std::vector<int32_t> sq(clean ? size_t(iw) : 0);
            for (int dy = -sr; dy <= sr; ++dy)
                for (int dx = -sr; dx <= sr; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    if (clean) {
                        accumulate_clean(in, ip, w, h, p, sr, dx, dy, ya, yb, ra, rb, ca, cb,
                                         region, to_index, ssd, sq, m);
                        continue;
                    }
                    // Integral images of the squared differences and of the valid pairs.
                    for (int y = ra; y <= rb; ++y) {
                        int64_t row_ssd = 0;
                        int32_t row_cnt = 0;
                        const int yy = y + dy;
                        const size_t o = size_t(y - ra + 1) * iw;
                        const size_t above = o - size_t(iw);
                        ssd[o] = 0;
                        cnt[o] = 0;
                        for (int x = ca; x <= cb; ++x) {
                            const int xx = x + dx;
                            if (yy >= 0 && yy < h && xx >= 0 && xx < w) {
                                const int32_t a = ip.v[size_t(y) * w + x];
                                const int32_t c = ip.v[size_t(yy) * w + xx];
                                if (a >= 0 && c >= 0) {
                                    const int64_t d = a - c;
                                    row_ssd += d * d;
                                    ++row_cnt;
                                }
                            }
                            const size_t k = o + size_t(x - ca + 1);
                            ssd[k] = ssd[above + size_t(x - ca + 1)] + row_ssd;
                            cnt[k] = cnt[above + size_t(x - ca + 1)] + row_cnt;
                        }
                    }
                    for (int y = ya; y <= yb; ++y) {
                        const int a = std::min(p, y), bo = std::min(p, h - 1 - y);
                        if (dy < std::max(-sr, a - y) || dy > std::min(sr, h - 1 - bo - y))
                            continue;
                        const int yy = y + dy;
                        const size_t r0 = size_t(y - a - ra) * iw;       // row above the patch
                        const size_t r1 = size_t(y + bo - ra + 1) * iw;  // last patch row
                        for (int x = region.x0; x <= region.x1; ++x) {
                            const int c = std::min({p, x, w - 1 - x});
                            if (dx < std::max(-sr, c - x) || dx > std::min(sr, w - 1 - c - x))
                                continue;
                            const float v = in[size_t(yy) * w + x + dx];
                            if (!is_defined(v)) continue;
                            const size_t c0 = size_t(x - c - ca), c1 = size_t(x + c - ca + 1);
                            const int64_t s =
                                ssd[r1 + c1] - ssd[r1 + c0] - ssd[r0 + c1] + ssd[r0 + c0];
                            const int32_t n =
                                cnt[r1 + c1] - cnt[r1 + c0] - cnt[r0 + c1] + cnt[r0 + c0];
                            if (n <= 0) continue;
                            m.add(size_t(y - ya) * cols + size_t(x - region.x0),
                                  double(s) * (to_index / n), v);
                        }
                    }
                }
            for (int y = ya; y <= yb; ++y)
                for (int x = region.x0; x <= region.x1; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const float c = in[i];
                    if (!is_defined(c)) continue;
                    const size_t acc = size_t(y - ya) * cols + size_t(x - region.x0);
                    // The centre counts like its best match, but never far below a weight
                    // that keeps it from vanishing in flat, noisy areas.
                    double k = m.kmin[acc];
                    if (k > 188) k = std::max(0.8 * k, 188.0);
                    const double wc = k <= 2040 ? table[table_index(k)] : 1.5e-11;
                    const double sw = m.sum_w[acc] + wc;
                    out[i] = sw > 0 ? float((m.sum_wv[acc] + wc * c) / sw) : c;
                }
        }
    });
}

}  // namespace

Status nlm_filter(const Image& src, Image& dst, const NlmParams& prm, const WorkRegion& region,
                  const Run& run) {
    if (prm.patch_radius < 1 || prm.patch_radius > 5)
        return detail::bad("patch radius outside 1..5");
    if (prm.search_radius < 2 || prm.search_radius > 12)
        return detail::bad("search radius outside 2..12");
    if (!detail::in_range(prm.strength, 1, 1e6)) return detail::bad("strength out of range");
    if (!detail::region_inside(src, region)) return detail::bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height) return detail::bad("size mismatch");
    if (run.cancelled()) return detail::cancelled();
    const int w = src.width, h = src.height;
    const size_t n = src.pixel_count();
    const std::vector<int> planes = detail::masked_planes(src, prm.plane_mask);

    // With smooth gradients the filter sees only what stands above a wide blur and the
    // blur is added back afterwards.
    Image input_store, low;
    const Image* input = &src;
    if (prm.smooth_gradients) {
        low = src;
        GaussParams gp;
        gp.radius = 12;
        if (Status s = gauss_blur(src, low, gp, {0, 0, w - 1, h - 1}, run); !s.ok()) return s;
        input_store = src;
        for (int p = 1; p <= src.plane_count; ++p)
            for (size_t i = 0; i < n; ++i) {
                const float a = src.plane(p)[i], b = low.plane(p)[i];
                input_store.plane(p)[i] = is_defined(a) && is_defined(b) ? a - b : kTransparent;
            }
        input = &input_store;
    }

    std::vector<double> table(kTable);
    for (int i = 0; i < kTable; ++i) table[size_t(i)] = std::exp(-i / kScale);
    MinMax all;
    for (int p = 1; p <= input->plane_count; ++p) {
        MinMax m = min_max(input->plane(p).data(), n);
        all.lo = std::min(all.lo, m.lo);
        all.hi = std::max(all.hi, m.hi);
    }
    Image result = dst;
    for (int p : planes) {
        const float* in = input->plane(p).data();
        const MinMax m = min_max(in, n);
        IntPlane ip;
        const double noise =
            std::max<double>(estimate_noise(in, n, 2, run), 0.002 * (all.hi - all.lo));
        ip.f = kLevels / (m.hi - m.lo + 0.01);
        const double o = -m.lo * ip.f;
        ip.v.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float v = in[i];
            ip.v[i] = is_defined(v)
                          ? int32_t(std::clamp(std::nearbyint(v * ip.f + o), 0.0, double(kLevels)))
                          : -1;
        }
        double h2 = 0.5 * noise * noise * (0.01 * prm.strength) * (0.01 * prm.strength);
        if (src.colour_model == 1 && p > 1) h2 *= 2;  // chroma planes of YUV are noisier
        ip.h2 = std::max(h2, 1e-9);
        float* out = result.plane(p).data();
        if (Status s = filter_plane(in, out, ip, w, h, prm, region, run, table); !s.ok()) return s;
        if (prm.smooth_gradients) {
            const float* lp = low.plane(p).data();
            for (int y = region.y0; y <= region.y1; ++y)
                for (int x = region.x0; x <= region.x1; ++x) {
                    const size_t i = size_t(y) * w + x;
                    // Pixels the filter saw get the blur back; the others keep the source.
                    out[i] = is_defined(in[i]) ? out[i] + lp[i] : src.plane(p)[i];
                }
        }
    }
    dst = std::move(result);
    return {};
}

namespace {

// Patch radius 1..5, search radius 2..12, strength in percent (at least 1); check box 1
// "Glatte Verläufe" filters only what stands above a wide blur.
Status nlm_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
              const Run& run, std::string& summary) {
    {
        const double patch = v.value("radius"), search = v.value("search"),
                     strength = v.value("strength");
        if (!std::isfinite(patch) || !std::isfinite(search) || !std::isfinite(strength))
            return detail::bad("parameter is not a number");
        NlmParams p;
        p.patch_radius = int(std::clamp(round_even(patch), 1.0, 5.0));
        p.search_radius = int(std::clamp(round_even(search), 2.0, 12.0));
        p.strength = std::clamp(strength, 1.0, 1e6);
        p.smooth_gradients = v.check[0];
        p.plane_mask = v.working_planes_mask;
        Status s = nlm_filter(src, dst, p, region, run);
        if (s.ok())
            summary = " R" + std::to_string(p.patch_radius) + " U" +
                      std::to_string(p.search_radius) + " S" + format_double(p.strength);
        return s;
    }
}

}  // namespace

void add_nlm_filter(OperationList& l) {
    for (auto [name, caption] : {std::pair{"noise-filter-iterative", "Iterativer Rauschfilter"},
                                 std::pair{"nlm", "NLM Rauschfilter"}}) {
        OperationDescriptor d = filter_mode(20, name, caption,
                                            {whole(slider("radius", "Radius", 1, 5, 30)),
                                             whole(slider("search", "Such-Umgebung", 2, 12, 80))},
                                            true);
        d.params[0].digits = d.params[1].digits = -1;  // whole values, shown like the others
        d.slider3 = {"strength", "Stärke in %", 200, 80};
        d.check_labels = {"Glatte Verläufe", ""};
        d.initial_checks = {false, false};
        d.kernel = nlm_op;
        l.push_back(std::move(d));
    }
}

}  // namespace kv
