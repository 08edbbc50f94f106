// The mosaic of two overlapping views of one generated scene, and the merge of a long
// (clipped) and a short exposure of one scene with a known exposure ratio.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "image_assert.h"
#include "stack/combine.h"

namespace kv {
namespace {

using test::make_image;

// A smooth sky with a slope and a few well-sampled stars, in first-image coordinates.
double sky(double x, double y) {
    struct Star {
        double x, y;
    };
    static constexpr Star kStars[] = {{20, 15}, {70, 50}, {90, 40}, {60, 70}, {120, 90}, {130, 45}};
    double v = 200 + 2 * x + 1.5 * y;
    for (const Star& s : kStars) {
        const double dx = x - s.x, dy = y - s.y;
        v += 1000 * std::exp(-(dx * dx + dy * dy) / (2 * 3.0 * 3.0));
    }
    return v;
}

// The second image's pixel (u, v) seen in first-image coordinates: rotated by `degrees`
// and placed with its corner at (x0, y0).
struct View {
    double x0 = 0, y0 = 0, degrees = 0;

    double x(double u, double v) const { return x0 + cos_t() * u - sin_t() * v; }
    double y(double u, double v) const { return y0 + sin_t() * u + cos_t() * v; }
    double cos_t() const { return std::cos(degrees * M_PI / 180); }
    double sin_t() const { return std::sin(degrees * M_PI / 180); }

    // The transform from first-image pixels to second-image positions.
    AlignmentTransform transform() const {
        AlignmentTransform t;
        if (degrees == 0) {
            t.count = 1;
            t.dx = -x0, t.dy = -y0;
            t.integral = std::floor(x0) == x0 && std::floor(y0) == y0;
            return t;
        }
        t.count = 2;
        t.c = cos_t();
        t.sn = -sin_t();
        t.ox = -x0 * cos_t() - y0 * sin_t();
        t.oy = x0 * sin_t() - y0 * cos_t();
        return t;
    }
};

struct MosaicCase {
    const char* name;
    View view;
    double contrast, level;  // the second image holds contrast * sky + level
    bool adjust_contrast;
    int canvas_width, canvas_height;
    int origin_x, origin_y;  // the first-image pixel at canvas pixel (0, 0)
    double tolerance;        // Lanczos3's own error on the stars' peaks is about 4
};

class MosaicOfTwoViews : public ::testing::TestWithParam<MosaicCase> {};

TEST_P(MosaicOfTwoViews, ReproducesTheSceneAndLeavesTheRestTransparent) {
    const MosaicCase& k = GetParam();
    const Image first = make_image(100, 80, 1, [](int x, int y, int) { return sky(x, y); });
    const Image second = make_image(100, 80, 1, [&](int u, int v, int) {
        return k.contrast * sky(k.view.x(u, v), k.view.y(u, v)) + k.level;
    });
    MosaicParams params;
    params.transform = k.view.transform();
    params.adjust_contrast = k.adjust_contrast;
    params.method = Interpolation::lanczos3;
    auto mosaic = build_mosaic(first, second, params, kv::Run{});
    ASSERT_TRUE(mosaic) << mosaic.status().detail();
    ASSERT_EQ(mosaic->width, k.canvas_width);
    ASSERT_EQ(mosaic->height, k.canvas_height);

    double worst = 0;
    for (int cy = 0; cy < mosaic->height; ++cy)
        for (int cx = 0; cx < mosaic->width; ++cx) {
            const float got = mosaic->plane(1)[size_t(cy) * size_t(mosaic->width) + size_t(cx)];
            const int x = cx + k.origin_x, y = cy + k.origin_y;
            double u = 0, v = 0;
            const AlignmentTransform& t = params.transform;
            if (t.count == 1) {
                u = x + t.dx, v = y + t.dy;
            } else {
                u = t.ox + t.c * x - t.sn * y, v = t.oy + t.sn * x + t.c * y;
            }
            const bool in_first = x >= 0 && y >= 0 && x < 100 && y < 80;
            // Well inside the second image, where every interpolation tap exists.
            const bool deep = u >= 2 && v >= 2 && u <= 97 && v <= 77;
            const bool outside = u < -1 || v < -1 || u > 100 || v > 80;
            if (in_first || deep) {
                worst = std::max(worst, std::fabs(got - sky(x, y)));
            } else if (outside) {
                ASSERT_EQ(got, kTransparent) << "at (" << x << ", " << y << ")";
            }
        }
    EXPECT_LE(worst, k.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Views, MosaicOfTwoViews,
    ::testing::Values(
        MosaicCase{"whole_pixel_shift", {50, 30, 0}, 1, 0, false, 150, 110, 0, 0, 1e-3},
        MosaicCase{
            "subpixel_shift_other_contrast", {50.5, 30.25, 0}, 2, 50, true, 151, 111, 0, 0, 5},
        MosaicCase{"small_rotation_other_level", {50, 30, 2}, 1, 300, false, 150, 114, 0, 0, 5},
        MosaicCase{"second_above_left", {-40.5, -20.25, 0}, 1, -80, false, 141, 101, -41, -21, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mosaic, OverlapWeighsEachImageByItsDistanceFromNoData) {
    // A dark first image and a dark second one 30 right and 10 down with one bright pixel.
    // In the overlap the first weighs its distance from the canvas' empty part (x >= 60 or
    // y >= 40; the canvas border does not count), the second its distance from its own
    // border; the second is levelled by the bright pixel's share of its overlap mean.
    const Image first = make_image(60, 40, 1, [](int, int, int) { return 0.0; });
    const Image second =
        make_image(60, 40, 1, [](int u, int v, int) { return u == 20 && v == 1 ? 1000.0 : 0.0; });
    MosaicParams params;
    params.transform = View{30, 10, 0}.transform();
    auto mosaic = build_mosaic(first, second, params, kv::Run{});
    ASSERT_TRUE(mosaic) << mosaic.status().detail();
    ASSERT_EQ(mosaic->width, 90);
    const double level = 1000.0 / (30 * 30);
    auto at = [&](int x, int y) { return mosaic->plane(1)[size_t(y) * 90 + size_t(x)]; };
    struct Probe {
        int x, y;
        double weight_first, weight_second, second;
    };
    for (const Probe& p : {Probe{50, 11, 10, 2, 1000}, Probe{45, 25, 15, 16, 0},
                           Probe{59, 39, 1, 11, 0}, Probe{70, 30, 0, 10, 0}})
        EXPECT_NEAR(at(p.x, p.y),
                    p.weight_second * (p.second - level) / (p.weight_first + p.weight_second), 1e-3)
            << "at (" << p.x << ", " << p.y << ")";
}

TEST(Mosaic, FlatImagesKeepGainOneAndGiveNoNaN) {
    const Image first = make_image(60, 40, 1, [](int, int, int) { return 500.0; });
    const Image second = make_image(60, 40, 1, [](int, int, int) { return 700.0; });
    MosaicParams params;
    params.transform = View{30.5, 10.5, 0}.transform();
    params.adjust_contrast = true;
    auto mosaic = build_mosaic(first, second, params, kv::Run{});
    ASSERT_TRUE(mosaic) << mosaic.status().detail();
    int data = 0;
    for (float v : mosaic->plane(1)) {
        ASSERT_TRUE(v == kTransparent || std::fabs(v - 500) < 0.01) << v;
        data += v != kTransparent;
    }
    // The first's 60 x 40 pixels and the second's 59 x 39 positions inside it, 29 x 29
    // of them shared: a gain of 0 / 0 would have blanked the shared ones.
    EXPECT_EQ(data, 60 * 40 + 59 * 39 - 29 * 29);
}

struct RefusedCase {
    const char* name;
    AlignmentTransform transform;
};

AlignmentTransform similarity(double c, double sn, double ox, double oy) {
    AlignmentTransform t;
    t.count = 2;
    t.c = c, t.sn = sn, t.ox = ox, t.oy = oy;
    return t;
}

AlignmentTransform translation(double dx, double dy) {
    AlignmentTransform t;
    t.count = 1;
    t.dx = dx, t.dy = dy;
    t.integral = true;
    return t;
}

class MosaicRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MosaicRefused, WithAClearErrorBeforeAllocating) {
    const Image first = make_image(50, 40, 1, [](int x, int, int) { return x; });
    MosaicParams params;
    params.transform = GetParam().transform;
    auto mosaic = build_mosaic(first, first, params, kv::Run{});
    ASSERT_FALSE(mosaic);
    EXPECT_EQ(mosaic.status().code(), Error::bad_parameter);
    EXPECT_FALSE(mosaic.status().detail().empty());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Marks, MosaicRefused,
    ::testing::Values(RefusedCase{"second_shrunk_to_a_speck", similarity(1e-4, 0, 0, 0)},
                      RefusedCase{"second_far_away", translation(-1e7, 0)},
                      RefusedCase{"second_just_beyond_the_limit", translation(-351, 0)},
                      RefusedCase{"not_a_number", similarity(kNaN, 0, 0, 0)},
                      RefusedCase{"no_scale", similarity(0, 0, 5, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mosaic, CanvasUpToTheLimitIsBuilt) {
    // Two 50 x 40 images side by side with 300 empty columns between them: 400 x 40 is
    // exactly four times their combined area.
    const Image first = make_image(50, 40, 1, [](int x, int, int) { return x; });
    MosaicParams params;
    params.transform = translation(-350, 0);
    auto mosaic = build_mosaic(first, first, params, kv::Run{});
    ASSERT_TRUE(mosaic) << mosaic.status().detail();
    EXPECT_EQ(mosaic->width, 400);
}

// A scene with values 0 .. about 60000: dark left columns, a slope over most of the
// range and bright stars.
double scene(int x, int y) {
    double v = 18000.0 * std::max(x - 12, 0) / 227 * (0.7 + 0.3 * y / 159.0);
    const double stars[][2] = {{150, 40}, {200, 120}, {100, 100}, {60, 30}};
    for (const auto& s : stars) {
        const double dx = x - s[0], dy = y - s[1];
        v += 45000 * std::exp(-(dx * dx + dy * dy) / (2 * 2.5 * 2.5));
    }
    return v;
}

constexpr double kClip = 30000;
double long_exposure(int x, int y) {
    return std::min(4 * scene(x, y) + 100, kClip);
}
double short_exposure(int x, int y) {
    return scene(x, y) + 25;
}

// The first image after resampling onto the second: no data in its first columns.
template <class F>
Image resampled_first(F f) {
    return make_image(240, 160, 1,
                      [&](int x, int y, int) { return x < 12 ? kTransparent : f(x, y); });
}

class MergeLongAndShort : public ::testing::TestWithParam<bool> {};

TEST_P(MergeLongAndShort, RecoversTheRatioAndTheClippedTop) {
    const bool long_first = GetParam();
    Image result = long_first ? resampled_first(long_exposure) : resampled_first(short_exposure);
    const Image second = make_image(240, 160, 1, [&](int x, int y, int) {
        return long_first ? short_exposure(x, y) : long_exposure(x, y);
    });
    auto report = merge_exposures(result, second, kv::Run{});
    ASSERT_TRUE(report) << report.status().detail();
    EXPECT_NEAR(report->gain, 4, 4 * 0.02);
    EXPECT_EQ(report->swapped, !long_first);
    // On the long exposure's scale everywhere: its clipped stars rebuilt from the short
    // one, and the columns only one of them covers as well.
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            const double want = 4 * scene(x, y) + 100;
            const double got = result.plane(1)[size_t(y) * 240 + size_t(x)];
            ASSERT_NEAR(got, want, 2 + 1e-3 * want) << "at (" << x << ", " << y << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(Order, MergeLongAndShort, ::testing::Bool(), [](const auto& info) {
    return info.param ? "long_first" : "short_first";
});

struct SameCase {
    const char* name;
    double base, span;  // values base .. base + span
    double tolerance;
};

class MergeOfOneExposure : public ::testing::TestWithParam<SameCase> {};

// Twice the same exposure is the exposure itself, also with a range so small that its
// values land beyond the histogram's last bin.
TEST_P(MergeOfOneExposure, GivesItBack) {
    const SameCase& k = GetParam();
    const Image image = make_image(
        240, 160, 1, [&](int x, int y, int) { return k.base + k.span * (scene(x, y) / 60000); });
    Image result = image;
    auto report = merge_exposures(result, image, kv::Run{});
    ASSERT_TRUE(report) << report.status().detail();
    EXPECT_NEAR(report->gain, 1, 0.01);
    EXPECT_FALSE(report->swapped);
    EXPECT_IMAGE_NEAR(result, image, k.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Ranges, MergeOfOneExposure,
                         ::testing::Values(SameCase{"wide", 100, 60000, 1},
                                           SameCase{"below_a_tenth", 100, 0.05, 1e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MosaicAndMerge, SameBytesForOneAndThreeThreads) {
    kv::Run one, three;
    three.threads = 3;

    const Image first = make_image(300, 200, 3, [](int x, int y, int p) { return p * sky(x, y); });
    const Image second = make_image(260, 180, 1, [](int u, int v, int) {
        const View view{120, 70, 3};
        return 2 * sky(view.x(u, v), view.y(u, v)) + 40;
    });
    MosaicParams params;
    params.transform = View{120, 70, 3}.transform();
    params.adjust_contrast = true;
    auto a = build_mosaic(first, second, params, one);
    auto b = build_mosaic(first, second, params, three);
    ASSERT_TRUE(a && b);
    EXPECT_IMAGE_IDENTICAL(*a, *b);

    Image merged_one = resampled_first(long_exposure), merged_three = merged_one;
    const Image short_one =
        make_image(240, 160, 1, [](int x, int y, int) { return short_exposure(x, y); });
    auto ra = merge_exposures(merged_one, short_one, one);
    auto rb = merge_exposures(merged_three, short_one, three);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->gain, rb->gain);
    EXPECT_EQ(ra->offset, rb->offset);
    EXPECT_IMAGE_IDENTICAL(merged_one, merged_three);
}

}  // namespace
}  // namespace kv
