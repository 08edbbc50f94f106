/*
 * Checks the bitmap renderer from the outside. A slot built by the fixture goes through
 * render_bitmap at a chosen scale and thread count, and each test reads pixel colours back.
 * Together they pin down the value-to-level mapping, the palette modes, the per-channel and
 * luminance colour paths, which image pixel each bitmap pixel samples at 50 % and 25 %, and that
 * the output does not depend on the thread count. The RenderSlot fixture then drives render_slot
 * and request_redraw through a Workbench on a ScriptedHost. Those tests check when the view's
 * cached bitmap is kept or rebuilt, and how the view's settings are clamped before drawing.
 */
#include "view/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/host.h"
#include "view/palette.h"
#include "view_fixture.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

using test::make_image;
using test::make_slot;
using test::Rgb;
using test::rgb_at;

// Renders one slot with default request fields apart from scale. A failed status marks the test as
// failed but still returns the bitmap, so later pixel checks report their own mismatches.
Bitmap render(const Slot& s, int scale = 100, int threads = 1) {
    Bitmap b;
    RenderRequest r;
    r.scale = scale;
    Run run;
    run.threads = threads;
    Status st = render_bitmap(s, r, b, run);
    EXPECT_TRUE(st.ok()) << st.detail();
    return b;
}

// Reads a pixel that must be grey and returns its one level. A pixel with unequal channels records
// a failure and returns the red channel.
int grey(const Bitmap& b, int x, int y) {
    Rgb c = rgb_at(b, x, y);
    EXPECT_TRUE(c.r == c.g && c.g == c.b) << "not grey at " << x << "," << y;
    return c.r;
}

TEST(Render, MonochromeLevelsFromFirstPrinciples) {
    const float inf = std::numeric_limits<float>::infinity();
    // Value -> level with black 0, white 100, gamma 1: trunc(t * 256) at the table entry
    // round(v * 650), capped at 255; transparent, NaN and -inf are palette entry 0.
    const float values[] = {0, 25, 50, 100, 200, -5, kTransparent, NAN, inf, -inf};
    // With black 0 and white 100, value 25 gives entry 16250, t = 0.25 and trunc(64) = 64. Value
    // 100 gives trunc(256), which is capped to 255. Values 200 and +inf end at 255, and -5 ends at
    // 0.
    const int expected[] = {0, 64, 128, 255, 255, 0, 0, 0, 255, 0};
    // One row of ten single-plane pixels, where pixel x holds values[x].
    Image im = make_image(10, 1, 1, [&](int x, int, int) { return values[x]; });
    Slot s = make_slot(std::move(im), 0, 100);
    Bitmap b = render(s);
    ASSERT_EQ(b.width, 10);
    ASSERT_EQ(b.height, 1);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(grey(b, x, 0), expected[x]) << "value " << values[x];
}

// Across the palette modes and all three scales, a plane that is wholly transparent must show only
// palette entry 0 of that mode.
TEST(Render, AllTransparentPlaneIsPaletteEntryZero) {
    for (int mode : {kModeGrey, kModeIsophotes, kModeGradient, kModeFourGradients}) {
        Slot s = make_slot(make_image(5, 4, 1, [](int, int, int) { return kTransparent; }), 0, 1);
        s.view.display_mode = mode;
        for (int scale : {100, 50, 25}) {
            Bitmap b = render(s, scale);
            for (uint32_t c : b.pixels) ASSERT_EQ(c, palette(mode)[0]) << mode << " " << scale;
        }
    }
    // Three planes make a colour image. On that path transparency shows as black rather than as a
    // palette entry, whether luma_gamma is on or off.
    Slot c = make_slot(make_image(3, 3, 3, [](int, int, int) { return kTransparent; }), 0, 1);
    for (bool luma : {false, true}) {
        c.view.luma_gamma = luma;
        for (uint32_t px : render(c).pixels) ASSERT_EQ(px, rgb32(0, 0, 0));
    }
}

TEST(Render, EqualBlackAndWhiteIsAHardThreshold) {
    // Values 9.99, 10 and 10.01 sit around a black and white that are both 10. Only the pixel
    // strictly above renders white, so a value equal to the threshold counts as black.
    Image im = make_image(3, 1, 1, [](int x, int, int) { return 10.f + (x - 1) * 0.01f; });
    Slot s = make_slot(std::move(im), 10, 10);
    Bitmap b = render(s);
    EXPECT_EQ(grey(b, 0, 0), 0);
    EXPECT_EQ(grey(b, 1, 0), 0);
    EXPECT_EQ(grey(b, 2, 0), 255);
}

TEST(Render, PaletteModesColourTheLevels) {
    Image im = make_image(2, 1, 1, [](int x, int, int) { return x == 0 ? 50 : kTransparent; });
    Slot s = make_slot(std::move(im), 0, 100);
    s.view.display_mode = kModeGreen;
    Bitmap b = render(s);
    // Green mode puts level 128 for value 50 into the green channel only.
    EXPECT_EQ(rgb_at(b, 0, 0), (Rgb{0, 128, 0}));
    EXPECT_EQ(rgb_at(b, 1, 0), (Rgb{0, 0, 0}));
    s.view.display_mode = kModeGradient;  // transparent: gradient entry 0
    b = render(s);
    // The gradient palette's entry 0 is not black, so a transparent pixel is visible in this mode.
    EXPECT_EQ(rgb_at(b, 1, 0), (Rgb{0, 5, 227}));
}

TEST(Render, FourGradientsShowThePaletteFourTimes) {
    // Values at t = 1/8, 3/8, 5/8, 7/8: all land on palette entry 128.
    Image im = make_image(4, 1, 1, [](int x, int, int) { return 12.5f + 25 * x; });
    Slot s = make_slot(std::move(im), 0, 100);
    s.view.display_mode = kModeFourGradients;
    Bitmap b = render(s);
    // Equal colours for t = 1/8 and t = 7/8 show that the palette restarts in each quarter of the
    // range instead of being stretched once over it.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb_at(b, x, 0), (Rgb{234, 136, 0})) << x;
}

TEST(Render, ColourChannelsOnTheirOwn) {
    Image im = make_image(2, 1, 3, [](int x, int, int p) {
        if (x == 1 && p == 2) return kTransparent;
        return p == 1 ? 25.f : p == 2 ? 50.f : 100.f;
    });
    Slot s = make_slot(std::move(im), 0, 100);
    // With luma_gamma off, each plane goes through the level table on its own. Plane 1 at 25 gives
    // red 64, plane 2 at 50 gives green 128, and plane 3 at 100 gives blue 255.
    s.view.luma_gamma = false;
    Bitmap b = render(s);
    EXPECT_EQ(rgb_at(b, 0, 0), (Rgb{64, 128, 255}));
    EXPECT_EQ(rgb_at(b, 1, 0), (Rgb{64, 0, 255}));  // transparent channel only
}

// The luminance path written out naively: channel = (F + k (c' - L)) * 255.5 / range.
Rgb luma_reference(double r, double g, double b, double black, double range, double gamma) {
    // Values below black are cut to 0 first, so neither the luminance nor any channel difference
    // starts out negative.
    r = std::max(r - black, 0.0);
    g = std::max(g - black, 0.0);
    b = std::max(b - black, 0.0);
    // The BT.601 luma weights for red, green and blue.
    double lum = 0.299 * r + 0.587 * g + 0.114 * b;
    // Luminance is quantised to one of the 65001 table steps, the same steps the renderer looks
    // up, and then scaled back to 0..1.
    double t = std::nearbyint(std::min(lum * 65000 / range, 65000.0)) / 65000;
    double f = std::pow(t, 1 / gamma) * range;
    // k stretches each channel's distance from the luminance. The 0.01 * range term keeps k finite
    // at lum = 0, where f is also 0, so black stays black.
    double k = f / (lum + 0.01 * range);
    auto ch = [&](double c) {
        // For grey 50 this gives lum 50, f 50 and k = 50/51, so each channel is 50 * 255.5 / 100 =
        // 127.75, which rounds to 128.
        return int(std::nearbyint(std::clamp((f + k * (c - lum)) * 255.5 / range, 0.0, 255.0)));
    };
    return {ch(r), ch(g), ch(b)};
}

TEST(Render, LuminancePathKeepsChromaRatios) {
    struct Px {
        float r, g, b;
    };
    const Px px[] = {{60, 40, 20}, {50, 50, 50}, {0, 0, 0}, {200, 10, 10}, {5, 90, 30}};
    Image im = make_image(5, 1, 3, [&](int x, int, int p) {
        return p == 1 ? px[x].r : p == 2 ? px[x].g : px[x].b;
    });
    // Gamma 1 is passed explicitly so that the reference call below uses the same transfer.
    Slot s = make_slot(std::move(im), 0, 100, 1);
    Bitmap b = render(s);
    for (int x = 0; x < 5; ++x) {
        Rgb want = luma_reference(px[x].r, px[x].g, px[x].b, 0, 100, 1);
        Rgb got = rgb_at(b, x, 0);
        // The table's odd entries are means of their neighbours: allow one level.
        EXPECT_NEAR(got.r, want.r, 1) << x;
        EXPECT_NEAR(got.g, want.g, 1) << x;
        EXPECT_NEAR(got.b, want.b, 1) << x;
    }
    EXPECT_EQ(rgb_at(b, 1, 0), (Rgb{128, 128, 128}));  // grey: 0.5 * 255.5 = 127.75
}

TEST(Render, LuminancePathTransparentPixelIsBlack) {
    Image im = make_image(1, 1, 3, [](int, int, int p) { return p == 3 ? NAN : 50.f; });
    Slot s = make_slot(std::move(im), 0, 100);
    // A NaN in only the third plane blacks out the whole pixel here. In ColourChannelsOnTheirOwn,
    // by contrast, a transparent plane darkened only its own channel.
    EXPECT_EQ(rgb_at(render(s), 0, 0), (Rgb{0, 0, 0}));
}

TEST(Render, YuvAlwaysUsesLuminanceEvenWithLumaGammaOff) {
    // Y 50, U = V = 0 is grey; V > 0 adds red, takes green.
    Image im = make_image(2, 1, 3, [](int x, int, int p) {
        return p == 1 ? 50.f : (p == 3 && x == 1) ? 10.f : 0.f;
    });
    // colour_model 1 marks the three planes as Y, U and V. luma_gamma is switched off below to
    // show that it is ignored for this model.
    im.colour_model = 1;
    Slot s = make_slot(std::move(im), 0, 100);
    s.view.luma_gamma = false;
    Bitmap b = render(s);
    EXPECT_EQ(rgb_at(b, 0, 0), (Rgb{128, 128, 128}));
    // k is f / (lum + 0.01 * range) = 50 / (50 + 1), the same factor as in luma_reference, and
    // 2.555 is 255.5 / 100. Blue stays at 128 because V does not change it here.
    const double k = 50 / 51.0, scale = 2.555;
    Rgb want{int(std::nearbyint((50 + 1.1402508551881414 * 10 * k) * scale)),
             int(std::nearbyint((50 - 0.58080920903 * 10 * k) * scale)), 128};
    EXPECT_EQ(rgb_at(b, 1, 0), want);
}

TEST(Render, IsophotesDrawLinesAtBandEdges) {
    // Levels 31 | 32 meet between x = 1 and 2: band 0 (q = 31) is darker than its right
    // neighbour, so the dark pixel becomes a white line; rows 0 and 2 stay untouched.
    Image im =
        make_image(4, 3, 1, [](int x, int, int) { return x <= 1 ? 31 / 2.56f : 32.5f / 2.56f; });
    Slot s = make_slot(std::move(im), 0, 100);
    s.view.display_mode = kModeIsophotes;
    Bitmap b = render(s);
    // Row 1 is the only row where the line is drawn. The line replaces level 31 at x = 1 with 255,
    // and x = 2 keeps its own level 32.
    const int want_row1[] = {31, 255, 32, 32};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(grey(b, x, 0), x <= 1 ? 31 : 32) << x;
        EXPECT_EQ(grey(b, x, 1), want_row1[x]) << x;
        EXPECT_EQ(grey(b, x, 2), x <= 1 ? 31 : 32) << x;
    }
}

// One sampling case: an image of w x h rendered at a given scale must give a bw x bh bitmap, and
// each bitmap pixel must come from the listed image pixel.
struct SamplingCase {
    const char* name;
    int w, h, scale;
    int bw, bh;
    std::vector<std::pair<int, int>> samples;  // image pixel of each bitmap pixel, row-major
};

class Sampling : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(Sampling, PicksTheRightPixels) {
    const SamplingCase& c = GetParam();
    // Every pixel has its own value; black 0, white 256 map v + 0.5 to level v.
    Image im = make_image(c.w, c.h, 1, [&](int x, int y, int) { return y * c.w + x + 0.5f; });
    Slot s = make_slot(std::move(im), 0, 256);
    Bitmap b = render(s, c.scale);
    ASSERT_EQ(b.width, c.bw);
    ASSERT_EQ(b.height, c.bh);
    for (int y = 0; y < c.bh; ++y)
        for (int x = 0; x < c.bw; ++x) {
            auto [sx, sy] = c.samples[size_t(y * c.bw + x)];
            // Each level equals the source pixel's index, so the grey value read back names the
            // exact image pixel that was sampled. This only works while images stay at 256 pixels
            // or fewer, since levels stop at 255.
            EXPECT_EQ(grey(b, x, y), sy * c.w + sx) << "bitmap " << x << "," << y;
        }
}

// In the square cases, scale 50 samples the second pixel of each 2 x 2 block and scale 25 samples
// the third pixel of each 4 x 4 block. For example, 12 x 12 at 25 gives a 3 x 3 bitmap that reads
// columns 2, 6 and 10.
INSTANTIATE_TEST_SUITE_P(
    Zooms, Sampling,
    ::testing::Values(
        SamplingCase{"full", 2, 2, 100, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        SamplingCase{"half_takes_odd_pixels", 4, 4, 50, 2, 2, {{1, 1}, {3, 1}, {1, 3}, {3, 3}}},
        SamplingCase{
            "quarter_offset_two",
            12,
            12,
            25,
            3,
            3,
            {{2, 2}, {6, 2}, {10, 2}, {2, 6}, {6, 6}, {10, 6}, {2, 10}, {6, 10}, {10, 10}}},
        // the offset is limited to the bitmap size - 1
        SamplingCase{"quarter_small_bitmap", 8, 8, 25, 2, 2, {{1, 1}, {5, 1}, {1, 5}, {5, 5}}},
        // zoom 17 % draws at 25 %: 5 x 3 gives a 1 x 1 bitmap whose offset is cut to 0
        SamplingCase{"zoom17_of_5x3", 5, 3, render_scale(17), 1, 1, {{0, 0}}},
        SamplingCase{"single_pixel_quarter", 1, 1, 25, 1, 1, {{0, 0}}},
        SamplingCase{"single_pixel_half", 1, 1, 50, 1, 1, {{0, 0}}},
        // one row at 50 %: the step (1 div 1) is 1, but the offset still applies
        SamplingCase{"single_row_half", 4, 1, 50, 2, 1, {{1, 0}, {2, 0}}},
        // the step comes from the heights (7 div 1): columns beyond the image are held at
        // the last column instead of reading past the row
        SamplingCase{"flat_image_stays_inside", 12, 7, 25, 3, 1, {{2, 0}, {9, 0}, {11, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Render, ScaleAndLevelForEveryZoom) {
    const int zooms[] = {17, 25, 35, 50, 70, 100, 140, 200, 280, 400};
    const int scales[] = {25, 25, 50, 50, 100, 100, 100, 100, 100, 100};
    // Zooms below 35 draw at 25, zooms 35 and 50 draw at 50, and zooms from 70 upward draw at 100.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(render_scale(zooms[i]), scales[i]) << zooms[i];
    EXPECT_EQ(bitmap_level(100), 0);
    EXPECT_EQ(bitmap_level(50), 1);
    // Scale 25 maps to level 3, not 2, and this is the number RenderSlot stores in the view's
    // bitmap_level.
    EXPECT_EQ(bitmap_level(25), 3);
}

TEST(Render, SameBytesForAnyThreadCount) {
    // Odd sizes of 517 x 301 keep the rows from splitting evenly between 2 or 3 threads, so any
    // seam between thread ranges would show up as a byte difference.
    Image mono = make_image(517, 301, 1, [](int x, int y, int) {
        return (x * 37 + y * 101) % 997 + (x == y ? kTransparent : 0.f);
    });
    Image colour = make_image(
        517, 301, 3, [](int x, int y, int p) { return float((x * 13 * p + y * 7) % 1000); });
    for (int mode : {1, 2, 3, 7}) {
        Slot s = make_slot(mono, 100, 900, 0.7f);
        s.view.display_mode = mode;
        for (int scale : {100, 50, 25}) {
            Bitmap one = render(s, scale, 1);
            EXPECT_EQ(one.pixels, render(s, scale, 2).pixels) << mode << " " << scale;
            EXPECT_EQ(one.pixels, render(s, scale, 3).pixels) << mode << " " << scale;
        }
    }
    for (bool luma : {false, true}) {
        Slot s = make_slot(colour, 50, 950, 1.8f);
        s.view.luma_gamma = luma;
        Bitmap one = render(s, 100, 1);
        EXPECT_EQ(one.pixels, render(s, 100, 2).pixels);
        EXPECT_EQ(one.pixels, render(s, 100, 3).pixels);
    }
}

TEST(Render, RefusesSlotWithoutImage) {
    Slot s;
    Bitmap b;
    // A default Slot holds no image, so render_bitmap refuses it with bad_parameter.
    Status st = render_bitmap(s, {}, b, kv::Run{});
    EXPECT_EQ(st.code(), Error::bad_parameter);
    Slot t = make_slot(make_image(2, 2, 1, [](int, int, int) { return 1; }), 0, 1);
    RenderRequest r;
    // Scale 30 is not one of the 100, 50 and 25 that render_scale produces, and it is refused even
    // though the slot itself is valid.
    r.scale = 30;
    EXPECT_EQ(render_bitmap(t, r, b, kv::Run{}).code(), Error::bad_parameter);
}

class RenderSlot : public ::testing::Test {
protected:
    ScriptedHost host;
    Workbench wb{host};
    // Slot 1 holds an 8 x 6 image with values x + 10 y, shown from black 0 to white 60.
    void SetUp() override {
        wb.slot(1) = test::make_slot(
            make_image(8, 6, 1, [](int x, int y, int) { return x + 10 * y; }), 0, 60);
    }
};

// The cached bitmap is replaced when a redraw is requested or when it is coarser than the zoom
// needs. A finer bitmap than needed is kept until a redraw is requested.
TEST_F(RenderSlot, RebuildsOnlyWhenNeeded) {
    Slot& s = wb.slot(1);
    s.view.zoom_percent = 100;
    ASSERT_TRUE(render_slot(wb, 1).ok());
    auto first = s.view.bitmap;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 8);
    // A successful render clears the redraw request.
    EXPECT_FALSE(s.view.redraw_requested);

    s.view.zoom_percent = 50;  // finer bitmap is kept
    ASSERT_TRUE(render_slot(wb, 1).ok());
    EXPECT_EQ(s.view.bitmap, first);
    EXPECT_EQ(s.view.bitmap_level, 0);

    s.view.redraw_requested = true;  // now rebuilt at half size
    ASSERT_TRUE(render_slot(wb, 1).ok());
    EXPECT_NE(s.view.bitmap, first);
    EXPECT_EQ(s.view.bitmap->width, 4);
    EXPECT_EQ(s.view.bitmap_level, 1);

    // Zoom 70 draws at scale 100, so the half-size bitmap is too coarse and is rebuilt without any
    // request.
    s.view.zoom_percent = 70;  // coarser than needed: rebuilt at full size
    ASSERT_TRUE(render_slot(wb, 1).ok());
    EXPECT_EQ(s.view.bitmap->width, 8);
    EXPECT_EQ(s.view.bitmap_level, 0);
}

TEST_F(RenderSlot, ZoomThirtyFiveDrawsAtHalfSize) {
    wb.slot(1).view.zoom_percent = 35;
    ASSERT_TRUE(render_slot(wb, 1).ok());
    EXPECT_EQ(wb.slot(1).view.bitmap->width, 4);
    EXPECT_EQ(wb.slot(1).view.bitmap->height, 3);
}

TEST_F(RenderSlot, SmallGammaIsStoredAsPointTwo) {
    wb.slot(1).view.gamma = 0.1f;
    ASSERT_TRUE(render_slot(wb, 1).ok());
    // Gamma below 0.2 is raised to 0.2 in the view itself, not only for this render.
    EXPECT_FLOAT_EQ(wb.slot(1).view.gamma, 0.2f);
}

TEST_F(RenderSlot, NothingWithoutWindowOrImage) {
    wb.slot(1).has_window = false;
    ASSERT_TRUE(render_slot(wb, 1).ok());
    EXPECT_FALSE(wb.slot(1).view.bitmap);
    // Slot indices 0 and 50 and an unused slot each return ok without drawing anything.
    EXPECT_TRUE(render_slot(wb, 0).ok());
    EXPECT_TRUE(render_slot(wb, 50).ok());
    EXPECT_TRUE(render_slot(wb, 2).ok());  // not in use
}

TEST_F(RenderSlot, RequestRedrawRebuildsAndNotifies) {
    ASSERT_TRUE(render_slot(wb, 1).ok());
    auto first = wb.slot(1).view.bitmap;
    request_redraw(wb, 1);
    // request_redraw rebuilds the bitmap at once and reports the slot to the host exactly once.
    EXPECT_NE(wb.slot(1).view.bitmap, first);
    ASSERT_EQ(host.changed_slots.size(), 1u);
    EXPECT_EQ(host.changed_slots[0], 1);
}

TEST_F(RenderSlot, ClampsTheDisplayBeforeDrawing) {
    SlotView& v = wb.slot(1).view;
    v.black = 80;  // above white
    v.white = 20;
    ASSERT_TRUE(render_slot(wb, 1).ok());
    EXPECT_FLOAT_EQ(v.white, 20);
    // White is kept and black is pulled just below it, leaving the 0.001 minimum range that
    // EqualBlackAndWhiteGiveMinimalRange also expects.
    EXPECT_FLOAT_EQ(v.black, 20 - 0.001f);
}

}  // namespace
}  // namespace kv
