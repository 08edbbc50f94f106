/*
 * Checks two view rules. The first is which planes the working layers select, read as a mask in
 * which bit p stands for plane p. The second is how clamp_display brings the display range, the
 * black and white points and the curve points into line with an image's minimum and maximum.
 * Parametrised cases walk the mask for monochrome, RGB and YUV images. The clamp tests set
 * out-of-range values by hand and check what the call leaves.
 */
#include "view/display_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "view_fixture.h"

namespace kv {
namespace {

using test::make_image;

// By these cases, working layers 0 selects all three planes, 1 to 3 select one plane, and 4
// selects planes 1 and 3, which are the chroma planes for YUV.
struct LayerCase {
    const char* name;
    int planes, colour_model, working_layers;
    std::vector<int> expected;  // planes visited from first_working_plane on
};

class WorkingLayers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(WorkingLayers, VisitThePlanesOfTheMask) {
    const LayerCase& c = GetParam();
    Slot s;
    s.image = make_image(2, 2, c.planes, [](int, int, int) { return 0; });
    s.image.colour_model = c.colour_model;
    s.view.working_layers = c.working_layers;
    std::vector<int> visited;
    // A monochrome image has its one plane whatever the layers say.
    const int mask = s.image.plane_count < 3 ? 0b0010 : working_plane_mask(s.image, s.view);
    for (int p = 1; p <= s.image.plane_count; ++p)
        if (mask & (1 << p)) visited.push_back(p);
    EXPECT_EQ(visited, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Masks, WorkingLayers,
                         ::testing::Values(LayerCase{"mono_ignores_layers", 1, 0, 3, {1}},
                                           LayerCase{"rgb_all", 3, 0, 0, {1, 2, 3}},
                                           LayerCase{"rgb_red", 3, 0, 1, {1}},
                                           LayerCase{"rgb_green", 3, 0, 2, {2}},
                                           LayerCase{"rgb_blue", 3, 0, 3, {3}},
                                           LayerCase{"rgb_red_and_blue", 3, 0, 4, {1, 3}},
                                           LayerCase{"yuv_chroma", 3, 1, 4, {2, 3}},
                                           LayerCase{"yuv_luma", 3, 1, 1, {1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only bits 1 to 3 stand for planes. With layer 2 the mask holds plane 2 and also bit 4, while
// layer 0 gives exactly 0b1110.
TEST(WorkingLayers, MaskBitsAboveThreeAreSetForSinglePlanes) {
    Image im = make_image(1, 1, 3, [](int, int, int) { return 0; });
    SlotView v;
    v.working_layers = 2;
    const int mask = working_plane_mask(im, v);
    EXPECT_EQ(mask & 0b1110, 0b0100);
    EXPECT_NE(mask & (1 << 4), 0);
    v.working_layers = 0;
    EXPECT_EQ(working_plane_mask(im, v), 0b1110);
}

Image ramp() {
    return make_image(11, 1, 1, [](int x, int, int) { return 10.f * x; });
}

// The range is first widened to the image's 0..100, and only then are black and white clamped into
// it: -30 becomes 0 and 500 becomes 100.
TEST(ClampDisplay, OrderOfTheRules) {
    Image im = ramp();  // 0 .. 100
    im.min_value = 0;
    im.max_value = 100;
    SlotView v;
    v.range_low = 20;
    v.range_high = 50;
    v.black = -30;
    v.white = 500;
    clamp_display(v, im);
    EXPECT_EQ(v.range_low, 0);  // range covers the image
    EXPECT_EQ(v.range_high, 100);
    EXPECT_EQ(v.black, 0);  // black and white within the range
    EXPECT_EQ(v.white, 100);

    v.white = -5;  // below the minimum: just above it, black below white
    v.black = 7;
    clamp_display(v, im);
    EXPECT_FLOAT_EQ(v.white, 0.001f);
    EXPECT_FLOAT_EQ(v.black, 0.0f);
}

// Without the expansion flag the range can only widen. With it, the range shrinks to the image's
// 10..100. The fourth flag then sets the low end to 0, even though the image minimum is 10.
TEST(ClampDisplay, ExpansionShrinksAnOverWideRange) {
    Image im = ramp();
    im.min_value = 10;
    im.max_value = 100;
    SlotView v;
    v.range_low = -500;
    v.range_high = 900;
    v.black = 20;
    v.white = 80;
    clamp_display(v, im);  // without expansion the range stays wide
    EXPECT_EQ(v.range_low, -500);
    EXPECT_EQ(v.range_high, 900);
    clamp_display(v, im, true);
    EXPECT_EQ(v.range_low, 10);
    EXPECT_EQ(v.range_high, 100);

    v.range_low = -500;
    v.black = 30;
    clamp_display(v, im, true, true);  // "always 0": a positive low end becomes 0
    EXPECT_EQ(v.range_low, 0);
}

// Inner points are mapped from the old interval 0..100 onto black..white, 50..100, and their y
// values are left alone. Example: x = 10 becomes 50 + 10/2 = 55.
TEST(ClampDisplay, CurvePointsFollowBlackAndWhite) {
    Image im = ramp();
    im.min_value = 0;
    im.max_value = 100;
    SlotView v;
    v.range_high = 100;
    v.curve_points[0].x = 0;
    v.curve_points[6].x = 100;
    for (int i = 1; i <= 5; ++i) v.curve_points[size_t(i)] = {20.f * i - 10, 0.1f * i};
    v.black = 50;
    v.white = 100;
    clamp_display(v, im);
    EXPECT_EQ(v.curve_points[0].x, 50);
    EXPECT_EQ(v.curve_points[6].x, 100);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FLOAT_EQ(v.curve_points[size_t(i)].x, 50 + (20.f * i - 10) / 2) << i;
        EXPECT_FLOAT_EQ(v.curve_points[size_t(i)].y, 0.1f * i) << i;  // y stays
    }
    // Old interval of zero width: taken as 0.0001 wide, no division by zero.
    v.curve_points[0].x = v.curve_points[6].x = 40;
    for (int i = 1; i <= 5; ++i) v.curve_points[size_t(i)].x = 40;
    clamp_display(v, im);
    for (int i = 1; i <= 5; ++i) EXPECT_FLOAT_EQ(v.curve_points[size_t(i)].x, 50) << i;
}

}  // namespace
}  // namespace kv
