// The recursive Gaussian blur: every line of the region filtered forward and backward,
// the same cost for every radius.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "core/numbers.h"
#include "core/simd.h"
#include "core/parallel.h"
#include "process/smooth/gauss.h"
#include "process/smooth/gauss_internal.h"
#include "process/smooth/smooth_common.h"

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
using simd::Double4;
using simd::Float4;
using simd::Int32x4;
using simd::Int64x4;
using simd::load;
using simd::transpose4;

// A vertical strip of `lanes` (<= kStrip) columns of `n` samples from `in` (row stride
// `stride`) into `out` (row stride `out_stride`). False, with nothing written, when the
// strip holds a transparent or infinite sample.
KV_SIMD_CLONES bool vertical_strip_clean(const float* in, size_t stride, int n, int lanes,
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
KV_SIMD_CLONES bool horizontal_bundle_clean(const float* t, size_t t_stride, int n, int lanes,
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
    Int32x4 ok = {-1, -1, -1, -1};
    unsigned clean = 1;
    for (int i = 0; i < n; i += 4) {
        const int cols = std::min(4, n - i);
        if (cols == 4)
            for (int r = 0; r < l4; r += 4) {
                Double4 b[4];
                for (int k = 0; k < 4; ++k) {
                    const Float4 v = load<Float4>(t + size_t(r + k) * t_stride + i);
                    ok &= v > limit;
                    if (!blur_only) ok &= load<Float4>(in + size_t(r + k) * stride + i) > limit;
                    b[k] = __builtin_convertvector(v, Double4);
                }
                transpose4(b);
                for (int k = 0; k < 4; ++k) simd::store(line + size_t(i + k) * L + r, b[k]);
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
            for (int k = 0; k < 4; ++k) b[k] = load<Double4>(line + size_t(i + k) * L + r);
            transpose4(b);
            for (int k = 0; k < 4; ++k) {
                const size_t o = size_t(r + k) * stride + size_t(i);
                Float4 mixed;
                const Int64x4 zero = b[k] == Double4{};
                if (blur_only && simd::none(zero)) {
                    mixed = __builtin_convertvector(b[k], Float4);
                } else {
                    const Double4 v = __builtin_convertvector(load<Float4>(in + o), Double4);
                    mixed = __builtin_convertvector(b[k] * a + v * keep, Float4);
                }
                simd::store(out + o, mixed);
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

}  // namespace

Status gauss_blur(const Image& src, Image& dst, const GaussParams& params, const WorkRegion& region,
                  const Run& run) {
    if (Status s = detail::gauss_check(src, dst, params, region); !s.ok()) return s;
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

}  // namespace kv
