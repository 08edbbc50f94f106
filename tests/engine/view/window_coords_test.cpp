/*
 * Checks conversions between window offsets and image coordinates at each zoom step, and the
 * helpers built on them: frame and point-marker rectangles, wheel zoom stepping bounded by
 * largest_zoom, general number formatting, the pixel readout line and the region statistics text.
 * Below 100 % one window pixel covers a block of 100 / zoom image pixels, and a click picks a
 * point near the block's centre. At 100 % and above, image coordinates are floored.
 * image_from_window treats zooms below 17 as 100.
 */
#include "view/window_coords.h"

#include <gtest/gtest.h>

#include "image_assert.h"

namespace kv {
namespace {

struct CoordCase {
    const char* name;
    int zoom, pos, click, readout;
};

class WindowCoords : public ::testing::TestWithParam<CoordCase> {};

TEST_P(WindowCoords, ClickAndReadoutAddressThePixelUnderTheMouse) {
    const CoordCase& c = GetParam();
    EXPECT_EQ(image_from_window(c.pos, c.zoom), c.click);
    // Click and readout are checked separately because at small zooms they differ, for example 2
    // against 3 at the quarter origin.
    EXPECT_EQ(readout_from_window(c.pos, c.zoom), c.readout);
}

INSTANTIATE_TEST_SUITE_P(Zooms, WindowCoords,
                         ::testing::Values(CoordCase{"quarter_origin", 25, 0, 2, 3},
                                           CoordCase{"quarter_next_block", 25, 1, 6, 7},
                                           CoordCase{"seventeen", 17, 0, 2, 4},
                                           CoordCase{"half", 50, 3, 7, 7},
                                           CoordCase{"full", 100, 5, 5, 5},
                                           CoordCase{"x400_inside_pixel_1", 400, 7, 1, 1},
                                           CoordCase{"x400_edge", 400, 4, 1, 1},
                                           CoordCase{"x140", 140, 3, 2, 2},
                                           CoordCase{"below_17_counts_as_100", 10, 9, 9, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowCoords, WindowEdgeOfAPixelMapsBackToIt) {
    // Maps each image column to its window edge and back at every zoom step.
    for (int zoom : kZoomSteps) {
        for (int x = 0; x < 40; ++x) {
            const int pos = window_from_image(x, zoom);
            if (zoom >= 100) {
                EXPECT_EQ(image_from_window(pos, zoom), x) << zoom << " " << x;
            } else {
                // One screen pixel covers several image pixels: the edge lands on the
                // block that holds x.
                EXPECT_LE(std::abs(image_from_window(pos, zoom) - x), 100 / zoom + 1);
            }
        }
    }
}

TEST(WindowCoords, FrameGivesInclusiveRectangle) {
    // 8 x 4 screen pixels at 25 % start at the block centre (2, 2) and span 28 x 12 more.
    Mark m = mark_from_frame(0, 0, 8, 4, 25);
    EXPECT_EQ(m.kind, Mark::Kind::rectangle);
    EXPECT_EQ(m.x0, 2);
    EXPECT_EQ(m.y0, 2);
    EXPECT_EQ(m.x1, 30);
    EXPECT_EQ(m.y1, 14);
    // At 400 % a frame of 8 screen pixels covers two image pixels.
    m = mark_from_frame(8, 4, 8, 8, 400);
    EXPECT_EQ(m.x0, 2);
    EXPECT_EQ(m.x1, 3);
    EXPECT_EQ(m.y0, 1);
    EXPECT_EQ(m.y1, 2);
    // A frame of width 0 is taken as one pixel.
    m = mark_from_frame(5, 5, 0, 0, 100);
    EXPECT_EQ(m.x1, 5);
}

struct WheelCase {
    const char* name;
    int width, height, zoom;
    bool up;
    int expected;
};

class Wheel : public ::testing::TestWithParam<WheelCase> {};

// The wheel moves one step through the zoom list, and a zoom between steps goes to the next step
// in the wheel's direction. Zooming up stops at largest_zoom, and a zoom already over the limit,
// as in the 300000-pixel case, stays where it is.
TEST_P(Wheel, StepsThroughTheZoomsWithinTheScreenLimit) {
    const WheelCase& c = GetParam();
    EXPECT_EQ(wheel_zoom(c.zoom, c.up, c.width, c.height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Wheel,
    ::testing::Values(WheelCase{"up_from_100", 640, 480, 100, true, 140},
                      WheelCase{"up_stops_at_400", 640, 480, 400, true, 400},
                      WheelCase{"huge_image_up_to_140", 20000, 10000, 100, true, 140},
                      WheelCase{"huge_image_stops_at_140", 20000, 10000, 140, true, 140},
                      WheelCase{"too_large_even_at_17", 300000, 10, 17, true, 17},
                      WheelCase{"down_from_100", 640, 480, 100, false, 70},
                      WheelCase{"down_stops_at_17", 640, 480, 17, false, 17},
                      WheelCase{"between_steps_up", 640, 480, 60, true, 70},
                      WheelCase{"between_steps_down", 640, 480, 60, false, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowCoords, LargestZoomKeepsThePictureWithin32700Pixels) {
    EXPECT_EQ(largest_zoom(640, 480), 400);
    EXPECT_EQ(largest_zoom(20000, 10000), 140);
    EXPECT_EQ(largest_zoom(8175, 100), 400);
    // 8175 at 400 % is 32700 pixels, exactly the limit. 8176 at 400 % would be 32704, so the next
    // step down, 280, is the largest allowed.
    EXPECT_EQ(largest_zoom(8176, 100), 280);
}

TEST(WindowCoords, GeneralFormat) {
    // Values are written with at most the given number of significant digits. Exponents use a
    // capital E, with no plus sign and no leading zeros.
    EXPECT_EQ(format_general(12.5, 6), "12.5");
    EXPECT_EQ(format_general(1234567.0, 6), "1.23457E6");
    EXPECT_EQ(format_general(-0.0000001, 6), "-1E-7");
    EXPECT_EQ(format_general(65535, 6), "65535");
    EXPECT_EQ(format_general(1.0 / 3.0, 5), "0.33333");
}

TEST(WindowCoords, ReadoutOfMonochromeAndColourPixels) {
    Image mono = test::make_image(3, 2, 1, [](int x, int y, int) { return float(x + 10 * y); });
    // Plane numbers start at 1. Element 1 of the first plane is pixel (1, 0), which then reads as
    // "Transparent".
    mono.plane(1).data()[1] = kTransparent;
    EXPECT_EQ(pixel_readout(mono, 2, 1, "Wert"), "X: 2  Y: 1  Wert: 12");
    EXPECT_EQ(pixel_readout(mono, 1, 0, "Wert"), "X: 1  Y: 0  Wert: Transparent");
    // Coordinates outside the image, on either side, give an empty readout.
    EXPECT_EQ(pixel_readout(mono, 3, 0, "Wert"), "");
    EXPECT_EQ(pixel_readout(mono, -1, 0, "Wert"), "");

    Image colour = test::make_image(2, 2, 3, [](int x, int, int p) { return float(x + p * 0.5); });
    colour.plane(2).data()[0] = kTransparent;
    // In a colour pixel only the transparent channel is shown as "Tr.", and the other channels
    // keep their values.
    EXPECT_EQ(pixel_readout(colour, 0, 0, "Value"), "X: 0  Y: 0  Value: 0.5, Tr. , 1.5 (RGB)");
    colour.colour_model = 1;
    EXPECT_EQ(pixel_readout(colour, 1, 1, "Wert"), "X: 1  Y: 1  Wert: 1.5, 2, 2.5 (YUV)");
}

TEST(RegionStatistics, SkipsTransparentPixelsAndPlanesWithTooFewValues) {
    Image mono = test::make_image(4, 3, 1, [](int x, int y, int) { return float(x + 4 * y); });
    mono.plane(1).data()[0] = kTransparent;
    // Columns 1..3 of rows 0..1: values 1, 2, 3, 5, 6, 7.
    const std::string text = region_statistics_text(mono, {1, 0, 3, 1});
    EXPECT_NE(text.find("Mittelwert \t: 4\n"), std::string::npos) << text;
    // Sample variance of 1 2 3 5 6 7: mean 4, squares sum 124 / 6 - 16 = 4.667 * 6 / 5.
    EXPECT_NE(text.find("Varianz    \t: 5.6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Minimum  \t: 1   @ 1,0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Maximum  \t: 7   @ 3,1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Pixelanzahl\t: 6\n"), std::string::npos) << text;
    // One defined pixel: nothing for that plane.
    EXPECT_EQ(region_statistics_text(mono, {0, 0, 1, 0}), "");
    // A region reaching outside the image is clipped.
    EXPECT_NE(region_statistics_text(mono, {-5, -5, 100, 100}).find("Pixelanzahl\t: 11\n"),
              std::string::npos);
}

TEST(RegionStatistics, ColourBlocksAreHeadedByThePlaneName) {
    Image colour = test::make_image(2, 2, 3, [](int x, int, int p) { return float(x * p); });
    const std::string rgb = region_statistics_text(colour, {0, 0, 1, 1});
    EXPECT_EQ(rgb.find("Rot:\n"), 0u);
    EXPECT_NE(rgb.find("\nGrün:\n"), std::string::npos);
    EXPECT_NE(rgb.find("\nBlau:\n"), std::string::npos);
    // In the language of a language file, names and words alike.
    Language english;
    // Entries are set in the Language by text_id, and the statistics text picks up both a plane
    // name and a row label from it.
    english.set(text_id(42, 14), "Blue");
    english.set(text_id(42, 11), "Pixel count");
    const std::string translated = region_statistics_text(colour, {0, 0, 1, 1}, &english);
    EXPECT_NE(translated.find("\nBlue:\n"), std::string::npos) << translated;
    EXPECT_NE(translated.find("Pixel count\t: 4\n"), std::string::npos) << translated;
    colour.colour_model = 1;
    // With colour_model 1, the first block is headed by the Y plane instead of red.
    EXPECT_EQ(region_statistics_text(colour, {0, 0, 1, 1}).find("Y:\n"), 0u);
}

// Window offset -> image coordinate at every zoom step, against the rule written out:
// 50 div z + offset x 100 div z; zooms below 17 count as 100.
TEST(WindowCoords, WindowToImageAtEveryZoom) {
    for (int z : {17, 25, 35, 50, 70, 100, 140, 200, 280, 400}) {
        for (int offset : {0, 1, 2, 3, 7, 99, 100, 401}) {
            // For example, offset 7 at 25 % gives 50 / 25 + 700 / 25 = 2 + 28 = 30.
            const int expected = 50 / z + (offset * 100) / z;
            EXPECT_EQ(image_from_window(offset, z), expected)
                << "zoom " << z << " offset " << offset;
        }
    }
    // Fixed points that show the centre pick at small zooms and the floor at large ones.
    EXPECT_EQ(image_from_window(0, 25), 2);  // centre of the first 4-pixel block
    EXPECT_EQ(image_from_window(1, 25), 6);
    EXPECT_EQ(image_from_window(3, 400), 0);  // four screen pixels per image pixel
    EXPECT_EQ(image_from_window(4, 400), 1);
    EXPECT_EQ(image_from_window(10, 0), 10);  // zoom 0 counts as 100
    EXPECT_EQ(image_from_window(10, 16), 10);
}

TEST(WindowCoords, WindowFrameAndMarkerToImage) {
    struct Case {
        int left, top, width, height, zoom;
        Mark expected;
    };
    const Case cases[] = {
        {10, 20, 30, 40, 100, Mark::rectangle(10, 20, 39, 59)},
        {10, 20, 30, 40, 200, Mark::rectangle(5, 10, 19, 29)},   // 30 window pixels = 15 image pixels
        {10, 20, 30, 40, 50, Mark::rectangle(21, 41, 79, 119)},  // 1 + 20, x1 = x0 + 2900 div 50
        {0, 0, 1, 1, 400, Mark::rectangle(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        // Every case fits x1 = x0 + (width * 100 - 100) div zoom, so the rectangle includes its
        // last pixel. At 200 %, for instance, that is 5 + 2900 / 200 = 19.
        Mark r = mark_from_frame(c.left, c.top, c.width, c.height, c.zoom);
        EXPECT_EQ(r.x0, c.expected.x0) << c.zoom;
        EXPECT_EQ(r.y0, c.expected.y0) << c.zoom;
        EXPECT_EQ(r.x1, c.expected.x1) << c.zoom;
        EXPECT_EQ(r.y1, c.expected.y1) << c.zoom;
    }
    // The cross is drawn 4 right and 9 down of its origin.
    Mark p = mark_from_point_marker(6, 1, 100);
    EXPECT_EQ(p.x0, 10);
    EXPECT_EQ(p.y0, 10);
    EXPECT_EQ(p.x1, 10);
    EXPECT_EQ(p.y1, 10);
}

}  // namespace
}  // namespace kv
