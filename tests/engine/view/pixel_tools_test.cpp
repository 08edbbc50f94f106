/*
 * Tests the pixel tools that take one pixel's values as a black level, average a neighbourhood,
 * turn one value transparent and fill transparent pixels. The fixture's put() places the image in
 * slot 1, resets the display and refreshes statistics, so range and histograms match the image.
 * picture() renders the slot so a test can compare the window before and after an edit. Each test
 * checks both the plane values and the slot's view.
 */
#include "workbench/pixel_tools.h"

#include <gtest/gtest.h>

#include "core/host.h"
#include "image/statistics.h"
#include "view/histogram.h"
#include "view/render.h"
#include "view_fixture.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

struct PixelTools : ::testing::Test {
    ScriptedHost host;
    Workbench wb{host};

    /// Slot 1 with the image, shown, display black..white from the image.
    void put(Image image) {
        Slot& s = wb.slot(1);
        s = test::make_slot(std::move(image), 0, 1);
        reset_display(wb, 1);
        refresh_statistics(wb, 1, true, false);
    }
    Bitmap picture() {
        Bitmap b;
        EXPECT_TRUE(render_bitmap(wb.slot(1), RenderRequest{}, b, kv::Run{}).ok());
        return b;
    }
};

TEST_F(PixelTools, PixelAsBlackLevelShiftsValuesAndDisplayAlike) {
    Image im = test::make_image(8, 6, 1, [](int x, int y, int) { return 100 + 10 * x + 7 * y; });
    im.plane(1).data()[5] = kTransparent;
    put(std::move(im));
    SlotView& v = wb.slot(1).view;
    v.black = 120;
    v.white = 200;
    v.gamma = 1.5;
    // The picture is taken before the shift so the later render can prove black and white moved
    // together with the data.
    const Bitmap before = picture();

    // Pixel (0, 0) holds 100, so every value drops by 100: 110 becomes 10, black 120 becomes 20
    // and white 200 becomes 100.
    const auto level = pixel_values(wb.slot(1).image, 0, 0);
    ASSERT_TRUE(level);
    take_as_black_level(wb, 1, *level);
    const float* p = wb.slot(1).image.plane(1).data();
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 10.0f);
    EXPECT_EQ(p[5], kTransparent);  // transparent stays transparent
    EXPECT_EQ(v.black, 20.0f);
    EXPECT_EQ(v.white, 100.0f);
    EXPECT_EQ(wb.slot(1).image.min_value, 0.0f);
    const Bitmap after = picture();
    // Identical bitmaps show the view's shift matched the data's shift exactly, even with gamma
    // 1.5.
    EXPECT_EQ(before.pixels, after.pixels);  // the window looks the same
    EXPECT_FALSE(host.changed_slots.empty());
}

TEST_F(PixelTools, ColourBlackLevelIsPerPlaneAndTheDisplayMovesByTheLuminance) {
    put(test::make_image(4, 4, 3, [](int x, int, int p) { return 50 * p + x; }));
    SlotView& v = wb.slot(1).view;
    v.black = 60;
    v.white = 140;
    take_as_black_level(wb, 1, {50, 100, 150});
    const Image& im = wb.slot(1).image;
    EXPECT_EQ(im.plane(1).data()[1], 1.0f);
    EXPECT_EQ(im.plane(2).data()[2], 2.0f);
    EXPECT_EQ(im.plane(3).data()[3], 3.0f);
    // Each plane loses its own level (plane 1 at x = 1: 51 - 50 = 1). Black moves by 0.3 * 50 +
    // 0.59 * 100 + 0.11 * 150 = 90.5, to -30.5.
    EXPECT_FLOAT_EQ(v.black, 60 - (0.3f * 50 + 0.59f * 100 + 0.11f * 150));
}

TEST_F(PixelTools, TransparentPixelHasNoValueToTake) {
    Image im = test::make_image(3, 3, 1, [](int x, int, int) { return x; });
    im.plane(1).data()[4] = kTransparent;
    // A transparent pixel and coordinates outside 0..2, as (3, 0) and (-1, 0), give no values.
    EXPECT_FALSE(pixel_values(im, 1, 1));
    EXPECT_FALSE(pixel_values(im, 3, 0));
    EXPECT_FALSE(pixel_values(im, -1, 0));
    EXPECT_TRUE(pixel_values(im, 0, 0));
}

TEST_F(PixelTools, SurroundingsMeanSkipsTransparentAndClipsAtTheBorder) {
    // The window reaches 7 pixels each side: at the corner x and y each run 0..7 with mean 3.5, so
    // x + y averages 7.
    Image im = test::make_image(20, 20, 1, [](int x, int y, int) { return x + y; });
    // Around (0, 0): x, y in 0..7, mean of x + y = 7.
    EXPECT_FLOAT_EQ(surroundings_mean(im, 0, 0)[0], 7.0f);
    // Around (10, 10): x, y in 3..17: mean 20.
    EXPECT_FLOAT_EQ(surroundings_mean(im, 10, 10)[0], 20.0f);
    // With no defined pixel in the window the mean is 0, not a division by zero.
    Image empty = test::make_image(3, 3, 1, [](int, int, int) { return kTransparent; });
    EXPECT_EQ(surroundings_mean(empty, 1, 1)[0], 0.0f);
}

TEST_F(PixelTools, ValueTransparentAndBackAgain) {
    put(test::make_image(4, 3, 3, [](int x, int, int p) { return x == 2 ? 9 : x + p; }));
    // Column 2 holds (9, 9, 9) in every row; (1, 2, 3) + x elsewhere differs per plane.
    EXPECT_EQ(make_value_transparent(wb, 1, 2, 0), 3);
    const Image& im = wb.slot(1).image;
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(im.plane(p).data()[2 + 4], kTransparent);
    EXPECT_EQ(im.plane(1).data()[1], 2.0f);
    EXPECT_EQ(make_value_transparent(wb, 1, 2, 0), 0);  // already transparent
    EXPECT_EQ(make_value_transparent(wb, 1, 9, 0), 0);  // outside
    // The three transparent pixels get (1, 2, 3), nine values in all; the minimum is then
    // recomputed as 1 (plane 1 at x = 0).
    EXPECT_EQ(fill_transparent(wb, 1, {1, 2, 3}), 9);
    EXPECT_EQ(im.plane(3).data()[2], 3.0f);
    EXPECT_EQ(im.min_value, 1.0f);
}

// Calls on slots without an image return 0 and report no changed slot to the host.
TEST_F(PixelTools, UnusedSlotIsLeftAlone) {
    take_as_black_level(wb, 3, {1, 1, 1});
    EXPECT_EQ(make_value_transparent(wb, 3, 0, 0), 0);
    EXPECT_EQ(fill_transparent(wb, 60, {0, 0, 0}), 0);
    EXPECT_TRUE(host.changed_slots.empty());
}

}  // namespace
}  // namespace kv
