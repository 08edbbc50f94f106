#include "process/fft/fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <numbers>

#include "core/simd.h"

namespace kv {
namespace {

// The radices the engine runs, in the order it takes them: 8 first (fewest passes over
// the data; a power of two left over as 8 x 2 runs as 4 x 4), then 4, 2, 3, 5 and any
// other prime up to 37 with the general butterfly.
std::vector<int> engine_radices(int n) {
    std::vector<int> r;
    while (n % 8 == 0) {
        r.push_back(8);
        n /= 8;
    }
    if (n % 4 == 0) {
        r.push_back(4);
        n /= 4;
    } else if (n % 2 == 0) {
        if (!r.empty()) {
            r.back() = 4;
            r.push_back(4);
        } else {
            r.push_back(2);
        }
        n /= 2;
    }
    for (int p = 3; p <= kFftLargestPrime && n > 1; p += 2)
        while (n % p == 0) {
            r.push_back(p);
            n /= p;
        }
    if (n != 1) r.clear();
    return r;
}

// Where the lines of a transform lie. A pass reads and writes samples a power of two
// apart; lines that start at nearly equal offsets into a 4 KiB page would then compete
// for the same few cache sets. FftLines puts the real line at offset 0 and the imaginary
// line at 2 KiB, the scratch lines of the passes go to 1 and 3 KiB.
constexpr size_t kPage = 512;  // doubles

// Distance of the imaginary line from the real one: whole pages and half a page more.
size_t line_span(size_t n) {
    return (n + kPage - 1) / kPage * kPage + kPage / 2;
}

// The first address at or after p that lies `offset` doubles into a page.
double* at_page_offset(double* p, size_t offset) {
    const size_t at = (reinterpret_cast<uintptr_t>(p) / sizeof(double)) % kPage;
    return p + (offset + kPage - at) % kPage;
}

// Lines of the calling thread, grown as needed and kept for the next call: the scratch
// lines, and lines like those of FftLines for data the caller placed badly.
struct WorkLines {
    double *re, *im, *scratch_re, *scratch_im;
};

WorkLines work_lines(size_t n) {
    thread_local std::vector<double> buffer;
    const size_t span = line_span(n);
    if (buffer.size() < 4 * span + 2 * kPage) buffer.resize(4 * span + 2 * kPage);
    double* re = at_page_offset(buffer.data(), 0);
    double* scratch_re = at_page_offset(re + 2 * span, kPage / 4);
    return {re, re + span, scratch_re, scratch_re + span};
}

// True when no two of the lines start within 512 bytes of each other's page offset.
bool placed_apart(std::initializer_list<const double*> lines) {
    for (const double* a : lines)
        for (const double* b : lines) {
            if (a == b) continue;
            const uintptr_t d =
                (reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(b)) % 4096;
            if (d < 512 || d > 4096 - 512) return false;
        }
    return true;
}

}  // namespace

namespace detail {

#define KV_INLINE inline __attribute__((always_inline))

// The value type of the butterflies: one double, or one per interleaved signal. Every
// operation on the lanes is the same IEEE operation on each lane, so a lane gives the
// bytes a plain double would. Loads and stores of lanes need no alignment.
struct Single {
    using type = double;
};
using Lanes = simd::LooseVectorOf<double, FftPlan::kLanes>;

// Writes output u of a butterfly, turned by its twiddle unless all twiddles are 1.
template <class T, bool kTurn>
KV_INLINE void put(typename T::type* yr, typename T::type* yi, size_t o, const typename T::type& tr,
                   const typename T::type& ti, const double* wr, const double* wi, int u) {
    if constexpr (kTurn) {
        yr[o] = tr * wr[u - 1] - ti * wi[u - 1];
        yi[o] = tr * wi[u - 1] + ti * wr[u - 1];
    } else {
        yr[o] = tr;
        yi[o] = ti;
    }
}

// The butterflies of one j of a pass, for every interleaved sequence q < s: the p inputs
// x[q + t ts] (ts = s m) go through a p-point transform and output u goes to y[q + u s].
template <class T, bool kTurn>
KV_INLINE void radix2(const FftPlan::Stage&, const typename T::type* xr, const typename T::type* xi,
                      typename T::type* yr, typename T::type* yi, size_t s, size_t ts,
                      const double* wr, const double* wi) {
    using V = typename T::type;
    for (size_t q = 0; q < s; ++q) {
        const V ar = xr[q], ai = xi[q], br = xr[q + ts], bi = xi[q + ts];
        yr[q] = ar + br;
        yi[q] = ai + bi;
        put<T, kTurn>(yr, yi, q + s, ar - br, ai - bi, wr, wi, 1);
    }
}

template <class T, bool kTurn>
KV_INLINE void radix4(const FftPlan::Stage&, const typename T::type* xr, const typename T::type* xi,
                      typename T::type* yr, typename T::type* yi, size_t s, size_t ts,
                      const double* wr, const double* wi) {
    using V = typename T::type;
    for (size_t q = 0; q < s; ++q) {
        const size_t i0 = q, i1 = q + ts, i2 = q + 2 * ts, i3 = q + 3 * ts;
        const V s02r = xr[i0] + xr[i2], s02i = xi[i0] + xi[i2];
        const V d02r = xr[i0] - xr[i2], d02i = xi[i0] - xi[i2];
        const V s13r = xr[i1] + xr[i3], s13i = xi[i1] + xi[i3];
        const V d13r = xr[i1] - xr[i3], d13i = xi[i1] - xi[i3];
        yr[q] = s02r + s13r;
        yi[q] = s02i + s13i;
        // u = 1: d02 - i d13; u = 3: d02 + i d13
        put<T, kTurn>(yr, yi, q + s, d02r + d13i, d02i - d13r, wr, wi, 1);
        put<T, kTurn>(yr, yi, q + 2 * s, s02r - s13r, s02i - s13i, wr, wi, 2);
        put<T, kTurn>(yr, yi, q + 3 * s, d02r - d13i, d02i + d13r, wr, wi, 3);
    }
}

template <class T, bool kTurn>
KV_INLINE void radix8(const FftPlan::Stage&, const typename T::type* xr, const typename T::type* xi,
                      typename T::type* yr, typename T::type* yi, size_t s, size_t ts,
                      const double* wr, const double* wi) {
    using V = typename T::type;
    const double h = std::numbers::sqrt2 / 2;
    for (size_t q = 0; q < s; ++q) {
        // Even samples 0, 2, 4, 6 and odd samples 1, 3, 5, 7 through 4-point transforms.
        const V s04r = xr[q] + xr[q + 4 * ts], s04i = xi[q] + xi[q + 4 * ts];
        const V d04r = xr[q] - xr[q + 4 * ts], d04i = xi[q] - xi[q + 4 * ts];
        const V s26r = xr[q + 2 * ts] + xr[q + 6 * ts], s26i = xi[q + 2 * ts] + xi[q + 6 * ts];
        const V d26r = xr[q + 2 * ts] - xr[q + 6 * ts], d26i = xi[q + 2 * ts] - xi[q + 6 * ts];
        const V s15r = xr[q + ts] + xr[q + 5 * ts], s15i = xi[q + ts] + xi[q + 5 * ts];
        const V d15r = xr[q + ts] - xr[q + 5 * ts], d15i = xi[q + ts] - xi[q + 5 * ts];
        const V s37r = xr[q + 3 * ts] + xr[q + 7 * ts], s37i = xi[q + 3 * ts] + xi[q + 7 * ts];
        const V d37r = xr[q + 3 * ts] - xr[q + 7 * ts], d37i = xi[q + 3 * ts] - xi[q + 7 * ts];
        const V e0r = s04r + s26r, e0i = s04i + s26i, e2r = s04r - s26r, e2i = s04i - s26i;
        const V e1r = d04r + d26i, e1i = d04i - d26r, e3r = d04r - d26i, e3i = d04i + d26r;
        const V o0r = s15r + s37r, o0i = s15i + s37i, o2r = s15r - s37r, o2i = s15i - s37i;
        const V o1r = d15r + d37i, o1i = d15i - d37r, o3r = d15r - d37i, o3i = d15i + d37r;
        // The odd half turned by exp(-2 pi i u / 8), u = 1, 2, 3.
        const V t1r = (o1r + o1i) * h, t1i = (o1i - o1r) * h;
        const V t3r = (o3i - o3r) * h, t3i = -((o3r + o3i) * h);
        yr[q] = e0r + o0r;
        yi[q] = e0i + o0i;
        put<T, kTurn>(yr, yi, q + s, e1r + t1r, e1i + t1i, wr, wi, 1);
        put<T, kTurn>(yr, yi, q + 2 * s, e2r + o2i, e2i - o2r, wr, wi, 2);
        put<T, kTurn>(yr, yi, q + 3 * s, e3r + t3r, e3i + t3i, wr, wi, 3);
        put<T, kTurn>(yr, yi, q + 4 * s, e0r - o0r, e0i - o0i, wr, wi, 4);
        put<T, kTurn>(yr, yi, q + 5 * s, e1r - t1r, e1i - t1i, wr, wi, 5);
        put<T, kTurn>(yr, yi, q + 6 * s, e2r - o2i, e2i + o2r, wr, wi, 6);
        put<T, kTurn>(yr, yi, q + 7 * s, e3r - t3r, e3i - t3i, wr, wi, 7);
    }
}

template <class T, bool kTurn>
KV_INLINE void radix3(const FftPlan::Stage&, const typename T::type* xr, const typename T::type* xi,
                      typename T::type* yr, typename T::type* yi, size_t s, size_t ts,
                      const double* wr, const double* wi) {
    using V = typename T::type;
    const double c = -0.5, sn = -std::numbers::sqrt3 / 2;  // exp(-2 pi i / 3)
    for (size_t q = 0; q < s; ++q) {
        const size_t i0 = q, i1 = q + ts, i2 = q + 2 * ts;
        const V sr = xr[i1] + xr[i2], si = xi[i1] + xi[i2];
        const V dr = xr[i1] - xr[i2], di = xi[i1] - xi[i2];
        const V mr = xr[i0] + sr * c, mi = xi[i0] + si * c;
        yr[q] = xr[i0] + sr;
        yi[q] = xi[i0] + si;
        // u = 1: m + i sn d; u = 2: m - i sn d
        put<T, kTurn>(yr, yi, q + s, mr - di * sn, mi + dr * sn, wr, wi, 1);
        put<T, kTurn>(yr, yi, q + 2 * s, mr + di * sn, mi - dr * sn, wr, wi, 2);
    }
}

template <class T, bool kTurn>
KV_INLINE void radix5(const FftPlan::Stage&, const typename T::type* xr, const typename T::type* xi,
                      typename T::type* yr, typename T::type* yi, size_t s, size_t ts,
                      const double* wr, const double* wi) {
    using V = typename T::type;
    // exp(-2 pi i / 5) = c1 - i s1, exp(-4 pi i / 5) = c2 - i s2
    const double c1 = 0.30901699437494742, c2 = -0.80901699437494742;
    const double s1 = 0.95105651629515357, s2 = 0.58778525229247313;
    for (size_t q = 0; q < s; ++q) {
        const V a0r = xr[q], a0i = xi[q];
        const V t1r = xr[q + ts] + xr[q + 4 * ts], t1i = xi[q + ts] + xi[q + 4 * ts];
        const V t2r = xr[q + 2 * ts] + xr[q + 3 * ts], t2i = xi[q + 2 * ts] + xi[q + 3 * ts];
        const V t3r = xr[q + ts] - xr[q + 4 * ts], t3i = xi[q + ts] - xi[q + 4 * ts];
        const V t4r = xr[q + 2 * ts] - xr[q + 3 * ts], t4i = xi[q + 2 * ts] - xi[q + 3 * ts];
        yr[q] = a0r + t1r + t2r;
        yi[q] = a0i + t1i + t2i;
        // X[u] = A - i B, X[5 - u] = A + i B with the even parts A and odd parts B below.
        const V a1r = a0r + t1r * c1 + t2r * c2, a1i = a0i + t1i * c1 + t2i * c2;
        const V b1r = t3r * s1 + t4r * s2, b1i = t3i * s1 + t4i * s2;
        const V a2r = a0r + t1r * c2 + t2r * c1, a2i = a0i + t1i * c2 + t2i * c1;
        const V b2r = t3r * s2 - t4r * s1, b2i = t3i * s2 - t4i * s1;
        put<T, kTurn>(yr, yi, q + s, a1r + b1i, a1i - b1r, wr, wi, 1);
        put<T, kTurn>(yr, yi, q + 2 * s, a2r + b2i, a2i - b2r, wr, wi, 2);
        put<T, kTurn>(yr, yi, q + 3 * s, a2r - b2i, a2i + b2r, wr, wi, 3);
        put<T, kTurn>(yr, yi, q + 4 * s, a1r - b1i, a1i + b1r, wr, wi, 4);
    }
}

// General odd radix (7 .. 37): a direct p-point transform with the roots of unity taken
// from the stage's table; symmetric pairs (u, p - u) share the sums.
template <class T, bool kTurn>
KV_INLINE void radix_odd(const FftPlan::Stage& st, const typename T::type* xr,
                         const typename T::type* xi, typename T::type* yr, typename T::type* yi,
                         size_t s, size_t ts, const double* wr, const double* wi) {
    using V = typename T::type;
    const int p = st.radix, half = p / 2;
    const double* rr = st.root_re.data();
    const double* ri = st.root_im.data();
    V ar[kFftLargestPrime]{}, ai[kFftLargestPrime]{};
    for (size_t q = 0; q < s; ++q) {
        for (int t = 0; t < p; ++t) {
            ar[t] = xr[q + size_t(t) * ts];
            ai[t] = xi[q + size_t(t) * ts];
        }
        V s0r = ar[0], s0i = ai[0];
        for (int t = 1; t < p; ++t) {
            s0r += ar[t];
            s0i += ai[t];
        }
        yr[q] = s0r;
        yi[q] = s0i;
        for (int u = 1; u <= half; ++u) {
            // X[u] = sum a_t r^(tu), X[p-u] = sum a_t conj(r^(tu)); split in the parts
            // that are even and odd in t <-> p - t.
            V er = ar[0], ei = ai[0], orr{}, oi{};
            int k = 0;  // t * u mod p, stepped without a division
            for (int t = 1; t <= half; ++t) {
                k += u;
                if (k >= p) k -= p;
                const V pr = ar[t] + ar[p - t], pi = ai[t] + ai[p - t];
                const V mr = ar[t] - ar[p - t], mi = ai[t] - ai[p - t];
                er += pr * rr[k];
                ei += pi * rr[k];
                orr += mr * ri[k];
                oi += mi * ri[k];
            }
            // r^(tu) = c + i s: even part c (a_t + a_{p-t}), odd part i s (a_t - a_{p-t})
            put<T, kTurn>(yr, yi, q + size_t(u) * s, er - oi, ei + orr, wr, wi, u);
            put<T, kTurn>(yr, yi, q + size_t(p - u) * s, er + oi, ei - orr, wr, wi, p - u);
        }
    }
}

template <class T, bool kTurn>
KV_INLINE void butterflies(const FftPlan::Stage& st, const typename T::type* xr,
                           const typename T::type* xi, typename T::type* yr, typename T::type* yi,
                           size_t s, size_t ts, const double* wr, const double* wi) {
    switch (st.radix) {
        case 8:
            return radix8<T, kTurn>(st, xr, xi, yr, yi, s, ts, wr, wi);
        case 4:
            return radix4<T, kTurn>(st, xr, xi, yr, yi, s, ts, wr, wi);
        case 2:
            return radix2<T, kTurn>(st, xr, xi, yr, yi, s, ts, wr, wi);
        case 3:
            return radix3<T, kTurn>(st, xr, xi, yr, yi, s, ts, wr, wi);
        case 5:
            return radix5<T, kTurn>(st, xr, xi, yr, yi, s, ts, wr, wi);
        default:
            return radix_odd<T, kTurn>(st, xr, xi, yr, yi, s, ts, wr, wi);
    }
}

// One self-sorting (Stockham) decimation-in-frequency pass: for every sequence q of
// the s interleaved ones and every j < m, the p samples x[q + s (j + t m)] go through a
// p-point transform, are turned by exp(-2 pi i j u / (p m)) and land at y[q + s (p j + u)].
// After the last pass the result is in natural order. For j = 0 every twiddle is 1.
template <class T>
KV_INLINE void pass(const FftPlan::Stage& st, const typename T::type* xr,
                    const typename T::type* xi, typename T::type* yr, typename T::type* yi) {
    const size_t p = size_t(st.radix), m = size_t(st.span), s = size_t(st.stride);
    const size_t ts = s * m;
    butterflies<T, false>(st, xr, xi, yr, yi, s, ts, nullptr, nullptr);
    for (size_t j = 1; j < m; ++j) {
        const double* wr = st.tw_re.data() + j * (p - 1);
        const double* wi = st.tw_im.data() + j * (p - 1);
        butterflies<T, true>(st, xr + s * j, xi + s * j, yr + s * p * j, yi + s * p * j, s, ts, wr,
                             wi);
    }
}

template <class T>
KV_INLINE void run_stages(const std::vector<FftPlan::Stage>& stages, typename T::type* re,
                          typename T::type* im, typename T::type* scratch_re,
                          typename T::type* scratch_im) {
    using V = typename T::type;
    V *xr = re, *xi = im, *yr = scratch_re, *yi = scratch_im;
    // The last pass (span 1) puts each butterfly's outputs where its inputs were, so it
    // can work in place; with an odd number of passes it does, and the result needs no
    // copy back.
    const size_t last = stages.size() - 1;
    for (size_t k = 0; k < stages.size(); ++k) {
        if (k == last && stages.size() % 2) {
            pass<T>(stages[k], xr, xi, xr, xi);
            break;
        }
        pass<T>(stages[k], xr, xi, yr, yi);
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
}

// Built for each processor family (the four lanes in one instruction from AVX2 on).
KV_SIMD_CLONES
void fft_single(const std::vector<FftPlan::Stage>& stages, double* re, double* im,
                double* scratch_re, double* scratch_im) {
    run_stages<Single>(stages, re, im, scratch_re, scratch_im);
}

KV_SIMD_CLONES
void fft_lanes(const std::vector<FftPlan::Stage>& stages, double* re, double* im,
               double* scratch_re, double* scratch_im) {
    using V = Lanes::type;
    run_stages<Lanes>(stages, reinterpret_cast<V*>(re), reinterpret_cast<V*>(im),
                      reinterpret_cast<V*>(scratch_re), reinterpret_cast<V*>(scratch_im));
}

#undef KV_INLINE

}  // namespace detail

FftPlan::FftPlan(int n) : m_n(n) {
    int len = n, stride = 1;
    for (int p : engine_radices(n)) {
        Stage st;
        st.radix = p;
        st.span = len / p;
        st.stride = stride;
        st.tw_re.resize(size_t(st.span) * size_t(p - 1));
        st.tw_im.resize(st.tw_re.size());
        for (int j = 0; j < st.span; ++j)
            for (int u = 1; u < p; ++u) {
                // Reduce the angle exactly in integers before the trigonometry.
                const long long k = (long long)j * u % len;
                const double a = -2 * std::numbers::pi * double(k) / len;
                st.tw_re[size_t(j) * size_t(p - 1) + size_t(u - 1)] = std::cos(a);
                st.tw_im[size_t(j) * size_t(p - 1) + size_t(u - 1)] = std::sin(a);
            }
        if (p > 5)
            for (int k = 0; k < p; ++k) {
                const double a = -2 * std::numbers::pi * k / p;
                st.root_re.push_back(std::cos(a));
                st.root_im.push_back(std::sin(a));
            }
        m_stages.push_back(std::move(st));
        len /= p;
        stride *= p;
    }
}

std::shared_ptr<const FftPlan> FftPlan::get(int n) {
    if (n < 1 || n > kFftMaxLength || !fft_length_ok(n)) return nullptr;
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const FftPlan>> cache;
    std::lock_guard lock(mutex);
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;
    // Commands use one or two lengths at a time; drop old plans rather than grow.
    if (cache.size() >= 32) cache.clear();
    auto plan = std::make_shared<const FftPlan>(n);
    cache.emplace(n, plan);
    return plan;
}

namespace {

// Runs `transform` (fft_single or fft_lanes) on `count` values per array where they are,
// or on copies in well-placed work lines when the caller's arrays share cache sets.
template <class Transform>
void run_placed(const std::vector<FftPlan::Stage>& stages, size_t count, double* re, double* im,
                Transform transform) {
    const WorkLines w = work_lines(count);
    if (placed_apart({re, im, w.scratch_re, w.scratch_im})) {
        transform(stages, re, im, w.scratch_re, w.scratch_im);
        return;
    }
    std::copy_n(re, count, w.re);
    std::copy_n(im, count, w.im);
    transform(stages, w.re, w.im, w.scratch_re, w.scratch_im);
    std::copy_n(w.re, count, re);
    std::copy_n(w.im, count, im);
}

}  // namespace

void FftPlan::forward(double* re, double* im) const {
    if (m_stages.empty()) return;  // length 1
    run_placed(m_stages, size_t(m_n), re, im, detail::fft_single);
}

void FftPlan::forward_lanes(double* re, double* im) const {
    if (m_stages.empty()) return;
    run_placed(m_stages, size_t(m_n) * kLanes, re, im, detail::fft_lanes);
}

FftLines::FftLines(size_t n) : m_n(n), m_values(2 * line_span(n) + kPage) {
    m_re = at_page_offset(m_values.data(), 0);
    m_im = m_re + line_span(n);
}

int pow2_size(int length) {
    int n = 1;
    while (n < length && n < (1 << 30)) n *= 2;
    return n;
}

bool fft_length_ok(int n) {
    if (n < 1) return false;
    for (int p = 2; p <= kFftLargestPrime && n > 1; ++p)
        while (n % p == 0) n /= p;
    return n == 1;
}

int mixed_radix_size(int length, bool even) {
    int n = std::max(length, 1);
    if (even && n % 2) ++n;
    const int step = even ? 2 : 1;
    while (mixed_radix_factors(n).empty()) n += step;
    return n;
}

std::vector<int> mixed_radix_factors(int n) {
    if (n < 1) return {};
    std::vector<int> f;
    bool took8 = false;
    for (int d : {10, 8, 5, 4, 3, 2})
        while (n % d == 0) {
            f.push_back(d);
            took8 = took8 || d == 8;
            n /= d;
        }
    if (took8 && !f.empty() && f.back() == 2) {
        // 8 x 2 runs faster as 4 x 4.
        auto eight = std::find(f.begin(), f.end(), 8);
        *eight = 4;
        f.back() = 4;
    }
    for (int d = 2; d * d <= n; ++d)
        while (n % d == 0) {
            f.push_back(d);
            n /= d;
        }
    if (n > 1) f.push_back(n);
    std::reverse(f.begin(), f.end());
    if (f.empty()) f.push_back(1);
    if (f.front() > kFftLargestPrime) return {};
    return f;
}

}  // namespace kv
