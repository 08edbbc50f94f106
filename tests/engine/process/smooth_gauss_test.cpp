// Gaussian smoothing: the recursive blur against the analytic kernel, the direct
// kernel against its weights, and the rules for strength, regions and transparency.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "core/numbers.h"
#include "image_assert.h"
#include "process/smooth/gauss.h"
#include "process/smooth/smooth_ops.h"

namespace kv {
namespace {

// One nonzero sample at (size/2, size/2). For size 161 that is (80, 80), which matches c below.
Image delta(int size, float value = 1) {
    return test::make_image(size, size, 1, [&](int x, int y, int) {
        return x == size / 2 && y == size / 2 ? value : 0.0;
    });
}

WorkRegion whole(const Image& im) {
    return {0, 0, im.width - 1, im.height - 1};
}

// Plane p sits near 500 + 100p, with a slow sine of amplitude 50 and seeded normal noise of
// deviation 10.
Image noisy(int w, int h, int planes, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0, 10);
    return test::make_image(w, h, planes, [&](int x, int y, int p) {
        return 500 + 100 * p + 50 * std::sin(x * 0.1 + y * 0.07) + n(gen);
    });
}

TEST(GaussBlur, DeltaFollowsTheAnalyticGaussian) {
    // The third-order recursive filter approximates the Gaussian of deviation
    // radius / 1.49 with slightly heavier tails; the error shrinks as the radius grows.
    for (auto [sigma, tolerance] : {std::pair{1.5, 0.12}, {3.0, 0.06}, {8.0, 0.045}}) {
        // At the largest deviation, 8, the centre is 80 pixels, or 10 deviations, from each edge,
        // so the edges hold almost no weight and cannot distort the sum.
        Image src = delta(161), dst = src;
        GaussParams p;
        // The inverse of s = radius / 1.49 in reference_line, so that the blur's deviation equals
        // sigma.
        p.radius = sigma * 1.49;
        kv::Run run;
        ASSERT_TRUE(gauss_blur(src, dst, p, whole(src), run).ok());
        const int c = 80;
        // The peak of the normalised 2-D Gaussian. At sigma 1.5 it is 1 / (2π·2.25) ≈ 0.0707.
        const double peak = 1 / (2 * std::numbers::pi * sigma * sigma);
        double sum = 0, worst = 0;
        for (int y = 0; y < 161; ++y)
            for (int x = 0; x < 161; ++x) {
                const double v = dst.plane(1)[size_t(y) * 161 + x];
                sum += v;
                const double r2 = double(x - c) * (x - c) + double(y - c) * (y - c);
                worst = std::max(worst, std::fabs(v - peak * std::exp(-r2 / (2 * sigma * sigma))));
            }
        // The total weight must stay 1 within 1e-3, so the blur neither gains nor loses mass.
        EXPECT_NEAR(sum, 1.0, 1e-3) << sigma;
        // The largest pointwise error is measured against the peak. At sigma 3 it must stay under
        // 6 % of it.
        EXPECT_LT(worst / peak, tolerance) << sigma;
        // Forward and backward filters make a symmetric response.
        for (int d = 1; d < 20; ++d)
            EXPECT_NEAR(dst.plane(1)[size_t(c) * 161 + c + d],
                        dst.plane(1)[size_t(c) * 161 + c - d], 1e-6 * peak);
    }
}

// The recursive blur written out line by line as the program defines it, in double
// precision: the blur must give exactly these bytes, however it is vectorised.
void reference_line(std::vector<double>& x, const std::vector<bool>& valid, double radius) {
    const double s = radius / 1.49;
    // q comes from two formulas that meet near s = 2.5. For s = 3, q = 0.98711·3 − 0.96330 ≈
    // 1.998, and for s = 1, q ≈ 3.97156 − 4.14554·0.85504 ≈ 0.427. Below s ≈ 0.306, a radius of
    // about 0.455, q clamps to 0 and the line is left as it is.
    const double q = std::max(
        s > 2.5 ? 0.98711 * s - 0.96330 : 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * s), 0.0);
    const double q2 = q * q, q3 = q2 * q;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    const double b2 = -(1.4281 * q2 + 1.26661 * q3);
    const double b3 = 0.422205 * q3;
    // B + c1 + c2 + c3 = 1 by construction, so a constant line passes through unchanged.
    const double B = 1 - (b1 + b2 + b3) / b0, c1 = b1 / b0, c2 = b2 / b0, c3 = b3 / b0;
    // count sets how many samples after the first valid one are averaged for the start value.
    // Radius 3 gives s ≈ 2.013 and count = round_even(3.013) = 3.
    const int n = int(x.size()), count = int(round_even(s + 1));
    int first = 0;
    while (first < n && !valid[size_t(first)]) ++first;
    // A line with no valid sample is left untouched.
    if (first == n) return;
    // Each hole after the first valid sample copies its already filled predecessor, so a run of
    // holes carries the last valid value.
    for (int i = first + 1; i < n; ++i)
        if (!valid[size_t(i)]) x[size_t(i)] = x[size_t(i - 1)];
    double sum = 0;
    int m = 0;
    // Averages at most count + 1 samples, fewer when the line ends first. m holds how many were
    // taken, 4 for count 3.
    for (int i = first; i < n && i <= first + count; ++i, ++m) sum += x[size_t(i)];
    const double start = sum / m;
    // Leading holes take the start average.
    for (int i = 0; i < first; ++i) x[size_t(i)] = start;
    // One recursive update. The output becomes the newest history value and the older ones shift
    // down.
    auto step = [&](double in, double& w1, double& w2, double& w3) {
        const double w = B * in + (c1 * w1 + c2 * w2 + c3 * w3);
        w3 = w2;
        w2 = w1;
        w1 = w;
        return w;
    };
    // The forward pass starts as if the line extended leftwards with the start value.
    double w1 = start, w2 = start, w3 = start;
    // Read before the forward pass overwrites x.
    const double last = x[size_t(n - 1)];
    for (double& v : x) v = step(v, w1, w2, w3);
    double e[3];
    // Three more forward steps on the last input continue the line past its end. Their outputs
    // seed the backward pass, with e[0] taking the newest slot.
    for (double& v : e) v = step(last, w1, w2, w3);
    w1 = e[0], w2 = e[1], w3 = e[2];
    // The backward pass runs in place over the forward result.
    for (int i = n - 1; i >= 0; --i) x[size_t(i)] = step(x[size_t(i)], w1, w2, w3);
}

Image reference_blur(const Image& src, double radius, double strength, const WorkRegion& r) {
    Image mid = src, out = src;
    const int w = src.width;
    const double a = strength / 100;
    for (int p = 1; p <= src.plane_count; ++p) {
        for (int x = r.x0; x <= r.x1; ++x) {
            std::vector<double> line;
            std::vector<bool> valid;
            for (int y = r.y0; y <= r.y1; ++y) {
                const float v = src.plane(p)[size_t(y) * w + x];
                valid.push_back(is_defined(v));
                // A hole enters as 0 marked invalid. reference_line then overwrites it with a
                // carried value.
                line.push_back(is_defined(v) ? v : 0);
            }
            reference_line(line, valid, radius);
            for (int y = r.y0; y <= r.y1; ++y)
                mid.plane(p)[size_t(y) * w + x] =
                    valid[size_t(y - r.y0)] ? float(line[size_t(y - r.y0)]) : kTransparent;
        }
        for (int y = r.y0; y <= r.y1; ++y) {
            std::vector<double> line;
            std::vector<bool> valid;
            for (int x = r.x0; x <= r.x1; ++x) {
                const float v = mid.plane(p)[size_t(y) * w + x];
                valid.push_back(is_defined(v));
                line.push_back(is_defined(v) ? v : 0);
            }
            reference_line(line, valid, radius);
            for (int x = r.x0; x <= r.x1; ++x) {
                const float v = src.plane(p)[size_t(y) * w + x];
                // Transparent source pixels keep the transparent value copied from src.
                if (is_defined(v))
                    out.plane(p)[size_t(y) * w + x] =
                        float(line[size_t(x - r.x0)] * a + double(v) * (1 - a));
            }
        }
    }
    return out;
}

TEST(GaussBlur, SameBytesAsTheLineByLineDefinition) {
    // Sizes past several vector widths with ragged ends; one image with a few transparent
    // pixels, one without (the clean lines take other paths); full and partial strength.
    for (double holes : {0.0, 0.003})
        for (auto [w, h] : {std::pair{75, 70}, {131, 45}}) {
            std::mt19937 gen(w + h);
            std::uniform_real_distribution<double> u(0, 1);
            Image src = test::make_image(w, h, 2, [&](int x, int y, int) {
                // With probability 0.003, a 75x70 two-plane image gets about 30 holes.
                return u(gen) < holes ? double(kTransparent)
                                      : 300 + 40 * std::sin(x * 0.3 + y) + 20 * u(gen);
            });
            // The partial region leaves 5 columns out on the left, 3 on the right, 3 rows at the
            // top and 1 at the bottom.
            for (const WorkRegion& region : {whole(src), WorkRegion{5, 3, w - 4, h - 2}})
                for (double radius : {0.8, 3.0, 17.0})
                    for (double strength : {100.0, 70.0}) {
                        GaussParams p;
                        p.radius = radius;
                        p.strength = strength;
                        Image dst = src;
                        kv::Run run;
                        ASSERT_TRUE(gauss_blur(src, dst, p, region, run).ok());
                        // Exact equality: the blur must reproduce the double-precision reference
                        // to the last bit.
                        EXPECT_IMAGE_IDENTICAL(dst, reference_blur(src, radius, strength, region))
                            << w << "x" << h << " holes " << holes << " radius " << radius
                            << " strength " << strength << " region x0 " << region.x0;
                    }
        }
}

// The direct kernel weights a distance d by exp(-(d/r)²) and cuts off beyond the halo.
TEST(GaussKernelBlur, DeltaGivesTheNormalisedWeights) {
    const double r = 3;
    Image src = delta(41), dst = src;
    GaussParams p;
    p.radius = r;
    kv::Run run;
    ASSERT_TRUE(gauss_kernel_blur(src, dst, p, whole(src), run).ok());
    const int h = gauss_kernel_halo(r);
    EXPECT_EQ(h, 7);  // exp(-(7/3)^2) < 0.01 <= exp(-(6/3)^2)
    double norm = 0;
    // The 1-D normaliser. The 2-D kernel is separable, so each 2-D weight is divided by norm².
    for (int d = -h; d <= h; ++d) norm += std::exp(-(d / r) * (d / r));
    // Scans one pixel beyond the halo on every side, where the response must be 0.
    for (int dy = -h - 1; dy <= h + 1; ++dy)
        for (int dx = -h - 1; dx <= h + 1; ++dx) {
            const double expect = std::abs(dx) > h || std::abs(dy) > h
                                      ? 0.0
                                      : std::exp(-(dx / r) * (dx / r)) *
                                            std::exp(-(dy / r) * (dy / r)) / (norm * norm);
            EXPECT_NEAR(dst.plane(1)[size_t(20 + dy) * 41 + 20 + dx], expect, 1e-7);
        }
}

TEST(Gauss, UniformImagesStayUniform) {
    // Plane p holds 1234.5·p everywhere. The recursive blur is allowed 0.02 and the other two
    // filters 0.002.
    Image src = test::make_image(50, 40, 3, [](int, int, int p) { return 1234.5 * p; });
    kv::Run run;
    for (double r : {0.5, 2.0, 30.0}) {
        GaussParams p;
        p.radius = r;
        Image a = src, b = src, c = src;
        ASSERT_TRUE(gauss_blur(src, a, p, whole(src), run).ok());
        ASSERT_TRUE(gauss_kernel_blur(src, b, p, whole(src), run).ok());
        ASSERT_TRUE(sigma_gauss(src, c, 0, 10, r, whole(src), run).ok());
        EXPECT_IMAGE_NEAR(a, src, 0.02) << r;
        EXPECT_IMAGE_NEAR(b, src, 0.002) << r;
        EXPECT_IMAGE_NEAR(c, src, 0.002) << r;
    }
}

TEST(GaussBlur, StrengthAndSmallRadius) {
    Image src = noisy(60, 50, 1, 1);
    kv::Run run;
    GaussParams p;
    p.radius = 5;
    // Strength 0 must return the source bit for bit.
    p.strength = 0;
    Image dst = src;
    ASSERT_TRUE(gauss_blur(src, dst, p, whole(src), run).ok());
    EXPECT_IMAGE_IDENTICAL(dst, src);
    p.strength = 100;
    // Radius 0.5 gives s ≈ 0.336 and q ≈ 0.0175, close enough to zero that noise of 10 changes by
    // less than 5.
    p.radius = 0.5;
    ASSERT_TRUE(gauss_blur(src, dst, p, whole(src), run).ok());
    EXPECT_IMAGE_NEAR(dst, src, 5.0);  // noise of 10: barely touched
    // Half strength lies halfway between source and full blur.
    Image full = src, half = src;
    p.radius = 4;
    ASSERT_TRUE(gauss_blur(src, full, p, whole(src), run).ok());
    p.strength = 50;
    ASSERT_TRUE(gauss_blur(src, half, p, whole(src), run).ok());
    // Mixing is linear in strength, so strength 50 must sit halfway within 1e-3.
    for (size_t i = 0; i < src.pixel_count(); ++i)
        ASSERT_NEAR(half.plane(1)[i], (src.plane(1)[i] + full.plane(1)[i]) / 2, 1e-3);
}

TEST(GaussBlur, TransparentSampleActsAsTheLastValidValue) {
    // One row: the vertical pass is the identity, so the row is one recursive line.
    Image row = test::make_image(80, 1, 1, [](int x, int, int) { return 100 + (x % 13) * 7.0; });
    Image hole = row;
    // Filling the hole with its left neighbour must give the same output everywhere else, because
    // the blur carries the last valid value forward.
    hole.plane(1)[30] = kTransparent;
    Image filled = row;
    filled.plane(1)[30] = row.plane(1)[29];
    GaussParams p;
    p.radius = 3;
    kv::Run run;
    Image a = hole, b = filled;
    ASSERT_TRUE(gauss_blur(hole, a, p, whole(row), run).ok());
    ASSERT_TRUE(gauss_blur(filled, b, p, whole(row), run).ok());
    // The hole itself stays transparent.
    EXPECT_EQ(a.plane(1)[30], kTransparent);
    for (int x = 0; x < 80; ++x)
        if (x != 30) {
            EXPECT_FLOAT_EQ(a.plane(1)[size_t(x)], b.plane(1)[size_t(x)]) << x;
        }
}

TEST(Gauss, TransparentPixelsStayAndAreNeverRead) {
    Image src = noisy(70, 60, 3, 2);
    for (int p = 1; p <= 3; ++p)
        for (size_t i = 0; i < src.pixel_count(); i += 17) src.plane(p)[i] = kTransparent;
    // With 4200 pixels and a width of 70, i·70 mod 4200 always lands in column 0, so plane 2 also
    // loses its whole first column.
    for (size_t i = 0; i < 70; ++i) src.plane(2)[i * 70 % src.pixel_count()] = kTransparent;
    kv::Run run;
    GaussParams gp;
    gp.radius = 6;
    Image outs[3] = {src, src, src};
    ASSERT_TRUE(gauss_blur(src, outs[0], gp, whole(src), run).ok());
    ASSERT_TRUE(gauss_kernel_blur(src, outs[1], gp, whole(src), run).ok());
    ASSERT_TRUE(sigma_gauss(src, outs[2], 0, 100, 6, whole(src), run).ok());
    for (const Image& out : outs)
        for (int p = 1; p <= 3; ++p)
            for (size_t i = 0; i < src.pixel_count(); ++i) {
                if (!is_defined(src.plane(p)[i]))
                    ASSERT_EQ(out.plane(p)[i], kTransparent);
                else
                    ASSERT_TRUE(out.plane(p)[i] > 0 && out.plane(p)[i] < 2000) << out.plane(p)[i];
            }
}

TEST(Gauss, InPlaceThreadsRegionAndCancel) {
    Image src = noisy(101, 83, 3, 3);
    WorkRegion region{7, 5, 90, 70};
    GaussParams p;
    p.radius = 7;
    p.strength = 80;
    kv::Run one;
    Image ref = src;
    ASSERT_TRUE(gauss_blur(src, ref, p, region, one).ok());
    Image self = src;
    // src and dst are the same image. The result must equal the one written to a separate
    // destination.
    ASSERT_TRUE(gauss_blur(self, self, p, region, one).ok());
    EXPECT_IMAGE_IDENTICAL(self, ref);
    // For the recursive and the direct blur, 2 and 3 threads must give the same bytes as 1 thread.
    for (int t : {2, 3}) {
        kv::Run many;
        many.threads = t;
        Image dst = src;
        ASSERT_TRUE(gauss_blur(src, dst, p, region, many).ok());
        EXPECT_IMAGE_IDENTICAL(dst, ref);
        Image k1 = src, k2 = src;
        ASSERT_TRUE(gauss_kernel_blur(src, k1, p, region, one).ok());
        ASSERT_TRUE(gauss_kernel_blur(src, k2, p, region, many).ok());
        EXPECT_IMAGE_IDENTICAL(k1, k2);
    }
    // The flag is set before the call, so the blur must report cancelled with dst unchanged.
    std::atomic<bool> cancel{true};
    kv::Run stopped;
    stopped.cancel = &cancel;
    Image dst = src;
    EXPECT_EQ(gauss_blur(src, dst, p, region, stopped).code(), Error::cancelled);
    EXPECT_IMAGE_IDENTICAL(dst, src);
    // Cancelled between the passes, when the vertical result already sits in dst.
    cancel = false;
    // Sets the flag once progress reaches one half. Even then dst must end equal to the source.
    stopped.progress = [&](double f) { cancel = cancel || f >= 0.5; };
    EXPECT_EQ(gauss_blur(src, dst, p, region, stopped).code(), Error::cancelled);
    EXPECT_IMAGE_IDENTICAL(dst, src);
    // A negative radius is rejected.
    p.radius = -1;
    EXPECT_EQ(gauss_blur(src, dst, p, region, one).code(), Error::bad_parameter);
    p.radius = 2;
    // Choosing plane 2 of a one-plane image is rejected.
    p.plane = 2;
    Image mono = noisy(20, 20, 1, 4);
    EXPECT_EQ(gauss_blur(mono, mono, p, whole(mono), one).code(), Error::bad_parameter);
}

TEST(SigmaGauss, KeepsEdgesAboveTheThreshold) {
    // A step of 1000 with noise of 10: the threshold 100 smooths each side on its own.
    Image src = noisy(60, 40, 1, 5);
    for (int y = 0; y < 40; ++y)
        for (int x = 30; x < 60; ++x) src.plane(1)[size_t(y) * 60 + x] += 1000;
    Image dst = src;
    kv::Run run;
    ASSERT_TRUE(sigma_gauss(src, dst, 1, 100, 4, whole(src), run).ok());
    // Rows 0 to 4 and 35 to 39 are skipped. Column 29, about 550 in the source, must stay under
    // 800, and column 30 must stay above 1400.
    for (int y = 5; y < 35; ++y) {
        EXPECT_LT(dst.plane(1)[size_t(y) * 60 + 29], 800);
        EXPECT_GT(dst.plane(1)[size_t(y) * 60 + 30], 1400);
    }
}

TEST(GaussSmoothMode, SummaryAndNarrowRegion) {
    Image src = noisy(40, 30, 1, 6);
    OpValues v;
    v.p = {4, 50, 0};
    kv::Run run;
    std::string summary;
    Image dst = src;
    auto kernel = gauss_smooth_kernel();
    ASSERT_TRUE(kernel(src, dst, v, whole(src), run, summary).ok());
    // R has two decimals and P has none.
    EXPECT_EQ(summary, " R4.00 P50");
    Image expect = src;
    GaussParams p;
    p.radius = 4;
    p.strength = 50;
    ASSERT_TRUE(gauss_blur(src, expect, p, whole(src), run).ok());
    // The mode's result must match gauss_blur with the same radius and strength within 1e-3, not
    // bit for bit.
    EXPECT_IMAGE_NEAR(dst, expect, 1e-3);
    dst = src;
    // A region only two columns wide, x 3..4, leaves the image unchanged.
    ASSERT_TRUE(kernel(src, dst, v, WorkRegion{3, 3, 4, 20}, run, summary).ok());
    EXPECT_IMAGE_IDENTICAL(dst, src);
    // Strength 150 is rejected.
    v.p[1] = 150;
    EXPECT_EQ(kernel(src, dst, v, whole(src), run, summary).code(), Error::bad_parameter);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The modes work on the active planes only; the others stay copies of the source.
TEST(SmoothModes, InactivePlanesStayUnchanged) {
    Image src = noisy(30, 24, 3, 8);
    kv::Run run;
    struct Case {
        OpKernel kernel;
        // The same parameter array type that OpValues holds.
        decltype(OpValues::p) p;
    } cases[] = {{gauss_smooth_kernel(), {3, 100, 0}},
                 {median_kernel(), {9, 1, 0}},
                 {noise_filter_kernel(), {80, 3, 50}}};
    for (const Case& c : cases) {
        OpValues v;
        v.p = c.p;
        v.working_planes_mask = 0b0100;  // plane 2 only
        Image dst = src;
        std::string summary;
        ASSERT_TRUE(c.kernel(src, dst, v, whole(src), run, summary).ok());
        for (int p : {1, 3})
            EXPECT_EQ(std::memcmp(dst.plane(p).data(), src.plane(p).data(), src.pixel_count() * 4),
                      0);
        // Plane 2 must actually change, so the comparisons above cannot pass just because nothing
        // ran.
        EXPECT_NE(std::memcmp(dst.plane(2).data(), src.plane(2).data(), src.pixel_count() * 4), 0);
    }
}

}  // namespace
}  // namespace kv
