#pragma once
// One-dimensional discrete Fourier transforms of the program. Complex data are two
// separate double-precision arrays (real parts, imaginary parts) transformed in place,
// natural order in and out. Any length whose prime factors are at most 37 is allowed;
// the frequency-domain commands use powers of two, the interferometric registration
// other even lengths. Plans (factors, twiddles) are built once per length and shared.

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

    struct Stage {
        int radix;                  ///< p
        int span;                   ///< m = length of each sub-transform / p
        int stride;                 ///< s = distance of the interleaved sequences
        std::vector<double> tw_re;  ///< exp(-2 pi i j u / (p m)), j < m, 1 <= u < p
        std::vector<double> tw_im;
    };

    explicit FftPlan(int n);  ///< use get(); public for make_shared

private:
    int m_n;
    std::vector<Stage> m_stages;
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
