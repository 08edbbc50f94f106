// The defect-pixel cleaners: hot pixels go, stars and lines stay, transparency is kept.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

#include "image_assert.h"
#include "ops/registry.h"
#include "process/smooth/defect_pixels.h"

namespace kv {
namespace {

// Flat 1000 with noise 5, a star of deviation 1.5 and peak 4000 at (20, 15).
Image sky(int w = 40, int h = 30) {
    // A fixed seed makes the noise, and so every expectation below, reproducible. At the star the
    // value is 1000 + 4000·exp(-r²/4.5): about 5000 at the centre, about 2640 two pixels out and
    // about 1680 at the corners of the 5x5 core.
    std::mt19937 gen(9);
    std::normal_distribution<double> n(0, 5);
    return test::make_image(w, h, 1, [&](int x, int y, int) {
        const double r2 = (x - 20.0) * (x - 20.0) + (y - 15.0) * (y - 15.0);
        return 1000 + 4000 * std::exp(-r2 / (2 * 1.5 * 1.5)) + n(gen);
    });
}

// Inclusive corners covering the whole image.
WorkRegion whole(const Image& im) {
    return {0, 0, im.width - 1, im.height - 1};
}
// Returns a writable reference into plane 1, row-major, so that tests can plant defects.
float& at(Image& im, int x, int y) {
    return im.plane(1)[size_t(y) * im.width + x];
}

// A hot 9000 and a cold 200 in flat sky must both return to within 30 of 1000 at tolerance 2 and
// at tolerance 1. Mask 0b1110 sets plane bits 1 to 3.
TEST(DefectPixels, HotPixelGoesStarStays) {
    Image src = sky();
    at(src, 8, 7) = 9000;   // hot
    at(src, 30, 20) = 200;  // cold
    kv::Run run;
    for (double tolerance : {2.0, 1.0}) {
        Image dst = src;
        ASSERT_TRUE(remove_defect_pixels(src, dst, tolerance, 0b1110, whole(src), run).ok());
        EXPECT_NEAR(at(dst, 8, 7), 1000, 30) << tolerance;
        EXPECT_NEAR(at(dst, 30, 20), 1000, 30) << tolerance;
        // Only at tolerance 2 must the 5x5 star core stay exactly unchanged. Tolerance 1 makes no
        // claim about the star.
        if (tolerance == 2.0) {  // the star's core survives the default strength
            for (int y = 13; y <= 17; ++y)
                for (int x = 18; x <= 22; ++x) {
                    EXPECT_EQ(at(dst, x, y), at(src, x, y)) << x << "," << y;
                }
        }
    }
    Image dst = src;
    // The 3x3 clipping filter is checked more loosely: the hot pixel must fall below 1100 and the
    // cold one rise above 900.
    ASSERT_TRUE(clip_defect_pixels(src, dst, whole(src), run).ok());
    EXPECT_LT(at(dst, 8, 7), 1100);
    EXPECT_GT(at(dst, 30, 20), 900);
}

TEST(DefectPixels, ClippingKeepsALine) {
    // Every pixel of the bright row y = 10 has two equal line neighbours, and the whole image must
    // come out identical.
    Image src =
        test::make_image(20, 20, 1, [](int, int y, int) { return y == 10 ? 600.0 : 100.0; });
    Image dst = src;
    kv::Run run;
    ASSERT_TRUE(clip_defect_pixels(src, dst, whole(src), run).ok());
    EXPECT_IMAGE_IDENTICAL(dst, src);
}

TEST(DefectPixels, TransparentPixelsStayAndAreNotRead) {
    Image src = sky();
    at(src, 10, 10) = kTransparent;  // a hole in the sky
    at(src, 20, 15) = kTransparent;  // the star's centre
    at(src, 25, 5) = kTransparent;
    at(src, 26, 5) = 5000;  // hot pixel beside a hole
    kv::Run run;
    Image a = src, b = src;
    ASSERT_TRUE(remove_defect_pixels(src, a, 2.0, 0b1110, whole(src), run).ok());
    ASSERT_TRUE(clip_defect_pixels(src, b, whole(src), run).ok());
    for (Image* out : {&a, &b})
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                // Transparent input must stay transparent in both outputs. Every defined output
                // must stay between 500 and 6000, so no hole value may have entered the
                // arithmetic.
                if (!is_defined(at(src, x, y)))
                    EXPECT_EQ(at(*out, x, y), kTransparent);
                else
                    EXPECT_TRUE(at(*out, x, y) > 500 && at(*out, x, y) < 6000) << x << "," << y;
            }
    // The pixel at (26, 5) has (25, 5) transparent, which leaves seven of its eight neighbours
    // defined.
    EXPECT_NEAR(at(a, 26, 5), 1000, 30);  // seven valid neighbours are enough
    EXPECT_EQ(at(b, 26, 5), 5000);        // the 3x3 filter needs all eight
}

TEST(DefectPixels, EdgesRegionAndCancel) {
    Image src = sky();
    // The hot first row spans the full width, and the region {0, 0, 20, 20} includes part of it.
    // The row must still stay 9000.
    for (int x = 0; x < 40; ++x) at(src, x, 0) = 9000;  // hot first row: never touched
    at(src, 5, 5) = 9000;
    at(src, 35, 25) = 9000;
    kv::Run run;
    Image dst = src;
    // (5, 5) lies inside the region and must be cleaned. (35, 25) lies outside and must not be.
    ASSERT_TRUE(remove_defect_pixels(src, dst, 2.0, 0b1110, {0, 0, 20, 20}, run).ok());
    for (int x = 0; x < 40; ++x) EXPECT_EQ(at(dst, x, 0), 9000);
    EXPECT_LT(at(dst, 5, 5), 1100);
    EXPECT_EQ(at(dst, 35, 25), 9000);  // outside the region
    // The flag is already set before the call, so clipping must report cancelled and leave dst
    // equal to the source.
    std::atomic<bool> cancel{true};
    kv::Run stopped;
    stopped.cancel = &cancel;
    dst = src;
    EXPECT_EQ(clip_defect_pixels(src, dst, whole(src), stopped).code(), Error::cancelled);
    EXPECT_IMAGE_IDENTICAL(dst, src);
    // Registry checks: "defect-smooth" must exist, and "defect-remove-plus" must be registered to
    // run in place.
    ASSERT_NE(find_operation("defect-smooth"), nullptr);
    EXPECT_EQ(find_operation("defect-remove-plus")->frame, Frame::in_place);
}

}  // namespace
}  // namespace kv
