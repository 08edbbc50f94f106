#pragma once
// One-dimensional discrete Fourier transforms of the program. Complex data are two
// separate double-precision arrays (real parts, imaginary parts) transformed in place,
// natural order in and out. Any length whose prime factors are at most 37 is allowed;
// the frequency-domain commands use powers of two, the interferometric registration
// other even lengths. Plans (factors, twiddles) are built once per length and shared.

#include <cstddef>
#include <memory>
#include <vector>

namespace kv {

/// The largest prime factor a transform length may have.
constexpr int kFftLargestPrime = 37;
/// Longest transform the program makes (rows and columns are limited to 32768 samples
/// before padding).
constexpr int kFftMaxLength = 1 << 20;

/// A transform of one length; immutable and safe to use from several threads at once.
class FftPlan {
public:
    /// The plan for length n, built on first use and cached; nullptr when n < 1,
    /// n > kFftMaxLength or n has a prime factor above 37.
    static std::shared_ptr<const FftPlan> get(int n);

    int size() const { return m_n; }
    /// Forward transform, kernel exp(-2 pi i j k / n), no scaling.
    void forward(double* re, double* im) const;
    /// Inverse transform, kernel exp(+2 pi i j k / n), no scaling.
    void inverse(double* re, double* im) const { forward(im, re); }

    /// Signals forward_lanes() transforms together.
    static constexpr int kLanes = 4;
    /// Forward transform of kLanes signals at once, interleaved: sample k of signal v is
    /// re[k * kLanes + v], im[k * kLanes + v]. Each signal comes out with the same bytes
    /// forward() gives it alone, whichever vector unit the processor has.
    void forward_lanes(double* re, double* im) const;
    /// Inverse of kLanes interleaved signals, like inverse().
    void inverse_lanes(double* re, double* im) const { forward_lanes(im, re); }

    struct Stage {
        int radix;                  ///< p
        int span;                   ///< m = length of each sub-transform / p
        int stride;                 ///< s = distance of the interleaved sequences
        std::vector<double> tw_re;  ///< exp(-2 pi i j u / (p m)), j < m, 1 <= u < p
        std::vector<double> tw_im;
        std::vector<double> root_re;  ///< exp(-2 pi i k / p), k < p (general radix only)
        std::vector<double> root_im;
    };

    explicit FftPlan(int n);  ///< use get(); public for make_shared

private:
    int m_n;
    std::vector<Stage> m_stages;
};

/// A real and an imaginary line of n doubles for FftPlan, laid out so that the samples a
/// transform pass takes a power of two apart do not compete for the same cache sets.
/// Lines placed otherwise are copied to such lines for each transform.
class FftLines {
public:
    explicit FftLines(size_t n);
    FftLines(const FftLines&) = delete;  // the line pointers point into the own values
    FftLines& operator=(const FftLines&) = delete;
    double* re() { return m_re; }
    double* im() { return m_im; }
    size_t size() const { return m_n; }

private:
    size_t m_n;
    std::vector<double> m_values;
    double* m_re;
    double* m_im;
};

/// The smallest power of two >= length (at least 1).
int pow2_size(int length);

/// True when n >= 1 and no prime factor of n exceeds 37.
bool fft_length_ok(int n);

/// The smallest length >= `length` (first rounded up to even when `even` is set, then
/// stepping by 2) whose largest prime factor is at most 37.
int mixed_radix_size(int length, bool even = false);

/// Factors of n as the mixed-radix engine takes them: 10, 8, 5, 4, 3, 2 as often as each
/// divides (a last 2 after an 8 makes the pair 4, 4), then the remaining primes, the
/// whole list reversed. Empty when the largest factor exceeds 37 or n < 1.
std::vector<int> mixed_radix_factors(int n);

}  // namespace kv
