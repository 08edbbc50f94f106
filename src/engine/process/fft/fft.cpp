#include "process/fft/fft.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace kv {
namespace {

// The radices the engine runs, in the order it takes them: 4 first (fewest passes over
// the data), then 2, 3, 5 and any other prime up to 37 with the general butterfly.
std::vector<int> engine_radices(int n) {
    std::vector<int> r;
    while (n % 4 == 0) {
        r.push_back(4);
        n /= 4;
    }
    for (int p = 2; p <= kFftLargestPrime && n > 1; ++p)
        while (n % p == 0) {
            r.push_back(p);
            n /= p;
        }
    if (n != 1) r.clear();
    return r;
}

// Scratch lines of the calling thread, grown as needed and kept for the next call.
std::vector<double>& scratch(int which, size_t n) {
    thread_local std::vector<double> buffers[2];
    std::vector<double>& b = buffers[which];
    if (b.size() < n) b.resize(n);
    return b;
}

// One self-sorting (Stockham) decimation-in-frequency pass: for every sequence q of
// the s interleaved ones and every j < m, the p samples x[q + s (j + t m)] go through a
// p-point transform, are turned by exp(-2 pi i j u / (p m)) and land at y[q + s (p j + u)].
// After the last pass the result is in natural order.
void pass(const FftPlan::Stage& st, const double* xr, const double* xi, double* yr, double* yi) {
    const int p = st.radix, m = st.span, s = st.stride;
    const double* twr = st.tw_re.data();
    const double* twi = st.tw_im.data();
    auto in = [&](int q, int j, int t) { return size_t(q) + size_t(s) * size_t(j + t * m); };
    auto out = [&](int q, int j, int u) { return size_t(q) + size_t(s) * size_t(p * j + u); };
    if (p == 2) {
        for (int j = 0; j < m; ++j) {
            const double wr = twr[j], wi = twi[j];
            for (int q = 0; q < s; ++q) {
                const size_t a = in(q, j, 0), b = in(q, j, 1);
                const double ar = xr[a], ai = xi[a], br = xr[b], bi = xi[b];
                const size_t o = out(q, j, 0);
                yr[o] = ar + br;
                yi[o] = ai + bi;
                const double dr = ar - br, di = ai - bi;
                yr[o + size_t(s)] = dr * wr - di * wi;
                yi[o + size_t(s)] = dr * wi + di * wr;
            }
        }
        return;
    }
    if (p == 4) {
        for (int j = 0; j < m; ++j) {
            const double w1r = twr[3 * j], w1i = twi[3 * j];
            const double w2r = twr[3 * j + 1], w2i = twi[3 * j + 1];
            const double w3r = twr[3 * j + 2], w3i = twi[3 * j + 2];
            for (int q = 0; q < s; ++q) {
                const size_t i0 = in(q, j, 0), i1 = in(q, j, 1), i2 = in(q, j, 2), i3 = in(q, j, 3);
                const double s02r = xr[i0] + xr[i2], s02i = xi[i0] + xi[i2];
                const double d02r = xr[i0] - xr[i2], d02i = xi[i0] - xi[i2];
                const double s13r = xr[i1] + xr[i3], s13i = xi[i1] + xi[i3];
                const double d13r = xr[i1] - xr[i3], d13i = xi[i1] - xi[i3];
                const size_t o = out(q, j, 0), os = size_t(s);
                yr[o] = s02r + s13r;
                yi[o] = s02i + s13i;
                // u = 1: d02 - i d13
                double tr = d02r + d13i, ti = d02i - d13r;
                yr[o + os] = tr * w1r - ti * w1i;
                yi[o + os] = tr * w1i + ti * w1r;
                tr = s02r - s13r;
                ti = s02i - s13i;
                yr[o + 2 * os] = tr * w2r - ti * w2i;
                yi[o + 2 * os] = tr * w2i + ti * w2r;
                // u = 3: d02 + i d13
                tr = d02r - d13i;
                ti = d02i + d13r;
                yr[o + 3 * os] = tr * w3r - ti * w3i;
                yi[o + 3 * os] = tr * w3i + ti * w3r;
            }
        }
        return;
    }
    if (p == 3) {
        const double c = -0.5, sn = -std::sqrt(3.0) / 2;  // exp(-2 pi i / 3)
        for (int j = 0; j < m; ++j) {
            const double w1r = twr[2 * j], w1i = twi[2 * j];
            const double w2r = twr[2 * j + 1], w2i = twi[2 * j + 1];
            for (int q = 0; q < s; ++q) {
                const size_t i0 = in(q, j, 0), i1 = in(q, j, 1), i2 = in(q, j, 2);
                const double sr = xr[i1] + xr[i2], si = xi[i1] + xi[i2];
                const double dr = xr[i1] - xr[i2], di = xi[i1] - xi[i2];
                const double mr = xr[i0] + c * sr, mi = xi[i0] + c * si;
                const size_t o = out(q, j, 0), os = size_t(s);
                yr[o] = xr[i0] + sr;
                yi[o] = xi[i0] + si;
                // u = 1: m + i sn d; u = 2: m - i sn d
                double tr = mr - sn * di, ti = mi + sn * dr;
                yr[o + os] = tr * w1r - ti * w1i;
                yi[o + os] = tr * w1i + ti * w1r;
                tr = mr + sn * di;
                ti = mi - sn * dr;
                yr[o + 2 * os] = tr * w2r - ti * w2i;
                yi[o + 2 * os] = tr * w2i + ti * w2r;
            }
        }
        return;
    }
    // General odd radix (5 .. 37): a direct p-point transform with the roots of unity
    // taken from a table; symmetric pairs (u, p - u) share the sums.
    double rr[kFftLargestPrime], ri[kFftLargestPrime];
    for (int k = 0; k < p; ++k) {
        const double a = -2 * std::numbers::pi * k / p;
        rr[k] = std::cos(a);
        ri[k] = std::sin(a);
    }
    double ar[kFftLargestPrime], ai[kFftLargestPrime];
    const int half = p / 2;
    for (int j = 0; j < m; ++j) {
        const double* wr = twr + size_t(j) * size_t(p - 1);
        const double* wi = twi + size_t(j) * size_t(p - 1);
        for (int q = 0; q < s; ++q) {
            for (int t = 0; t < p; ++t) {
                ar[t] = xr[in(q, j, t)];
                ai[t] = xi[in(q, j, t)];
            }
            const size_t o = out(q, j, 0), os = size_t(s);
            double s0r = ar[0], s0i = ai[0];
            for (int t = 1; t < p; ++t) {
                s0r += ar[t];
                s0i += ai[t];
            }
            yr[o] = s0r;
            yi[o] = s0i;
            for (int u = 1; u <= half; ++u) {
                // X[u] = sum a_t r^(tu), X[p-u] = sum a_t conj(r^(tu)); split in the
                // parts that are even and odd in t <-> p - t.
                double er = ar[0], ei = ai[0], orr = 0, oi = 0;
                int k = 0;  // t * u mod p, stepped without a division
                for (int t = 1; t <= half; ++t) {
                    k += u;
                    if (k >= p) k -= p;
                    const double pr = ar[t] + ar[p - t], pi = ai[t] + ai[p - t];
                    const double mr = ar[t] - ar[p - t], mi = ai[t] - ai[p - t];
                    er += rr[k] * pr;
                    ei += rr[k] * pi;
                    orr += ri[k] * mr;
                    oi += ri[k] * mi;
                }
                // r^(tu) = c + i s: even part c (a_t + a_{p-t}), odd part i s (a_t - a_{p-t})
                double tr = er - oi, ti = ei + orr;  // X[u]
                yr[o + size_t(u) * os] = tr * wr[u - 1] - ti * wi[u - 1];
                yi[o + size_t(u) * os] = tr * wi[u - 1] + ti * wr[u - 1];
                tr = er + oi;  // X[p - u]
                ti = ei - orr;
                yr[o + size_t(p - u) * os] = tr * wr[p - u - 1] - ti * wi[p - u - 1];
                yi[o + size_t(p - u) * os] = tr * wi[p - u - 1] + ti * wr[p - u - 1];
            }
        }
    }
}

}  // namespace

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

void FftPlan::forward(double* re, double* im) const {
    if (m_stages.empty()) return;  // length 1
    const size_t n = size_t(m_n);
    double* xr = re;
    double* xi = im;
    double* yr = scratch(0, n).data();
    double* yi = scratch(1, n).data();
    for (const Stage& st : m_stages) {
        pass(st, xr, xi, yr, yi);
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    if (xr != re) {
        std::copy_n(xr, n, re);
        std::copy_n(xi, n, im);
    }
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
