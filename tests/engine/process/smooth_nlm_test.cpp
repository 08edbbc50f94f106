// The non-local-means filter against a direct per-pixel computation, and its
// behaviour on noise, gradients and transparent pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "image_assert.h"
#include "image/noise_estimate.h"
#include "process/smooth/nlm.h"
#include "op_kernel.h"

namespace kv {
namespace {

// Blocks of `block` pixels, 300 apart, on a gentle ramp, with Gaussian noise.
Image textured(int w, int h, double sigma, unsigned seed = 1, int block = 6) {
    // The seed fixes the noise draw, so equal arguments give the same image on every call.
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0, sigma);
    return test::make_image(w, h, 1, [&](int x, int y, int) {
        // Blocks alternate in a checkerboard of side `block`, lifted by 300 on odd cells, over a
        // rise of 2 per column; with block 6, (7, 0) lies in cell (1, 0) and gives 1000 + 300 + 14
        // = 1314.
        const double clean = 1000 + 300 * ((x / block + y / block) % 2) + 2 * x;
        // A sigma of 0 draws nothing, so the image is the exact noiseless pattern.
        return sigma > 0 ? clean + n(gen) : clean;
    });
}

WorkRegion whole(const Image& im) {
    return {0, 0, im.width - 1, im.height - 1};
}

// Every pixel computed on its own, straight from the description of the filter.
Image naive_nlm(const Image& src, int p, int sr, double strength) {
    const int w = src.width, h = src.height;
    const float* v = src.plane(1).data();
    // The range is taken over defined pixels only; transparent ones are skipped.
    double lo = 1e30, hi = -1e30;
    for (size_t i = 0; i < src.pixel_count(); ++i)
        if (is_defined(v[i])) {
            lo = std::min<double>(lo, v[i]);
            hi = std::max<double>(hi, v[i]);
        }
    // Maps the range onto 0..13000: lo goes to 0 and hi to just under 13000; the added 0.01 keeps
    // a constant plane from dividing by zero.
    const double f = 13000 / (hi - lo + 0.01), o = -lo * f;
    const double noise = std::max<double>(estimate_noise(src, 1, 2), 0.002 * (hi - lo));
    // The smoothing parameter grows with the square of the noise and of strength/100; noise 15 at
    // strength 100 gives 0.5 * 225 = 112.5.
    const double h2 = std::max(0.5 * noise * noise * (0.01 * strength) * (0.01 * strength), 1e-9);
    // Values are compared as whole levels of the 0..13000 scale, not as raw floats.
    auto q = [&](int x, int y) {
        return std::clamp(std::nearbyint(v[size_t(y) * w + x] * f + o), 0.0, 13000.0);
    };
    Image out = src;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Near an edge the patch is cut: rows above and below shrink separately, while columns
            // shrink to the nearer side on both sides; with p = 2, y = 0 gives a = 0, b = 2, and x
            // = 1 gives c = 1.
            const int a = std::min(p, y), b = std::min(p, h - 1 - y);
            const int c = std::min({p, x, w - 1 - x});
            double sw = 0, swv = 0, kmin = 1e300;
            for (int dy = -sr; dy <= sr; ++dy)
                for (int dx = -sr; dx <= sr; ++dx) {
                    // The centre is left out here and weighted separately from the closest
                    // candidate below.
                    if (dx == 0 && dy == 0) continue;
                    // A candidate whose shifted patch would leave the image is skipped rather than
                    // cut further.
                    if (y + dy - a < 0 || y + dy + b > h - 1) continue;
                    if (x + dx - c < 0 || x + dx + c > w - 1) continue;
                    double ssd = 0;
                    for (int yy = -a; yy <= b; ++yy)
                        for (int xx = -c; xx <= c; ++xx) {
                            const double d = q(x + xx, y + yy) - q(x + dx + xx, y + dy + yy);
                            ssd += d * d;
                        }
                    // The mean squared level difference, turned back into value units by f squared
                    // and divided by h2, on a scale of 81.915 per unit of exponent.
                    const double k = ssd * 81.915 / ((a + b + 1) * (2 * c + 1) * f * f * h2);
                    kmin = std::min(kmin, k);
                    // Past 2040 the weight would be below exp(-2040 / 81.915), about 1.5e-11, so
                    // such candidates are dropped.
                    if (k > 2040) continue;
                    // Rounding k first leaves only whole steps of the exponent, so a weight takes
                    // one of 2041 values.
                    const double wt = std::exp(-std::nearbyint(k) / 81.915);
                    sw += wt;
                    swv += wt * v[size_t(y + dy) * w + x + dx];
                }
            // The centre's distance comes from the nearest candidate, lowered by a fifth but not
            // below 188: 300 becomes 240, 200 becomes 188, and 150 stays.
            if (kmin > 188) kmin = std::max(0.8 * kmin, 188.0);
            // With no candidate at all kmin stays 1e300, so the centre gets the same 1.5e-11 floor
            // and the result is the pixel itself.
            const double wc = kmin <= 2040 ? std::exp(-std::nearbyint(kmin) / 81.915) : 1.5e-11;
            out.plane(1)[size_t(y) * w + x] = float((swv + wc * v[size_t(y) * w + x]) / (sw + wc));
        }
    return out;
}

// A 23 x 19 image keeps many pixels near an edge, where patches are cut.
TEST(Nlm, MatchesTheDirectComputation) {
    for (auto [p, sr, strength] : {std::tuple{1, 2, 100.0}, {2, 4, 160.0}, {3, 3, 40.0}}) {
        Image src = textured(23, 19, 15);
        NlmParams prm;
        prm.patch_radius = p;
        prm.search_radius = sr;
        prm.strength = strength;
        Image dst = src;
        kv::Run run;
        ASSERT_TRUE(nlm_filter(src, dst, prm, whole(src), run).ok());
        EXPECT_IMAGE_NEAR(dst, naive_nlm(src, p, sr, strength), 0.01) << p << " " << sr;
    }
}

TEST(Nlm, ReducesNoiseKeepsUniformAndIsThreadIndependent) {
    // Blocks large enough that the noise estimate sees mostly noise, not edges.
    Image clean = textured(64, 48, 0, 1, 16), src = textured(64, 48, 20, 4, 16);
    NlmParams prm;
    prm.strength = 150;
    kv::Run one;
    Image dst = src;
    ASSERT_TRUE(nlm_filter(src, dst, prm, whole(src), one).ok());
    auto rms = [&](const Image& im) {
        double s = 0;
        for (size_t i = 0; i < im.pixel_count(); ++i)
            s += std::pow(double(im.plane(1)[i]) - clean.plane(1)[i], 2);
        return std::sqrt(s / im.pixel_count());
    };
    // The filter must at least halve the RMS error against the noiseless image.
    EXPECT_LT(rms(dst), 0.5 * rms(src));
    // Two and three threads must give exactly the bytes of the first run.
    for (int t : {2, 3}) {
        kv::Run many;
        many.threads = t;
        Image other = src;
        ASSERT_TRUE(nlm_filter(src, other, prm, whole(src), many).ok());
        EXPECT_IMAGE_IDENTICAL(other, dst);
    }
    // Every weighted mean of a constant plane is that constant, so the output must stay at 42.
    Image flat = test::make_image(30, 20, 1, [](int, int, int) { return 42.0; });
    Image out = flat;
    ASSERT_TRUE(nlm_filter(flat, out, prm, whole(flat), one).ok());
    EXPECT_IMAGE_NEAR(out, flat, 1e-4);
}

TEST(Nlm, TransparentPixelsStayAndNeverContribute) {
    Image src = textured(40, 30, 10);
    // Every eleventh pixel, starting at index 5, becomes transparent.
    for (size_t i = 5; i < src.pixel_count(); i += 11) src.plane(1)[i] = kTransparent;
    for (bool gradients : {false, true}) {
        NlmParams prm;
        prm.smooth_gradients = gradients;
        Image dst = src;
        kv::Run run;
        ASSERT_TRUE(nlm_filter(src, dst, prm, whole(src), run).ok());
        // Clean values lie between 1000 and 1378, plus noise of 10; a value outside 900..1500
        // would mean a transparent pixel leaked into a mean.
        for (size_t i = 0; i < src.pixel_count(); ++i) {
            if (!is_defined(src.plane(1)[i]))
                ASSERT_EQ(dst.plane(1)[i], kTransparent);
            else
                ASSERT_TRUE(dst.plane(1)[i] > 900 && dst.plane(1)[i] < 1500) << dst.plane(1)[i];
        }
    }
}

// Rows near a transparent pixel take the careful path that tests every pair; the rest
// take the one without tests. Pixels whose patches never reach the transparent one must
// come out the same either way. The hole sits at an odd position, which the noise
// estimate (pairs two apart) never reads, and the plane's range stays as it was.
TEST(Nlm, PathNearATransparentPixelGivesTheSameNumbers) {
    Image full = textured(64, 80, 12, 3);
    // Row 20, last column 63, which is odd.
    const size_t hole = size_t(20) * 64 + 63;
    // 1200 lies within the ramp's range, so both images share the same lo and hi.
    full.plane(1)[hole] = 1200;
    Image holed = full;
    holed.plane(1)[hole] = kTransparent;
    NlmParams prm;
    prm.patch_radius = 2;
    prm.search_radius = 4;
    Image a = full, b = holed;
    kv::Run run;
    ASSERT_TRUE(nlm_filter(full, a, prm, whole(full), run).ok());
    ASSERT_TRUE(nlm_filter(holed, b, prm, whole(holed), run).ok());
    // The compared columns stay more than patch radius plus search radius, 6, away from column 63.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x <= 50; ++x)  // 63 - 50 > patch radius + search radius
            ASSERT_EQ(a.plane(1)[size_t(y) * 64 + x], b.plane(1)[size_t(y) * 64 + x]) << x << "," << y;
    EXPECT_EQ(b.plane(1)[hole], kTransparent);
}

TEST(Nlm, SmoothGradientsKeepARamp) {
    std::mt19937 gen(6);
    std::normal_distribution<double> n(0, 5);
    Image src =
        test::make_image(60, 40, 1, [&](int x, int y, int) { return 20.0 * x + 5 * y + n(gen); });
    OpValues v;
    v.p = {2, 5, 100};
    v.check = {true, false};
    Image dst = src;
    kv::Run run;
    std::string summary;
    ASSERT_TRUE(test::op_kernel("nlm")(src, dst, v, whole(src), run, summary).ok());
    // The three parameters come back in the summary as R2, U5 and S100.
    EXPECT_EQ(summary, " R2 U5 S100");
    double worst = 0;
    // A 5-pixel border is left out, where patches are cut.
    for (int y = 5; y < 35; ++y)
        for (int x = 5; x < 55; ++x)
            worst =
                std::max(worst, std::fabs(dst.plane(1)[size_t(y) * 60 + x] - (20.0 * x + 5 * y)));
    // A deviation below 25, little more than one column step of 20, means the ramp is kept rather
    // than flattened.
    EXPECT_LT(worst, 25);
}

}  // namespace
}  // namespace kv
