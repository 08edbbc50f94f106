// The chroma noise filter smooths colour differences and leaves brightness alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "colour/colour_models.h"
#include "image_assert.h"
#include "op_kernel.h"

namespace kv {
namespace {

// Plane 1 is a noise-free ramp, 500 + 10x, so x = 39 gives 890, while planes 2 and 3 hold only
// zero-mean noise of deviation 8. Any smoothing of planes 2 and 3 then shows as a drop in their
// spread.
TEST(ChromaNoise, SmoothsUAndVOnly) {
    std::mt19937 gen(2);
    std::normal_distribution<double> n(0, 8);
    Image yuv = test::make_image(
        40, 30, 3, [&](int x, int, int p) { return p == 1 ? 500.0 + 10 * x : n(gen); });
    yuv.colour_model = 1;
    OpValues v;
    v.p = {60, 3, 0};
    kv::Run run;
    std::string summary;
    Image dst = yuv;
    ASSERT_TRUE(test::op_kernel("chroma-noise")(yuv, dst, v, {0, 0, 39, 29}, run, summary).ok());
    // Plane 1 must come back bit for bit. The byte count is pixel_count * 4, one float per pixel.
    EXPECT_EQ(std::memcmp(dst.plane(1).data(), yuv.plane(1).data(), yuv.pixel_count() * 4), 0);
    // Root mean square about zero, not about the mean. It suits planes 2 and 3 because their mean
    // is near zero, giving about 8 in the source.
    auto spread = [](const Image& im, int p) {
        double s = 0;
        for (float x : im.plane(p)) s += double(x) * x;
        return std::sqrt(s / im.pixel_count());
    };
    // The kernel must at least halve the chroma spread, for example from about 8 to below 4.
    for (int p : {2, 3}) EXPECT_LT(spread(dst, p), 0.5 * spread(yuv, p));
}

TEST(ChromaNoise, RgbKeepsBrightnessAndOutsideOfRegion) {
    std::mt19937 gen(3);
    std::normal_distribution<double> n(0, 6);
    Image rgb =
        test::make_image(30, 20, 3, [&](int x, int, int) { return 300.0 + 5 * x + n(gen); });
    OpValues v;
    v.p = {80, 2, 0};
    kv::Run run;
    std::string summary;
    Image dst = rgb;
    // Inclusive corners, so the region spans x 5..24 and y 4..15, the same bounds as the inside
    // test below.
    const WorkRegion region{5, 4, 24, 15};
    ASSERT_TRUE(test::op_kernel("chroma-noise")(rgb, dst, v, region, run, summary).ok());
    // Both images are converted to YUV so that brightness, plane 1 after conversion, can be
    // compared within 1e-3 at every pixel, inside the region and out.
    Image y_src = rgb, y_dst = dst;
    ASSERT_TRUE(rgb_to_yuv(rgb, y_src, run).ok());
    ASSERT_TRUE(rgb_to_yuv(dst, y_dst, run).ok());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const size_t i = size_t(y) * 30 + x;
            EXPECT_NEAR(y_dst.plane(1)[i], y_src.plane(1)[i], 1e-3);
            const bool inside = x >= 5 && x <= 24 && y >= 4 && y <= 15;
            if (!inside) {
                // Outside the work region every RGB plane must be bit-identical to the source.
                for (int p = 1; p <= 3; ++p) EXPECT_EQ(dst.plane(p)[i], rgb.plane(p)[i]);
            }
        }
    // On a one-plane image the kernel must still succeed and change nothing.
    Image mono = test::make_image(10, 10, 1, [](int x, int, int) { return x; });
    Image out = mono;
    ASSERT_TRUE(test::op_kernel("chroma-noise")(mono, out, v, {0, 0, 9, 9}, run, summary).ok());
    EXPECT_IMAGE_IDENTICAL(out, mono);
}

}  // namespace
}  // namespace kv
