// The Fourier transforms: against a direct DFT, round trips, energy, the length rules
// and the image spectra.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#ifdef KV_HAVE_FFTW
#include <fftw3.h>
#endif

#include "image_assert.h"
#include "process/fft/fft.h"
#include "process/fft/fourier_image.h"

namespace kv {
namespace {

using cd = std::complex<double>;

// Builds a reproducible complex test signal with real and imaginary parts drawn uniformly from
// [-1, 1); a braced list evaluates its two draws left to right, so a seed always yields the same
// samples.
std::vector<cd> random_signal(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<cd> x(static_cast<size_t>(n));
    for (cd& v : x) v = {u(gen), u(gen)};
    return x;
}

// Reference O(n²) DFT: sign -1 gives the forward kernel exp(-2πi·jk/n) and +1 the unnormalised
// inverse, so the engine is checked against both directions without any scaling.
std::vector<cd> naive_dft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    std::vector<cd> out(n);
    for (size_t k = 0; k < n; ++k) {
        cd s = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing j·k modulo n before scaling keeps the angle below 2π, so cos and sin stay
            // accurate for large products; for example n = 1369 and j = k = 1000 gives 1,000,000
            // mod 1369 = 630.
            const double a = sign * 2 * std::numbers::pi * double((j * k) % n) / double(n);
            s += x[j] * cd(std::cos(a), std::sin(a));
        }
        out[k] = s;
    }
    return out;
}

// Transform with the engine; direction +1 forward, -1 inverse.
std::vector<cd> engine(const std::vector<cd>& x, int direction) {
    // The plan works in place on separate real and imaginary arrays, so the complex input is split
    // into two arrays here and joined again after the transform.
    auto plan = FftPlan::get(int(x.size()));
    EXPECT_TRUE(plan);
    std::vector<double> re(x.size()), im(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        re[i] = x[i].real();
        im[i] = x[i].imag();
    }
    // Neither direction divides by n; the round-trip test below divides by n itself.
    if (direction > 0)
        plan->forward(re.data(), im.data());
    else
        plan->inverse(re.data(), im.data());
    std::vector<cd> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = {re[i], im[i]};
    return out;
}

// Largest modulus of the element-wise difference, taken over the length of a.
double max_error(const std::vector<cd>& a, const std::vector<cd>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i) e = std::max(e, std::abs(a[i] - b[i]));
    return e;
}

// Checks every accepted length up to 80, then longer composites built on the primes 37, 31 and 29
// and on 2·3·5·7·11 = 2310.
TEST(Fft, MatchesDirectTransformForSmallLengths) {
    std::vector<int> lengths;
    for (int n = 1; n <= 80; ++n)
        if (fft_length_ok(n)) lengths.push_back(n);
    for (int n : {74, 111, 185, 259, 37 * 37, 2 * 3 * 5 * 7 * 11, 31 * 29}) lengths.push_back(n);
    for (int n : lengths) {
        std::vector<cd> x = random_signal(n, unsigned(n));
        // The tolerance grows linearly with n, as a direct sum of n terms does; n = 2310 allows
        // 2.31e-9.
        const double tol = 1e-12 * n;
        EXPECT_LT(max_error(engine(x, +1), naive_dft(x, -1)), tol) << "forward n " << n;
        EXPECT_LT(max_error(engine(x, -1), naive_dft(x, +1)), tol) << "inverse n " << n;
    }
}

// For an unnormalised transform Parseval gives Σ|F|² = n·Σ|x|², so ef / n / ex should be 1.
// Dividing the inverse of F by n must give back x.
TEST(Fft, RoundTripAndEnergyForEveryLengthClass) {
    // The lengths cover powers of two up to 2^20, a power of two times 3, radix-10 lengths,
    // 37·32·9 and products of larger primes.
    const int lengths[] = {1 << 16,          1 << 15,      2048,   3 * 1024,
                           5 * 5 * 5 * 8,    1000,         30030,  37 * 32 * 9,
                           7 * 11 * 13 * 17, 19 * 23 * 29, 1 << 20};
    for (int n : lengths) {
        std::vector<cd> x = random_signal(n, 5);
        std::vector<cd> f = engine(x, +1);
        double ex = 0, ef = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            ex += std::norm(x[i]);
            ef += std::norm(f[i]);
        }
        EXPECT_NEAR(ef / n / ex, 1.0, 1e-12) << "Parseval n " << n;
        std::vector<cd> back = engine(f, -1);
        for (cd& v : back) v /= double(n);
        // The error allowed grows with log2 of the length; 2^20 allows about 2e-12.
        EXPECT_LT(max_error(back, x), 1e-13 * std::log2(double(n) + 1)) << "round trip n " << n;
    }
}

// The 2D transforms run kLanes lines at a time; each must come out as if alone, from
// lines of any placement, or the spectrum of a row would depend on its neighbours.
TEST(Fft, LanesGiveTheBytesOfSingleTransforms) {
    constexpr int kLanes = FftPlan::kLanes;
    for (int n : {1, 2, 8, 12, 64, 1000, 4096, 37 * 64, 7 * 11 * 13, 2 * 3 * 5 * 7 * 11, 31 * 4}) {
        auto plan = FftPlan::get(n);
        ASSERT_TRUE(plan) << n;
        std::vector<std::vector<cd>> signals;
        for (int v = 0; v < kLanes; ++v) signals.push_back(random_signal(n, unsigned(n * 10 + v)));
        // Lanes are interleaved: sample k of lane v sits at k·kLanes + v, so one pass transforms
        // kLanes lines side by side.
        const size_t count = size_t(n) * kLanes;
        // One buffer is an FftLines object and the other a plain vector, so the lane code is
        // exercised on both kinds of storage.
        FftLines placed(count);
        std::vector<double> plain_re(count), plain_im(count);
        for (size_t k = 0; k < size_t(n); ++k)
            for (size_t v = 0; v < size_t(kLanes); ++v) {
                placed.re()[k * kLanes + v] = plain_re[k * kLanes + v] = signals[v][k].real();
                placed.im()[k * kLanes + v] = plain_im[k * kLanes + v] = signals[v][k].imag();
            }
        // The forward lanes run on one buffer and the inverse lanes on the other. Each lane is
        // then compared with ASSERT_EQ, bit for bit, against a single transform of the same line.
        plan->forward_lanes(placed.re(), placed.im());
        plan->inverse_lanes(plain_re.data(), plain_im.data());
        for (int v = 0; v < kLanes; ++v) {
            const std::vector<cd> forward = engine(signals[size_t(v)], +1);
            const std::vector<cd> inverse = engine(signals[size_t(v)], -1);
            for (size_t k = 0; k < size_t(n); ++k) {
                const size_t i = k * kLanes + size_t(v);
                ASSERT_EQ(placed.re()[i], forward[k].real()) << n << " lane " << v << " at " << k;
                ASSERT_EQ(placed.im()[i], forward[k].imag()) << n << " lane " << v << " at " << k;
                ASSERT_EQ(plain_re[i], inverse[k].real()) << n << " lane " << v << " at " << k;
                ASSERT_EQ(plain_im[i], inverse[k].imag()) << n << " lane " << v << " at " << k;
            }
        }
    }
}

TEST(Fft, LengthRules) {
    // Zero, negative and prime lengths without a supported factorisation (41, and 86 = 2·43) get
    // no plan, and neither does a length beyond kFftMaxLength.
    EXPECT_EQ(FftPlan::get(0), nullptr);
    EXPECT_EQ(FftPlan::get(-8), nullptr);
    EXPECT_EQ(FftPlan::get(41), nullptr);
    EXPECT_EQ(FftPlan::get(2 * 43), nullptr);
    EXPECT_EQ(FftPlan::get(kFftMaxLength * 2), nullptr);
    // Two requests for the same length return the same pointer.
    EXPECT_EQ(FftPlan::get(64), FftPlan::get(64));  // cached
    // mixed_radix_size returns the smallest accepted length not below the input, made even when
    // asked; 37 stays 37 but becomes 38 when even, 41 and 43 become 42 and 44, and 0 becomes 1.
    struct Case {
        int length;
        bool even;
        int size;
    } sizes[] = {{1000, false, 1000}, {41, false, 42}, {41, true, 42}, {43, false, 44},
                 {37, false, 37},     {37, true, 38},  {1, false, 1},  {0, false, 1}};
    for (const Case& c : sizes)
        EXPECT_EQ(mixed_radix_size(c.length, c.even), c.size) << c.length << " " << c.even;
    // Factors are returned largest first, with 4 and 10 used as radices. A length with an
    // unsupported prime, such as 82 = 2·41, gives an empty list.
    EXPECT_EQ(mixed_radix_factors(16), (std::vector<int>{4, 4}));
    EXPECT_EQ(mixed_radix_factors(1000), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(mixed_radix_factors(49 * 3), (std::vector<int>{7, 7, 3}));
    EXPECT_TRUE(mixed_radix_factors(82).empty());
    // The factorisation and the length test agree on every length up to 1000.
    for (int n = 1; n <= 1000; ++n)
        EXPECT_EQ(mixed_radix_factors(n).empty(), !fft_length_ok(n)) << n;
    // pow2_size rounds up to the next power of two and leaves exact powers as they are.
    EXPECT_EQ(pow2_size(100), 128);
    EXPECT_EQ(pow2_size(128), 128);
    EXPECT_EQ(pow2_size(1), 1);
}

#ifdef KV_HAVE_FFTW
TEST(Fft, AgreesWithFftw) {
    for (int n : {8, 1024, 1 << 16, 1000, 4096 * 3, 37 * 64}) {
        std::vector<cd> x = random_signal(n, 17);
        std::vector<cd> peer(static_cast<size_t>(n));
        // std::complex<double> has the same layout as fftw_complex. Planning with FFTW_ESTIMATE
        // does not overwrite x, so the engine transforms the same input afterwards.
        fftw_plan p = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(x.data()),
                                       reinterpret_cast<fftw_complex*>(peer.data()), FFTW_FORWARD,
                                       FFTW_ESTIMATE);
        fftw_execute(p);
        fftw_destroy_plan(p);
        // The tolerance grows with the square root of n; 65536 allows about 2.6e-9.
        EXPECT_LT(max_error(engine(x, +1), peer), 1e-12 * std::sqrt(double(n)) * 10) << n;
    }
}
#endif

// The test image is a smooth sinusoid plus a small ramp repeating modulo 11, with plane p offset
// by 100·p so the planes differ.
Image smooth_image(int w, int h, int planes) {
    return test::make_image(w, h, planes, [](int x, int y, int p) {
        return 100 * p + 30 * std::sin(x * 0.21) * std::cos(y * 0.13) + (x * 3 + y * 7) % 11;
    });
}

TEST(Spectrum, SizesAndConstantImage) {
    Image flat = test::make_image(100, 60, 1, [](int, int, int) { return 7.5; });
    kv::Run run;
    auto sp = spectrum_2d(flat, {}, run);
    ASSERT_TRUE(sp.ok());
    // With default options a 100×60 image is padded to 128×64; the stored width is nx + 2 = 130. A
    // constant image leaves only the origin term, and it equals the mean value 7.5.
    EXPECT_EQ(sp->image.width, 130);
    EXPECT_EQ(sp->image.height, 64);
    EXPECT_EQ(sp->image.fft_original_width, 100);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 130; ++x) {
            const float v = sp->image.plane(1)[size_t(y) * 130 + x];
            if (x == 0 && y == 0)
                EXPECT_NEAR(v, 7.5, 1e-5);
            else
                ASSERT_NEAR(v, 0, 1e-5) << x << ", " << y;
        }
    // extra_row appends a 65th row whose first value equals that of row 0.
    SpectrumOptions extra;
    extra.extra_row = true;
    auto tall = spectrum_2d(flat, extra, run);
    ASSERT_TRUE(tall.ok());
    EXPECT_EQ(tall->image.height, 65);
    EXPECT_EQ(tall->image.plane(1)[size_t(64) * 130], tall->image.plane(1)[0]);
}

TEST(Spectrum, RoundTripReproducesTheImage) {
    for (bool mixed : {false, true})
        for (auto [w, h, planes] :
             {std::tuple{100, 60, 1}, {64, 64, 3}, {1, 7, 1}, {33, 1, 1}, {82, 41, 1}}) {
            Image im = smooth_image(w, h, planes);
            kv::Run run;
            SpectrumOptions o;
            o.mixed_radix = mixed;
            auto sp = spectrum_2d(im, o, run);
            ASSERT_TRUE(sp.ok());
            // Both length rules are checked: width is nx + 2 and height is ny, including images
            // one pixel wide or one pixel tall.
            const auto [nx, ny] = spectrum_lengths(w, h, mixed);
            EXPECT_EQ(sp->image.width, nx + 2);
            EXPECT_EQ(sp->image.height, ny);
            auto back = image_2d(*sp, 0, 0, run);
            ASSERT_TRUE(back.ok());
            EXPECT_IMAGE_NEAR(*back, im, 2e-4) << w << "x" << h << " mixed " << mixed;
        }
    // Mixed lengths: 82 = 2 x 41 needs 84, 41 needs 42; powers of two 128 and 64.
    EXPECT_EQ(spectrum_lengths(82, 41, true), std::pair(84, 42));
    EXPECT_EQ(spectrum_lengths(82, 41, false), std::pair(128, 64));
    // Mixed sizes are the smallest accepted lengths: 1001 becomes 1008 and 997 becomes 999.
    EXPECT_EQ(spectrum_lengths(1001, 997, true), std::pair(1008, 999));
    // A spectrum of neither size is refused.
    Spectrum odd;
    odd.source_width = 82;
    odd.source_height = 41;
    // A width of 90 matches neither 84 + 2 (mixed radix) nor 128 + 2 (power of two) for an
    // 82-pixel source, so image_2d refuses it.
    odd.image = smooth_image(90, 42, 1);
    EXPECT_EQ(image_2d(odd, 0, 0, kv::Run{}).status().code(), Error::bad_parameter);
}

TEST(Spectrum, ShiftsMoveTheOrigin) {
    // A point at (5, 3) shifted to the origin has a flat, real spectrum.
    Image point =
        test::make_image(16, 8, 1, [](int x, int y, int) { return x == 5 && y == 3 ? 1.0 : 0.0; });
    // Shifting the point at (5, 3) onto the origin gives a delta whose transform is flat: 1/128
    // for the 16×8 = 128 pixels.
    SpectrumOptions o;
    o.column_shift = 5;
    o.row_shift = 3;
    kv::Run run;
    auto sp = spectrum_2d(point, o, run);
    ASSERT_TRUE(sp.ok());
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k <= 8; ++k) {
            // Each 18-wide row holds two runs of nine values. For this flat, real spectrum the
            // first nine are 1/128 and the second nine are zero.
            EXPECT_NEAR(sp->image.plane(1)[size_t(y) * 18 + k], 1.0 / 128, 1e-7);
            EXPECT_NEAR(sp->image.plane(1)[size_t(y) * 18 + k + 9], 0, 1e-7);
        }
    // Shifting back on the way out restores the image.
    auto back = image_2d(*sp, -5, -3, run);
    ASSERT_TRUE(back.ok());
    EXPECT_IMAGE_NEAR(*back, point, 1e-6);
}

// A transparent pixel is loaded as its left neighbour, so replacing it with the value at x = 16
// gives an identical spectrum.
TEST(Spectrum, TransparentPixelTakesThePreviousValue) {
    Image im = smooth_image(40, 30, 1);
    Image hole = im;
    hole.plane(1)[size_t(12) * 40 + 17] = kTransparent;
    im.plane(1)[size_t(12) * 40 + 17] = im.plane(1)[size_t(12) * 40 + 16];
    kv::Run run;
    auto a = spectrum_2d(im, {}, run), b = spectrum_2d(hole, {}, run);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_IMAGE_IDENTICAL(a->image, b->image);
}

// The 300×170 three-plane image pads to 512×256. Results with 2 or 3 threads must match the
// single-thread bytes exactly in both directions.
TEST(Spectrum, SameBytesForAnyThreadCountAndCancel) {
    Image im = smooth_image(300, 170, 3);
    kv::Run one;
    auto ref = spectrum_2d(im, {}, one);
    ASSERT_TRUE(ref.ok());
    auto ref_back = image_2d(*ref, 0, 0, one);
    for (int t : {2, 3}) {
        kv::Run many;
        many.threads = t;
        auto sp = spectrum_2d(im, {}, many);
        ASSERT_TRUE(sp.ok());
        EXPECT_IMAGE_IDENTICAL(sp->image, ref->image);
        auto back = image_2d(*sp, 0, 0, many);
        EXPECT_IMAGE_IDENTICAL(*back, *ref_back);
    }
    // The cancel flag is set before the call, so spectrum_2d stops and reports cancelled.
    std::atomic<bool> cancel{true};
    kv::Run stopped;
    stopped.cancel = &cancel;
    EXPECT_EQ(spectrum_2d(im, {}, stopped).status().code(), Error::cancelled);
    Spectrum bad = *ref;
    bad.source_height = 500;  // does not fit the spectrum's 256 rows
    EXPECT_EQ(image_2d(bad, 0, 0, one).status().code(), Error::bad_parameter);
}

// Transparent samples and the 1e20 sample above the 1e18 limit take the previous value. The
// leading transparent sample has no previous value, so it loads as 0.
TEST(LoadLine, PaddingBlendsBackToTheFirstValue) {
    const float line[] = {kTransparent, 2, 4, kTransparent, 6, 8, 1e20f};
    std::vector<double> out(16);
    // edge_taper gives one weight for each of the 16 − 7 = 9 padding positions, falling from
    // taper[0] to taper[8].
    auto taper = edge_taper(7, 16);
    load_line(line, 1, 7, 1e18, false, 16, taper, out.data());
    const double expect[] = {0, 2, 4, 4, 6, 8, 8};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[size_t(i)], expect[i]) << i;
    // The padding blends from e, the mean of the last five loaded values (6), toward f = 2, the
    // first valid sample, so it falls steadily from out[7] to out[15].
    const double e = (4 + 4 + 6 + 8 + 8) / 5.0, f = 2;
    EXPECT_NEAR(out[7], f + taper[0] * (e - f), 1e-12);
    EXPECT_NEAR(out[15], f + taper[8] * (e - f), 1e-12);
    EXPECT_GT(out[7], out[11]);
    EXPECT_GT(out[11], out[15]);
    // With the flag set the padding is zeros instead of the blend.
    load_line(line, 1, 7, 1e18, true, 16, taper, out.data());
    for (int i = 7; i < 16; ++i) EXPECT_EQ(out[size_t(i)], 0);
}

}  // namespace
}  // namespace kv
