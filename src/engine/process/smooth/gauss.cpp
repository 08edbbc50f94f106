#include "process/smooth/gauss.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "process/smooth/smooth_common.h"
#include "ops/builders.h"
#include "ops/registry.h"

// The vector helpers pass 32-byte vectors by value; they are always inlined, so the
// calling convention the warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

using detail::bad;

// Lines filtered side by side: the inner loops run over the lanes of a bundle, which
// the compiler turns into vector code, and a vertical bundle reads whole cache lines.
constexpr int kLanes = 8;

// Coefficients of the third-order recursive Gaussian (Young and van Vliet).
struct Recursive {
    double B, c1, c2, c3;
    int start_count;  // samples after the first valid one that form the start value
};

Recursive recursive_coefficients(double radius) {
    const double s = radius / 1.49;
    double q = s > 2.5 ? 0.98711 * s - 0.96330 : 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * s);
    // Below a radius of about 0.46 q turns negative and the filter would ring: no blur.
    q = std::max(q, 0.0);
    const double q2 = q * q, q3 = q2 * q;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    const double b2 = -(1.4281 * q2 + 1.26661 * q3);
    const double b3 = 0.422205 * q3;
    return {1 - (b1 + b2 + b3) / b0, b1 / b0, b2 / b0, b3 / b0, int(round_even(s + 1))};
}

// A bundle of kLanes lines of `len` samples, interleaved: x[i * kLanes + lane]. Samples
// are put in line order; a transparent one takes the last valid value of its line.
struct Bundle {
    std::vector<double> x;
    std::vector<unsigned char> valid;
    int first[kLanes];  // first valid sample of each lane, -1 while none
    double last[kLanes];
    int len = 0;

    explicit Bundle(int n) : x(size_t(n) * kLanes), valid(size_t(n) * kLanes), len(n) {}

    void begin() {
        for (int r = 0; r < kLanes; ++r) {
            first[r] = -1;
            last[r] = 0;
        }
    }
    bool is_valid(size_t k) const { return valid[k]; }
    void put(int i, int r, float v) {
        const size_t k = size_t(i) * kLanes + size_t(r);
        const bool ok = is_defined(v);
        valid[k] = ok;
        if (ok) {
            last[r] = v;
            if (first[r] < 0) first[r] = i;
        }
        x[k] = last[r];
    }
    // The start value of each lane: the mean of its first valid sample and the next
    // start_count ones; samples before the first valid one take it too.
    void finish(int start_count, double* start) {
        for (int r = 0; r < kLanes; ++r) {
            const int f = first[r];
            if (f < 0) {
                start[r] = 0;
                continue;
            }
            double sum = 0;
            int count = 0;
            for (int i = f; i < len && i <= f + start_count; ++i) {
                sum += x[size_t(i) * kLanes + size_t(r)];
                ++count;
            }
            start[r] = sum / count;
            for (int i = 0; i < f; ++i) x[size_t(i) * kLanes + size_t(r)] = start[r];
        }
    }
};

// Forward and backward recursion over all lanes, in place.
void filter_bundle(Bundle& b, const double* start, const Recursive& c) {
    const int n = b.len;
    double* x = b.x.data();
    double w1[kLanes], w2[kLanes], w3[kLanes], last[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        w1[r] = w2[r] = w3[r] = start[r];
        last[r] = x[size_t(n - 1) * kLanes + size_t(r)];
    }
    // One step of lane r with input v: the new output, which also enters the history.
    auto step = [&](int r, double v) {
        const double w = c.B * v + (c.c1 * w1[r] + c.c2 * w2[r] + c.c3 * w3[r]);
        w3[r] = w2[r];
        w2[r] = w1[r];
        w1[r] = w;
        return w;
    };
    for (int i = 0; i < n; ++i) {
        double* xi = x + size_t(i) * kLanes;
        for (int r = 0; r < kLanes; ++r) xi[r] = step(r, xi[r]);
    }
    // Three samples past the end continue the forward filter with the last input; they
    // start the backward filter.
    double e[3][kLanes];
    for (int j = 0; j < 3; ++j)
        for (int r = 0; r < kLanes; ++r) e[j][r] = step(r, last[r]);
    for (int r = 0; r < kLanes; ++r) {
        w1[r] = e[0][r];
        w2[r] = e[1][r];
        w3[r] = e[2][r];
    }
    for (int i = n - 1; i >= 0; --i) {
        double* xi = x + size_t(i) * kLanes;
        for (int r = 0; r < kLanes; ++r) xi[r] = step(r, xi[r]);
    }
}

// The clean lines (no transparent sample, the usual case) take a wider path: kWide lines
// side by side in the same interleaved layout, so that the recursion of one line waits
// for its own last result while the other lanes fill the vector units. A vertical strip
// of kWide columns is read row by row, whole cache lines at a time. The arithmetic is the
// same as filter_bundle's, operation by operation, so the numbers do not change.
constexpr int kStrip = 32;  // columns of a vertical strip
constexpr int kRows = 32;   // rows of a horizontal bundle
constexpr int kWide = std::max(kStrip, kRows);

// Built for processors with AVX-512, with AVX2 and for the x86-64 baseline; the loader
// picks one. None of them may fuse a multiply and an add (the engine is compiled with
// -ffp-contract=off), so all three give the same bytes.
#if defined(__x86_64__) && defined(__GNUC__)
#define KV_GAUSS_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KV_GAUSS_CLONES
#endif

// The wide path keeps a line buffer of n + 6 rows of L lanes: three rows before the line
// for the start value, the line, three rows past its end for the forward filter's
// continuation. The filter steps below are those of filter_bundle, one row of lanes at a
// time, so that reading and writing the samples can go along with them.

// Forward step of row `xi`, which holds the input samples; the three rows before it hold
// the previous results (or the start value).
template <int L>
[[gnu::always_inline]] inline void forward_step(double* xi, const Recursive& c) {
    for (int r = 0; r < L; ++r)
        xi[r] = c.B * xi[r] + (c.c1 * xi[r - L] + c.c2 * xi[r - 2 * L] + c.c3 * xi[r - 3 * L]);
}

// Backward step of row `xi`, which holds the forward result; the three rows after it hold
// the later backward results (or the forward filter's continuation).
template <int L>
[[gnu::always_inline]] inline void backward_step(double* xi, const Recursive& c) {
    for (int r = 0; r < L; ++r)
        xi[r] = c.B * xi[r] + (c.c1 * xi[r + L] + c.c2 * xi[r + 2 * L] + c.c3 * xi[r + 3 * L]);
}

// The start value of each lane from its first start_count + 1 samples (sum[] holds their
// sum in line order) into the three rows before the line.
template <int L>
[[gnu::always_inline]] inline void put_start(double* x, const double* sum, int count) {
    for (int r = 0; r < L; ++r) x[r] = x[L + r] = x[2 * L + r] = sum[r] / count;
}

// The three rows past the end: the forward filter continued with the last input sample.
template <int L>
[[gnu::always_inline]] inline void continue_forward(double* line, int n, const double* last,
                                                    const Recursive& c) {
    for (int j = 0; j < 3; ++j) {
        double* xi = line + size_t(n + j) * L;
        for (int r = 0; r < L; ++r)
            xi[r] =
                c.B * last[r] + (c.c1 * xi[r - L] + c.c2 * xi[r - 2 * L] + c.c3 * xi[r - 3 * L]);
    }
}

// Rows read ahead in a vertical strip: its rows lie a whole image row apart, too far for
// the processor to guess the next one.
constexpr int kAhead = 40;

// Four lanes of doubles, and four floats: the transposition between rows and lanes.
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef long long Index4 __attribute__((vector_size(32)));
typedef int Int4 __attribute__((vector_size(16)));
typedef long long Int64x4 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rows b[0..3] become columns.
[[gnu::always_inline]] inline void transpose4(Double4* b) {
    const Double4 u0 = __builtin_shuffle(b[0], b[1], Index4{0, 4, 2, 6});
    const Double4 u1 = __builtin_shuffle(b[0], b[1], Index4{1, 5, 3, 7});
    const Double4 u2 = __builtin_shuffle(b[2], b[3], Index4{0, 4, 2, 6});
    const Double4 u3 = __builtin_shuffle(b[2], b[3], Index4{1, 5, 3, 7});
    b[0] = __builtin_shuffle(u0, u2, Index4{0, 1, 4, 5});
    b[1] = __builtin_shuffle(u1, u3, Index4{0, 1, 4, 5});
    b[2] = __builtin_shuffle(u0, u2, Index4{2, 3, 6, 7});
    b[3] = __builtin_shuffle(u1, u3, Index4{2, 3, 6, 7});
}

// A vertical strip of `lanes` (<= kStrip) columns of `n` samples from `in` (row stride
// `stride`) into `out` (row stride `out_stride`). False, with nothing written, when the
// strip holds a transparent or infinite sample.
KV_GAUSS_CLONES bool vertical_strip_clean(const float* in, size_t stride, int n, int lanes,
                                          float* out, size_t out_stride, double* x,
                                          const Recursive& c) {
    constexpr int L = kStrip;
    double* line = x + 3 * L;
    const int m = std::min(n - 1, c.start_count);
    double sum[L] = {};
    for (int i = 0; i <= m; ++i)
        for (int r = 0; r < lanes; ++r) sum[r] += in[size_t(i) * stride + size_t(r)];
    put_start<L>(x, sum, m + 1);
    // Read, check and filter forward row by row.
    unsigned clean = 1;
    for (int i = 0; i < n; ++i) {
        const float* row = in + size_t(i) * stride;
        if (i + kAhead < n)
            for (int r = 0; r < lanes; r += 16) __builtin_prefetch(row + kAhead * stride + r);
        double* xi = line + size_t(i) * L;
        if (lanes == L) {
            for (int r = 0; r < L; ++r) {
                clean &= unsigned(row[r] > kTransparentLimit) & unsigned(row[r] < HUGE_VALF);
                xi[r] = row[r];
            }
        } else {
            for (int r = 0; r < L; ++r) xi[r] = 0;
            for (int r = 0; r < lanes; ++r) {
                clean &= unsigned(row[r] > kTransparentLimit) & unsigned(row[r] < HUGE_VALF);
                xi[r] = row[r];
            }
        }
        forward_step<L>(xi, c);
    }
    if (!clean) return false;
    double last[L] = {};
    for (int r = 0; r < lanes; ++r) last[r] = in[size_t(n - 1) * stride + size_t(r)];
    continue_forward<L>(line, n, last, c);
    // Filter backward and write row by row.
    for (int i = n - 1; i >= 0; --i) {
        double* xi = line + size_t(i) * L;
        backward_step<L>(xi, c);
        float* o = out + size_t(i) * out_stride;
        if (i >= kAhead)
            for (int r = 0; r < lanes; r += 16) __builtin_prefetch(o - kAhead * out_stride + r, 1);
        for (int r = 0; r < lanes; ++r) o[r] = float(xi[r]);
    }
    return true;
}

// A horizontal bundle of `lanes` (<= kRows) rows of `n` samples of the vertical result `t`
// (row stride `t_stride`) with their source rows `in` (row stride `stride`); the blur
// mixed by `a` with the source goes to `out` (row stride `stride`). False, with nothing
// written, when the bundle holds a transparent sample in the source or the vertical
// result. `t` may be `out`: every row is read before one is written.
//
// With `finite_source` (every source sample of the region defined and finite) and the
// full strength, the mix is the blur itself, blurred + source x 0, except that a blur of
// -0 plus a +0 gives +0: the source is read only where the blur is zero.
KV_GAUSS_CLONES bool horizontal_bundle_clean(const float* t, size_t t_stride, int n, int lanes,
                                             const float* in, float* out, size_t stride, double a,
                                             bool finite_source, double* x, const Recursive& c) {
    const bool blur_only = finite_source && a == 1;
    constexpr int L = kRows;
    double* line = x + 3 * L;
    const int m = std::min(n - 1, c.start_count);
    double sum[L] = {};
    for (int r = 0; r < lanes; ++r)
        for (int i = 0; i <= m; ++i) sum[r] += t[size_t(r) * t_stride + size_t(i)];
    put_start<L>(x, sum, m + 1);
    // Rows to lanes four columns at a time (four rows by four in vector code, checking
    // both the vertical result and the source), each column filtered forward as it comes.
    const int n4 = n & ~3, l4 = lanes & ~3;
    const Float4 limit = {kTransparentLimit, kTransparentLimit, kTransparentLimit,
                          kTransparentLimit};
    Int4 ok = {-1, -1, -1, -1};
    unsigned clean = 1;
    for (int i = 0; i < n; i += 4) {
        const int cols = std::min(4, n - i);
        if (cols == 4)
            for (int r = 0; r < l4; r += 4) {
                Double4 b[4];
                for (int k = 0; k < 4; ++k) {
                    const Float4 v = load4(t + size_t(r + k) * t_stride + i);
                    ok &= v > limit;
                    if (!blur_only) ok &= load4(in + size_t(r + k) * stride + i) > limit;
                    b[k] = __builtin_convertvector(v, Double4);
                }
                transpose4(b);
                for (int k = 0; k < 4; ++k) std::memcpy(line + size_t(i + k) * L + r, &b[k], 32);
            }
        for (int r = cols == 4 ? l4 : 0; r < L; ++r)
            for (int k = 0; k < cols; ++k) {
                double& xk = line[size_t(i + k) * L + r];
                if (r < lanes) {
                    const float v = t[size_t(r) * t_stride + size_t(i + k)];
                    const float u = in[size_t(r) * stride + size_t(i + k)];
                    clean &= unsigned(v > kTransparentLimit) & unsigned(u > kTransparentLimit);
                    xk = v;
                } else {
                    xk = 0;
                }
            }
        for (int k = 0; k < cols; ++k) forward_step<L>(line + size_t(i + k) * L, c);
    }
    clean &= unsigned((ok[0] & ok[1] & ok[2] & ok[3]) != 0);
    if (!clean) return false;
    double last[L] = {};
    for (int r = 0; r < lanes; ++r) last[r] = t[size_t(r) * t_stride + size_t(n - 1)];
    continue_forward<L>(line, n, last, c);
    // Filter backward four columns at a time, each group then back to rows and mixed with
    // the source; the last columns beyond a multiple of four first, one by one.
    const double keep = 1 - a;
    for (int i = n - 1; i >= n4; --i) {
        backward_step<L>(line + size_t(i) * L, c);
        for (int r = 0; r < lanes; ++r) {
            const size_t o = size_t(r) * stride + size_t(i);
            out[o] = float(line[size_t(i) * L + r] * a + double(in[o]) * keep);
        }
    }
    for (int i = n4 - 4; i >= 0; i -= 4) {
        for (int k = 3; k >= 0; --k) backward_step<L>(line + size_t(i + k) * L, c);
        for (int r = 0; r < l4; r += 4) {
            Double4 b[4];
            for (int k = 0; k < 4; ++k) std::memcpy(&b[k], line + size_t(i + k) * L + r, 32);
            transpose4(b);
            for (int k = 0; k < 4; ++k) {
                const size_t o = size_t(r + k) * stride + size_t(i);
                Float4 mixed;
                const Int64x4 zero = b[k] == Double4{};
                if (blur_only && !(zero[0] | zero[1] | zero[2] | zero[3])) {
                    mixed = __builtin_convertvector(b[k], Float4);
                } else {
                    const Double4 v = __builtin_convertvector(load4(in + o), Double4);
                    mixed = __builtin_convertvector(b[k] * a + v * keep, Float4);
                }
                std::memcpy(out + o, &mixed, 16);
            }
        }
        for (int r = l4; r < lanes; ++r)
            for (int k = 0; k < 4; ++k) {
                const size_t o = size_t(r) * stride + size_t(i + k);
                out[o] = float(line[size_t(i + k) * L + r] * a + double(in[o]) * keep);
            }
    }
    return true;
}

// The line buffer of the wide path, kept per thread between calls: a fresh megabyte for
// every strip would cost more in page faults than the strip's arithmetic. Buffers for
// very long lines are not kept.
class WideBuffer {
public:
    explicit WideBuffer(int len) : m_size(size_t(len + 6) * kWide) {
        if (m_size > kKeep) {
            m_own = std::make_unique_for_overwrite<double[]>(m_size);
            return;
        }
        if (kept().size() < m_size) kept().resize(m_size);
    }
    double* data() { return m_own ? m_own.get() : kept().data(); }

private:
    static constexpr size_t kKeep = size_t{1} << 19;  // doubles: 4 MiB
    static std::vector<double>& kept() {
        thread_local std::vector<double> buffer;
        return buffer;
    }
    size_t m_size;
    std::unique_ptr<double[]> m_own;
};

Status check(const Image& src, const Image& dst, const GaussParams& p, const WorkRegion& r) {
    if (!detail::in_range(p.radius, 1e-6, 10000)) return bad("radius out of range");
    if (std::isnan(p.strength)) return bad("strength is not a number");
    if (!detail::region_inside(src, r)) return bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height) return bad("size mismatch");
    if (detail::planes_of(src, p.plane).empty()) return bad("no such plane");
    return {};
}

}  // namespace

int gauss_kernel_halo(double radius) {
    int h = 0;
    while (h < 255 && std::exp(-(h / radius) * (h / radius)) >= 0.01) ++h;
    return h;
}

Status gauss_blur(const Image& src, Image& dst, const GaussParams& params, const WorkRegion& region,
                  const Run& run) {
    if (Status s = check(src, dst, params, region); !s.ok()) return s;
    if (run.cancelled()) return detail::cancelled();
    const Recursive c = recursive_coefficients(params.radius);
    const double a = std::clamp(params.strength / 100.0, 0.0, 1.0);
    const int w = src.width;
    const int rw = region.x1 - region.x0 + 1, rh = region.y1 - region.y0 + 1;
    const std::vector<int> planes = detail::planes_of(src, params.plane);
    // The vertical result of each plane: in dst's region when dst is a separate image (it
    // arrives as a copy of src, so a cancel restores it from there), in planes of its own
    // when the blur works in place. Only samples defined in the source are written there,
    // and only those are read back.
    bool separate = true;
    for (int p : planes) separate &= src.plane(p).data() != dst.plane(p).data();
    // Planes rather than vectors: large ones come on huge pages, which saves most of the
    // page faults of a fresh 64 MiB buffer.
    std::vector<Plane> own(separate ? 0 : planes.size());
    for (Plane& m : own) m.resize(size_t(rw) * size_t(rh));
    const size_t first = size_t(region.y0) * w + size_t(region.x0);
    const size_t t_stride = separate ? size_t(w) : size_t(rw);
    auto mid = [&](size_t pi) {
        return separate ? dst.plane(planes[pi]).data() + first : own[pi].data();
    };
    auto restore = [&](Status s) {
        if (!separate) return s;
        for (int p : planes)
            for (int i = 0; i < rh; ++i) {
                const size_t row = first + size_t(i) * w;
                for (int x = 0; x < rw; ++x)
                    if (is_defined(src.plane(p)[row + x]))
                        dst.plane(p)[row + x] = src.plane(p)[row + x];
            }
        return s;
    };
    // Strips and bundles of kWide lines take the clean path when they can and fall back to
    // kLanes lines at a time with the transparency rules otherwise. The vertical pass
    // finds out on the way whether every source sample is defined and finite.
    std::atomic<bool> finite_source{true};
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data() + first;
        float* t = mid(pi);
        Status s = parallel_for(run, (rw + kStrip - 1) / kStrip, 1, [&](int64_t b, int64_t e) {
            WideBuffer wide(rh);
            std::optional<Bundle> bundle;
            double start[kLanes];
            for (int64_t si = b; si < e; ++si) {
                const int s0 = int(si) * kStrip;
                const int strip = std::min(kStrip, rw - s0);
                if (vertical_strip_clean(in + s0, size_t(w), rh, strip, t + s0, t_stride,
                                         wide.data(), c))
                    continue;
                finite_source.store(false, std::memory_order_relaxed);
                if (!bundle) bundle.emplace(rh);
                for (int c0 = s0; c0 < s0 + strip; c0 += kLanes) {
                    const int lanes = std::min(kLanes, rw - c0);
                    bundle->begin();
                    for (int i = 0; i < rh; ++i)
                        for (int r = 0; r < kLanes; ++r)
                            bundle->put(i, r,
                                        r < lanes ? in[size_t(i) * w + c0 + r] : kTransparent);
                    bundle->finish(c.start_count, start);
                    filter_bundle(*bundle, start, c);
                    for (int i = 0; i < rh; ++i) {
                        float* out = t + size_t(i) * t_stride + c0;
                        for (int r = 0; r < lanes; ++r) {
                            const size_t k = size_t(i) * kLanes + size_t(r);
                            if (bundle->is_valid(k))
                                out[r] = float(bundle->x[k]);
                            else if (!separate)
                                out[r] = kTransparent;
                        }
                    }
                }
            }
        });
        if (!s.ok()) return restore(s);
    }
    run.report(0.5);
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data() + first;
        float* out = dst.plane(planes[pi]).data() + first;
        const float* t = mid(pi);
        Status s = parallel_for(run, (rh + kRows - 1) / kRows, 1, [&](int64_t b, int64_t e) {
            WideBuffer wide(rw);
            std::optional<Bundle> bundle;
            double start[kLanes];
            for (int64_t bi = b; bi < e; ++bi) {
                const int s0 = int(bi) * kRows;
                const int rows = std::min(kRows, rh - s0);
                if (horizontal_bundle_clean(t + size_t(s0) * t_stride, t_stride, rw, rows,
                                            in + size_t(s0) * w, out + size_t(s0) * w, size_t(w), a,
                                            finite_source.load(std::memory_order_relaxed),
                                            wide.data(), c))
                    continue;
                if (!bundle) bundle.emplace(rw);
                for (int r0 = s0; r0 < s0 + rows; r0 += kLanes) {
                    const int lanes = std::min(kLanes, rh - r0);
                    bundle->begin();
                    for (int r = 0; r < kLanes; ++r) {
                        const size_t row = size_t(r0 + r) * w;
                        const float* mrow = t + size_t(r0 + r) * t_stride;
                        for (int i = 0; i < rw; ++i)
                            bundle->put(
                                i, r,
                                r < lanes && is_defined(in[row + i]) ? mrow[i] : kTransparent);
                    }
                    bundle->finish(c.start_count, start);
                    filter_bundle(*bundle, start, c);
                    for (int r = 0; r < lanes; ++r) {
                        const size_t row = size_t(r0 + r) * w;
                        for (int i = 0; i < rw; ++i) {
                            const float v = in[row + size_t(i)];
                            if (!is_defined(v)) continue;
                            const double blurred = bundle->x[size_t(i) * kLanes + size_t(r)];
                            out[row + size_t(i)] = float(blurred * a + double(v) * (1 - a));
                        }
                    }
                }
            }
        });
        if (!s.ok()) return restore(s);
    }
    run.report(1.0);
    return {};
}

namespace {

// The direct-kernel passes shared by the plain and the edge-preserving Gaussian.
// `threshold` < 0 means every valid neighbour counts.
Status kernel_passes(const Image& src, Image& dst, const std::vector<int>& planes,
                     const std::vector<double>& k, int h, double threshold, double strength,
                     const WorkRegion& region, const Run& run) {
    const int w = src.width, ht = src.height;
    const int rw = region.x1 - region.x0 + 1, rh = region.y1 - region.y0 + 1;
    const double a = std::clamp(strength, 0.0, 1.0);
    const bool sigma = threshold >= 0;
    // Rows of the region over the full width: the vertical result inside the region,
    // the source outside it (the horizontal pass reads there).
    std::vector<std::vector<float>> mid(planes.size(), std::vector<float>(size_t(w) * rh));
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* t = mid[pi].data();
        Status s = parallel_for(run, rh, 8, [&](int64_t b, int64_t e) {
            std::vector<double> sum(static_cast<size_t>(rw)), wsum(static_cast<size_t>(rw));
            for (int64_t i = b; i < e; ++i) {
                const int y = region.y0 + int(i);
                const float* centre = in + size_t(y) * w + region.x0;
                std::fill(sum.begin(), sum.end(), 0.0);
                std::fill(wsum.begin(), wsum.end(), 0.0);
                for (int d = -h; d <= h; ++d) {
                    const int yy = y + d;
                    if (yy < 0 || yy >= ht) continue;
                    const double kw = k[size_t(std::abs(d))];
                    const float* row = in + size_t(yy) * w + region.x0;
                    for (int x = 0; x < rw; ++x) {
                        const float v = row[x];
                        bool use = is_defined(v);
                        if (sigma) use = use && std::fabs(double(v) - centre[x]) < threshold;
                        sum[size_t(x)] += use ? kw * v : 0.0;
                        wsum[size_t(x)] += use ? kw : 0.0;
                    }
                }
                float* out = t + size_t(i) * w;
                std::copy_n(in + size_t(y) * w, w, out);
                for (int x = 0; x < rw; ++x)
                    if (is_defined(centre[x]) && wsum[size_t(x)] > 0)
                        out[region.x0 + x] = float(sum[size_t(x)] / wsum[size_t(x)]);
            }
        });
        if (!s.ok()) return s;
    }
    run.report(0.5);
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* outp = dst.plane(planes[pi]).data();
        const float* t = mid[pi].data();
        Status s = parallel_for(run, rh, 8, [&](int64_t b, int64_t e) {
            std::vector<float> line(static_cast<size_t>(rw));
            for (int64_t i = b; i < e; ++i) {
                const float* row = t + size_t(i) * w;
                const size_t base = size_t(region.y0 + int(i)) * w;
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float c = row[x];
                    double sum = 0, wsum = 0;
                    const int lo = std::max(x - h, 0), hi = std::min(x + h, w - 1);
                    for (int xx = lo; xx <= hi; ++xx) {
                        const float v = row[xx];
                        if (!is_defined(v)) continue;
                        if (sigma && !(std::fabs(double(v) - c) < threshold)) continue;
                        const double kw = k[size_t(std::abs(xx - x))];
                        sum += kw * v;
                        wsum += kw;
                    }
                    line[size_t(x - region.x0)] = wsum > 0 ? float(sum / wsum) : c;
                }
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float v = in[base + size_t(x)];
                    if (!is_defined(v)) continue;
                    const double blurred = line[size_t(x - region.x0)];
                    outp[base + size_t(x)] =
                        sigma ? float(blurred) : float(blurred * a + double(v) * (1 - a));
                }
            }
        });
        if (!s.ok()) return s;
    }
    run.report(1.0);
    return {};
}

std::vector<double> kernel_table(double radius) {
    std::vector<double> k(256);
    for (int i = 0; i < 256; ++i) {
        const double u = i / radius;
        k[size_t(i)] = u > 100 ? 0.0 : std::pow(2.718281828459, -(u * u));
    }
    return k;
}

}  // namespace

Status gauss_kernel_blur(const Image& src, Image& dst, const GaussParams& params,
                         const WorkRegion& region, const Run& run) {
    if (Status s = check(src, dst, params, region); !s.ok()) return s;
    if (run.cancelled()) return detail::cancelled();
    const std::vector<double> k = kernel_table(params.radius);
    int h = 0;
    while (h < 255 && k[size_t(h)] >= 0.01) ++h;
    return kernel_passes(src, dst, detail::planes_of(src, params.plane), k, h, -1,
                         params.strength / 100.0, region, run);
}

Status sigma_gauss(const Image& src, Image& dst, int plane, double threshold, double radius,
                   const WorkRegion& region, const Run& run) {
    GaussParams p;
    p.radius = radius;
    p.plane = plane;
    if (Status s = check(src, dst, p, region); !s.ok()) return s;
    if (!(threshold >= 0) || !std::isfinite(threshold)) return bad("threshold out of range");
    if (run.cancelled()) return detail::cancelled();
    const std::vector<double> k = kernel_table(radius);
    int h = 0;
    while (h < 255 && k[size_t(h)] >= 0.02) ++h;
    h = std::max(h - 1, 1);
    return kernel_passes(src, dst, detail::planes_of(src, plane), k, h, threshold, 1.0, region,
                         run);
}

namespace {

// Mode 5 leaves a region narrower or lower than 3 pixels alone.
bool smooth_region(const WorkRegion& r) { return r.x1 - r.x0 >= 2 && r.y1 - r.y0 >= 2; }

// The full-strength blur of `planes` within the region, into `blurred` (a copy of src).
Status gauss_smooth_blur(const Image& src, Image& blurred, double radius,
                         const std::vector<int>& planes, const WorkRegion& region,
                         const Run& run) {
    if (!detail::in_range(radius, 0.05, 10000)) return bad("radius out of range");
    if (run.cancelled()) return detail::cancelled();
    if (!smooth_region(region)) return {};
    GaussParams p;
    p.radius = radius;
    p.strength = 100;
    for (int plane : planes) {
        p.plane = plane;
        if (Status s = gauss_blur(src, blurred, p, region, run); !s.ok()) return s;
    }
    return {};
}

// dst = blurred x percent + src x (100 - percent) on the defined pixels of the region.
Status gauss_smooth_mix(const Image& src, const Image& blurred, Image& dst, double percent,
                        const std::vector<int>& planes, const WorkRegion& region,
                        const Run& run) {
    if (!smooth_region(region)) return {};
    const double a = percent / 100.0;
    const int w = src.width;
    for (int plane : planes) {
        const float* in = src.plane(plane).data();
        const float* b = blurred.plane(plane).data();
        float* out = dst.plane(plane).data();
        Status s = parallel_for(run, region.y1 - region.y0 + 1, 16, [&](int64_t y0, int64_t y1) {
            for (int64_t i = y0; i < y1; ++i) {
                const size_t row = size_t(region.y0 + int(i)) * size_t(w);
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float v = in[row + size_t(x)];
                    if (!is_defined(v)) continue;
                    const double blurred = b[row + size_t(x)];
                    out[row + size_t(x)] = float(blurred * a + double(v) * (1 - a));
                }
            }
        });
        if (!s.ok()) return s;
    }
    return {};
}

}  // namespace

namespace {

// Mode 5's intermediate image: every plane blurred at full strength within the region
// (left as the source for a region narrower or lower than 3 pixels).
Status gauss_smooth_auxiliary(const Image& src, Image& aux, const OpValues& v,
                              const WorkRegion& region, const Run& run) {
    // Every plane: the kept blur must not depend on which planes are active now.
    return gauss_smooth_blur(src, aux, v.value("radius"), detail::masked_planes(src, 0b1110),
                             region, run);
}

// "&Gauss glätten": radius 0.5..100, blurred share 0..100 %. The kernel recombines the
// kept blur (OpValues::auxiliary) with the source by the strength; without one it blurs
// first itself, with the same result.
Status gauss_smooth_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                       const Run& run, std::string& summary) {
    {
        const double r = v.value("radius"), percent = v.value("strength");
        if (!detail::in_range(r, 0.05, 10000)) return bad("radius out of range");
        if (!detail::in_range(percent, 0, 100)) return bad("strength out of range");
        if (run.cancelled()) return detail::cancelled();
        const std::vector<int> planes = detail::masked_planes(src, v.working_planes_mask);
        const Image* blurred = v.auxiliary;
        Image own;
        if (!blurred) {
            // Without a kept blur (scripts, tests) the same two stages run here, so the
            // result does not depend on whether the dialog kept one.
            own = src;
            if (Status s = gauss_smooth_blur(src, own, r, planes, region, run); !s.ok())
                return s;
            blurred = &own;
        } else if (blurred->width != src.width || blurred->height != src.height ||
                   blurred->plane_count != src.plane_count) {
            return bad("intermediate image does not fit");
        }
        if (Status s = gauss_smooth_mix(src, *blurred, dst, percent, planes, region, run);
            !s.ok())
            return s;
        summary = " R" + format_fixed(r, 2) + " P" + format_fixed(round_even(percent), 0);
        return {};
    }
}

}  // namespace

void add_gauss_smooth(OperationList& l) {
    OperationDescriptor d =
        filter_mode(5, "gauss-smooth", "&Gauss glätten",
                    {valid(quadratic_slider("radius", "Radius", 0.5, 100, 16), 0.05, 10000),
                     slider("strength", "Stärke in %", 0, 100, 160)},
                    true);
    // The kept blur depends on the radius alone; the strength only recombines.
    d.change_needs_compute = {true, false, false};
    d.kernel = gauss_smooth_op;
    d.auxiliary = gauss_smooth_auxiliary;
    l.push_back(std::move(d));
}

}  // namespace kv
