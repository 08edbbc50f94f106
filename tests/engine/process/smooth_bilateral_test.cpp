// The bilateral noise filter: smooths noise, keeps edges, works at any value scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "image_assert.h"
#include "image/noise_estimate.h"
#include "process/smooth/bilateral.h"
#include "op_kernel.h"

namespace kv {
namespace {

// A step from `low` to `high` at x = w/2 with Gaussian noise.
Image noisy_step(int w, int h, double low, double high, double sigma, int planes = 1) {
    // Seed 3 makes every call produce the same noise, independently for each plane value.
    std::mt19937 gen(3);
    std::normal_distribution<double> n(0, sigma);
    return test::make_image(w, h, planes,
                            [&](int x, int, int) { return (x < w / 2 ? low : high) + n(gen); });
}

// The three values go to p in the order threshold, radius, cauchy.
Status run_mode(const Image& src, Image& dst, double threshold, double radius, double cauchy) {
    OpValues v;
    v.p = {threshold, radius, cauchy};
    kv::Run run;
    std::string summary;
    dst = src;
    return test::op_kernel("noise-filter")(src, dst, v, {0, 0, src.width - 1, src.height - 1}, run, summary);
}

// Deviation of the left part (away from the edge) around its mean.
double noise_of_left_half(const Image& im) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width / 2 - 4; ++x) {
            const double v = im.plane(1)[size_t(y) * im.width + x];
            sum += v;
            sum2 += v * v;
            ++n;
        }
    const double mean = sum / n;
    // max(..., 0) guards against a tiny negative variance caused by rounding.
    return std::sqrt(std::max(sum2 / n - mean * mean, 0.0));
}

TEST(Bilateral, SmoothsNoiseAndKeepsTheEdgeAtAnyScale) {
    // The same picture in ADU and scaled to 0..1: the filter must act on both alike.
    for (double scale : {1.0, 1.0 / 4000}) {
        Image src = noisy_step(80, 60, 500 * scale, 3000 * scale, 20 * scale);
        Image dst;
        ASSERT_TRUE(run_mode(src, dst, 60, 3, 50).ok());
        EXPECT_LT(noise_of_left_half(dst), 0.5 * noise_of_left_half(src)) << scale;
        for (int y = 0; y < 60; ++y) {
            // Column 39 is the last low one and column 40 the first high one; both must stay near
            // their own level.
            EXPECT_LT(dst.plane(1)[size_t(y) * 80 + 39], 700 * scale);
            EXPECT_GT(dst.plane(1)[size_t(y) * 80 + 40], 2800 * scale);
        }
    }
}

TEST(Bilateral, UniformStaysAndZeroThresholdChangesNothing) {
    Image flat = test::make_image(30, 20, 3, [](int, int, int p) { return 100.0 * p; });
    Image dst;
    ASSERT_TRUE(run_mode(flat, dst, 50, 4, 80).ok());
    EXPECT_IMAGE_NEAR(dst, flat, 1e-3);
    Image src = noisy_step(40, 30, 100, 200, 5);
    // A threshold of 0 must give byte-identical output, not merely close.
    ASSERT_TRUE(run_mode(src, dst, 0, 4, 80).ok());
    EXPECT_IMAGE_IDENTICAL(dst, src);
}

TEST(Bilateral, TransparentPixelsStayAndAreNotRead) {
    Image src = noisy_step(50, 40, 1000, 1200, 10, 3);
    for (int p = 1; p <= 3; ++p)
        for (size_t i = size_t(p); i < src.pixel_count(); i += 13) src.plane(p)[i] = kTransparent;
    Image dst;
    ASSERT_TRUE(run_mode(src, dst, 100, 5, 50).ok());
    for (int p = 1; p <= 3; ++p)
        for (size_t i = 0; i < src.pixel_count(); ++i) {
            if (!is_defined(src.plane(p)[i]))
                ASSERT_EQ(dst.plane(p)[i], kTransparent);
            else
                ASSERT_TRUE(dst.plane(p)[i] > 900 && dst.plane(p)[i] < 1300) << dst.plane(p)[i];
        }
}

TEST(Bilateral, RgbIsGuidedByLuma) {
    Image rgb = test::make_image(3, 1, 3, [](int x, int, int p) {
        return x == 1 && p == 2 ? double(kTransparent) : 100.0 * p + x;
    });
    std::vector<float> g = bilateral_guide(rgb);
    // An RGB guide is luma with weights 0.299, 0.587 and 0.114; pixel 1 has a transparent plane 2,
    // so its guide is transparent.
    EXPECT_FLOAT_EQ(g[0], float(0.299 * 100 + 0.587 * 200 + 0.114 * 300));
    EXPECT_EQ(g[1], kTransparent);
    rgb.colour_model = 1;  // YUV: Y guides
    // Under YUV the guide is plane 1 as it stands: 100 for pixel 0.
    EXPECT_EQ(bilateral_guide(rgb)[0], 100);
}

}  // namespace
}  // namespace kv
