// Noise figures and order statistics that many commands rely on.

#include "image/noise_estimate.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image_assert.h"

namespace kv {
namespace {

// Tests the noise estimator and two order statistics. gaussian_noise builds planes of known sigma
// from a fixed seed, so every run sees the same pixels. The estimate_noise tests cover its scale,
// its robustness to outliers and transparent pixels, its fallbacks and its independence from
// thread count. The quantile_of and trimmed_mean tests compare against a sort-and-interpolate
// reference and fixed tables. Each test builds its own data, so no state is shared between them.
Image gaussian_noise(int w, int h, double sigma, double level, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0.0, sigma);
    return test::make_image(w, h, 1, [&](int, int, int) { return level + n(gen); });
}

TEST(EstimateNoise, GaussianNoiseOfKnownSigma) {
    for (double sigma : {0.5, 3.0, 40.0, 1000.0})
        for (int stride : {1, 2}) {
            Image im = gaussian_noise(300, 200, sigma, 5000, 7);
            const double est = estimate_noise(im, 1, stride);
            // For pure Gaussian noise the figure runs about 5% above the true sigma at both
            // strides, so for sigma 40 any estimate from 40.8 to 43.2 passes.
            EXPECT_NEAR(est / sigma, 1.05, 0.03) << "sigma " << sigma << " stride " << stride;
        }
}

TEST(EstimateNoise, StarsAndHotPixelsBarelyMoveTheFigure) {
    Image im = gaussian_noise(256, 256, 10, 1000, 3);
    const double clean = estimate_noise(im, 1, 1);
    std::mt19937 gen(11);
    // Three hundred hot pixels plus a 40-row step of +20000 must move the figure by under 5%.
    for (int i = 0; i < 300; ++i) im.plane(1)[gen() % im.pixel_count()] = 60000;  // hot pixels
    for (int y = 100; y < 140; ++y)                                               // a bright edge
        for (int x = 0; x < 256; ++x) im.plane(1)[size_t(y) * 256 + x] += 20000;
    EXPECT_NEAR(estimate_noise(im, 1, 1) / clean, 1.0, 0.05);
}

TEST(EstimateNoise, TransparentPixelsAreNotData) {
    Image im = gaussian_noise(200, 150, 5, 100, 5);
    const double clean = estimate_noise(im, 1, 2);
    // Every seventh pixel is blanked; the ratio staying near 1 shows these pixels are skipped
    // rather than read as values.
    for (size_t i = 0; i < im.pixel_count(); i += 7) im.plane(1)[i] = kTransparent;
    EXPECT_NEAR(estimate_noise(im, 1, 2) / clean, 1.0, 0.05);
    // Nothing but transparent pixels: no pair, the figure of a constant plane.
    im.plane(1).fill(kTransparent);
    // 0.01 / 1.1 ≈ 0.00909 is the floor figure that a constant plane also gives.
    EXPECT_FLOAT_EQ(estimate_noise(im, 1, 1), float(0.01 / 1.1));
}

TEST(EstimateNoise, ConstantShortAndMissingPlanes) {
    Image flat = test::make_image(40, 30, 1, [](int, int, int) { return 123.0; });
    EXPECT_FLOAT_EQ(estimate_noise(flat, 1, 1), float(0.01 / 1.1));
    EXPECT_FLOAT_EQ(estimate_noise(flat, 1, 2), float(0.01 / 1.1));
    // Too few samples for the stride: the figure of v = s = 1.
    const float fallback = float(std::sqrt(1.0 / (1 + 1e-4)) / 1.1);
    Image five = test::make_image(5, 1, 1, [](int x, int, int) { return x * 100.0; });
    EXPECT_FLOAT_EQ(estimate_noise(five, 1, 1), fallback);
    Image eleven = test::make_image(11, 1, 1, [](int x, int, int) { return x * 100.0; });
    // Eleven samples are too few at stride 2 but enough at stride 1, so the minimum depends on the
    // stride.
    EXPECT_FLOAT_EQ(estimate_noise(eleven, 1, 2), fallback);
    EXPECT_NE(estimate_noise(eleven, 1, 1), fallback);
    // A plane the image does not have falls back to plane 1.
    Image noisy = gaussian_noise(64, 64, 2, 0, 9);
    EXPECT_EQ(estimate_noise(noisy, 3, 1), estimate_noise(noisy, 1, 1));
}

TEST(EstimateNoise, SameFigureForAnyThreadCount) {
    Image im = gaussian_noise(700, 500, 7, 300, 13);  // several blocks of pairs
    kv::Run one;
    for (int stride : {1, 2})
        for (int t : {2, 3}) {
            kv::Run many;
            many.threads = t;
            // EXPECT_EQ demands identical values, not close ones, whatever the thread count.
            EXPECT_EQ(estimate_noise(im, 1, stride, one), estimate_noise(im, 1, stride, many));
        }
}

double naive_quantile(std::vector<float> v, double q) {
    std::sort(v.begin(), v.end());
    // The position falls between sorted neighbours i and i+1. For n = 5 and q = 0.9, pos = 3.6;
    // sorted {-1, 4, 4, 7, 10} gives 7 + 0.6 × 3 = 8.8, matching the numpy table below.
    const double pos = (v.size() - 1) * q;
    const size_t i = size_t(pos);
    // At q = 1 the index is the last one and has no upper neighbour.
    if (i + 1 >= v.size()) return v[i];
    return v[i] + (pos - i) * (double(v[i + 1]) - v[i]);
}

TEST(QuantileOf, MatchesSortAndInterpolate) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> u(-50, 50);
    for (size_t n : {2u, 3u, 8u, 101u, 1000u})
        for (double q : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0}) {
            std::vector<float> v(n);
            // Rounding to whole numbers makes repeated values common.
            for (float& x : v) x = std::round(u(gen));  // ties included
            const double expect = naive_quantile(v, q);
            EXPECT_FLOAT_EQ(quantile_of(v, q), float(expect)) << "n " << n << " q " << q;
        }
}

// Values numpy.quantile (default linear interpolation) gives for these arrays at
// q = 0, 0.1, 0.25, 0.5, 0.9, 1.
TEST(QuantileOf, AgreesWithNumpy) {
    struct Case {
        std::vector<float> values;
        std::array<double, 6> want;
    } cases[] = {
        {{3.5f}, {3.5, 3.5, 3.5, 3.5, 3.5, 3.5}},
        {{2, 1}, {1, 1.1, 1.25, 1.5, 1.9, 2}},
        {{7, -1, 4, 4, 10}, {-1, 1, 4, 4, 8.8, 10}},
        {{0.25f, 1e6f, -3e5f, 12.5f, 12.5f, 7, 0.001f},
         {-300000, -119999.999, 0.125500001, 7, 400007.5, 1000000}},
        {{5, 5, 5, 5}, {5, 5, 5, 5, 5, 5}},
        {{0, 99.166f, -25.554f, -92.581f, 49.411f, 79.849f, -69.987f, -61.814f, 85.916f,
          39.674f, -96.14f, -14.9f, 99.979f},
         {-96.1399994, -88.0622009, -61.8139992, 0, 96.5160004, 99.9789963}},
    };
    const double qs[] = {0, 0.1, 0.25, 0.5, 0.9, 1};
    for (const Case& c : cases)
        for (size_t i = 0; i < 6; ++i) {
            // A fresh copy for each q keeps every call on the same unsorted input.
            std::vector<float> v = c.values;
            EXPECT_FLOAT_EQ(quantile_of(v, qs[i]), float(c.want[i]))
                << "n " << v.size() << " q " << qs[i];
        }
}

TEST(QuantileOf, EdgeCases) {
    std::vector<float> none;
    // Empty input gives kTransparent rather than a number.
    EXPECT_EQ(quantile_of(none, 0.5), kTransparent);
    std::vector<float> one{4.5f};
    EXPECT_EQ(quantile_of(one, 0.9), 4.5f);
    std::vector<float> two{3, 1};
    EXPECT_FLOAT_EQ(quantile_of(two, 0.5), 2.0f);
    std::vector<float> out_of_range{1, 2, 3};
    // A q above 1 yields the largest value, and a NaN q yields the smallest.
    EXPECT_EQ(quantile_of(out_of_range, 7), 3.0f);
    EXPECT_EQ(quantile_of(out_of_range, std::nan("")), 1.0f);
    std::vector<float> with_nan{5, NAN, 1, 3};
    EXPECT_EQ(quantile_of(with_nan, 0.0), 1.0f);
    // Sorted as {1, 3, 5, NaN}, pos = 1.5 gives 3 + 0.5 × 2 = 4.
    EXPECT_FLOAT_EQ(quantile_of(with_nan, 0.5), 4.0f);  // NaN sorts last
}

TEST(TrimmedMean, DropsSmallestAndLargest) {
    struct Case {
        std::vector<float> v;
        float expect;
    } cases[] = {
        {{}, kTransparent}, {{7}, 7}, {{2, 5}, 3.5f}, {{1, 100, 4}, 4}, {{9, 1, 2, 3, -50}, 2},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(trimmed_mean(c.v), c.expect) << c.v.size();
}

}  // namespace
}  // namespace kv
