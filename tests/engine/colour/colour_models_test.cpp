// Colour models: reference values computed independently with numpy (the YUV
// definition, the inverse of the sRGB RGB->XYZ matrix, the CIE L* formula), round trips,
// the transparent rule in every plane and the slot commands around the conversions.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour/colour_commands.h"
#include "image_assert.h"
#include "io/fits.h"
#include "ops/registry.h"
#include "workbench/fits_file.h"

namespace kv {
namespace {

// Builds a one-row image with one pixel per entry, each entry's values going to planes 1 to 3 in
// order. The model tests below treat colour_model 0 as RGB and 1 as YUV.
Image pixels(const std::vector<std::array<float, 3>>& px, int model = 0) {
    Image im = test::make_image(int(px.size()), 1, 3,
                                [&](int x, int, int p) { return px[size_t(x)][size_t(p - 1)]; });
    im.colour_model = model;
    return im;
}

// Reads pixel i of a three-plane image as (plane 1, plane 2, plane 3). The index is flat, y *
// width + x, so in the one-row images it is simply the column.
std::array<float, 3> at(const Image& im, size_t i) {
    return {im.plane(1)[i], im.plane(2)[i], im.plane(3)[i]};
}

// Pixel 0 traces the reference formula: Y = 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2. U
// scales b - Y = -74.2 and V scales r - Y = 75.8. The grey pixel 3 is left out of the tolerance
// loop and is compared exactly in both directions.
TEST(Yuv, ReferenceColoursAndExactGrey) {
    Image rgb = pixels({{200, 100, 50}, {10, 250, 30}, {0, 0, 1000}, {100, 100, 100}});
    Image yuv = rgb;
    ASSERT_TRUE(rgb_to_yuv(rgb, yuv, kv::Run{}).ok());
    EXPECT_EQ(yuv.colour_model, 1);
    const double want[3][3] = {
        {124.2, -36.5806, 66.4766}, {153.16, -60.71788, -125.55132}, {114.0, 436.798, -99.978}};
    // The tolerance is relative, 1e-4 * (1 + |want|). The 436.8 of the blue pixel may miss by
    // about 0.044, while values near zero keep about 1e-4.
    for (size_t i = 0; i < 3; ++i)
        for (size_t p = 0; p < 3; ++p)
            EXPECT_NEAR(at(yuv, i)[p], want[i][p], 1e-4 * (1 + std::fabs(want[i][p])))
                << "pixel " << i << " plane " << p + 1;
    // Exact equality: with equal R, G and B the differences b - Y and r - Y must vanish
    // completely, and Y must be the grey value itself.
    EXPECT_EQ(at(yuv, 3), (std::array<float, 3>{100, 0, 0}));
    Image back = yuv;
    ASSERT_TRUE(yuv_to_rgb(yuv, back, kv::Run{}).ok());
    EXPECT_EQ(back.colour_model, 0);
    EXPECT_EQ(at(back, 3), (std::array<float, 3>{100, 100, 100}));
}

TEST(Yuv, RoundTripWithinFloatTolerance) {
    // Smooth waves reaching from about -4300 to 4700, so negative values also make the forward and
    // inverse trip.
    Image rgb = test::make_image(61, 43, 3, [](int x, int y, int p) {
        return std::sin(x * 0.37 + p) * 3000 + std::cos(y * 0.21 * p) * 1500 + 200;
    });
    Image yuv = rgb, back = rgb;
    ASSERT_TRUE(rgb_to_yuv(rgb, yuv, kv::Run{}).ok());
    ASSERT_TRUE(yuv_to_rgb(yuv, back, kv::Run{}).ok());
    EXPECT_IMAGE_NEAR(back, rgb, 2e-3);
}

// yuv_to_rgb refuses a source still flagged RGB, and rgb_to_yuv refuses a one-plane source, both
// with bad_parameter. The refused call must leave the destination exactly as it was copied.
TEST(Yuv, WrongModelOrMonochromeIsRefused) {
    Image rgb = pixels({{1, 2, 3}});
    Image dst = rgb;
    EXPECT_EQ(yuv_to_rgb(rgb, dst, kv::Run{}).code(), Error::bad_parameter);
    Image mono = test::make_image(2, 2, 1, [](int, int, int) { return 1.0; });
    Image m2 = mono;
    EXPECT_EQ(rgb_to_yuv(mono, m2, kv::Run{}).code(), Error::bad_parameter);
    EXPECT_IMAGE_IDENTICAL(dst, rgb);
}

// Every conversion makes a pixel that lacks a component transparent in all planes.
TEST(ColourModels, TransparentInOnePlaneIsTransparentInAll) {
    // kTransparent marks a pixel with no value.
    const float t = kTransparent;
    // Pixel 0 lacks red through kTransparent and pixel 2 lacks green through NaN, so both kinds of
    // missing value are covered. Pixel 1 is complete and must stay defined.
    Image rgb = pixels({{t, 5, 6}, {1, 2, 3}, {4, std::nanf(""), 6}});
    Image yuv = rgb;
    // The same pixels labelled YUV, because yuv_to_rgb refuses an RGB source.
    yuv.colour_model = 1;
    // Each entry pairs a conversion with its source. The captureless lambdas convert to the plain
    // function pointer the table holds, adapting xyz_to_rgb and fixing the extra arguments of
    // cielab_adjust.
    struct Conversion {
        const char* name;
        const Image& src;
        Status (*f)(const Image&, Image&, const kv::Run&);
    } conversions[] = {
        {"rgb_to_yuv", rgb, rgb_to_yuv},
        {"yuv_to_rgb", yuv, yuv_to_rgb},
        {"xyz_to_rgb", rgb,
         [](const Image& s, Image& d, const kv::Run& r) { return xyz_to_rgb(s, d, r); }},
        {"cielab", rgb,
         [](const Image& s, Image& d, const kv::Run& r) {
             // The work region {0, 0, 2, 0} covers x 0 to 2 of row 0, every pixel of the row, so
             // the transparent rule is checked inside the region and not by pixels being skipped.
             return cielab_adjust(s, d, {0, 0, 2, 0}, 1.5, 10, 10, 0, r);
         }},
    };
    for (const Conversion& c : conversions) {
        // Each conversion writes into a fresh copy of its own source, so one result never feeds
        // the next.
        Image dst = c.src;
        ASSERT_TRUE(c.f(c.src, dst, kv::Run{}).ok()) << c.name;
        for (size_t i : {size_t(0), size_t(2)})
            EXPECT_EQ(at(dst, i), (std::array<float, 3>{t, t, t})) << c.name << " pixel " << i;
        EXPECT_TRUE(is_defined(dst.plane(1)[1])) << c.name;
    }
}

// Pixel 3 gives the image minimum 0 and pixel 2 the maximum 200, fixing the scale of the output.
// The white point scaled to Y = 50 must give R = G = B = 200 * sqrt(50 / 200) = 100.
TEST(Xyz, WhiteBecomesGreyAndAColourMatchesTheInverseMatrix) {
    // Pixel 0: XYZ of linear sRGB (0.25, 0.64, 0.09) x 100; pixel 1: white x 50;
    // pixel 2 holds the maximum 200, pixel 3 the zero, so g = 0 and range = 200.
    Image xyz = pixels({{34.8202179f, 51.7361383f, 16.6643724f},
                        {0.95047f * 50, 50, 1.08883f * 50},
                        {0, 0, 200},
                        {0, 0, 0}});
    Image rgb = xyz;
    ASSERT_TRUE(xyz_to_rgb(xyz, rgb, kv::Run{}).ok());
    EXPECT_EQ(rgb.colour_model, 0);
    // numpy: inverse of the RGB->XYZ matrix, square root, x 200.
    const float want[3] = {70.71067811865478f, 113.13708498984761f, 42.42640687119284f};
    // The 0.02 tolerance allows for the float inputs, which carry only about seven digits of the
    // XYZ values.
    for (size_t p = 0; p < 3; ++p) EXPECT_NEAR(at(rgb, 0)[p], want[p], 0.02) << p;
    const float grey = float(200 * std::sqrt(50.0 / 200));
    for (size_t p = 0; p < 3; ++p) EXPECT_NEAR(at(rgb, 1)[p], grey, 0.01) << "white is grey";
    // Zero XYZ must give exactly zero, not a small value from rounding in the matrix.
    EXPECT_EQ(at(rgb, 3), (std::array<float, 3>{0, 0, 0}));
}

// Contrast 1, brightness 0 and the range 20 to 1000 leave L* unchanged. The trip through XYZ and
// Lab and back must then return each input within 0.01.
TEST(Cielab, NeutralSettingsReturnTheInput) {
    Image rgb = test::make_image(23, 17, 3, [](int x, int y, int p) {
        // Values lie between 20 and about 980, never under the minimum 20 that is passed below, so
        // none is clamped to black.
        return 20 + std::fabs(std::sin(x * 0.4 + p * 1.3) * 900 + std::cos(y * 0.3) * 60);
    });
    Image dst = rgb;
    // The region {0, 0, 22, 16} is the whole 23 x 17 image.
    ASSERT_TRUE(cielab_adjust(rgb, dst, {0, 0, 22, 16}, 1, 0, 1000, 20, kv::Run{}).ok());
    EXPECT_IMAGE_NEAR(dst, rgb, 0.01);
}

TEST(Cielab, GreyStaysGreyAndFollowsTheLightnessFormula) {
    // t = 100, m = 0: grey 50 has Y/I = 0.25; numpy: L* + 10 gives 60.6069, contrast 2
    // gives 57.4348.
    Image rgb = pixels({{50, 50, 50}, {0, 0, 0}});
    const struct {
        double contrast, brightness, want;
    } rows[] = {{1, 10, 60.60686802015631}, {2, 0, 57.43480461877769}};
    for (const auto& r : rows) {
        Image dst = rgb;
        ASSERT_TRUE(
            cielab_adjust(rgb, dst, {0, 0, 1, 0}, r.contrast, r.brightness, 100, 0, kv::Run{})
                .ok());
        // All three planes must carry the same value: only lightness changes, and no colour
        // appears from the round trip through a and b.
        for (size_t p = 0; p < 3; ++p) EXPECT_NEAR(at(dst, 0)[p], r.want, 0.01) << p;
        // Black has XYZ 0, and a component with no positive XYZ stays 0 whatever the brightness.
        EXPECT_EQ(at(dst, 1), (std::array<float, 3>{0, 0, 0})) << "black stays black";
    }
}

// Pixel 0 lacks blue, so luma divides by the weights present: (0.299 * 100 + 0.587 * 50) / 0.886 =
// 66.87. Pixel 1 has blue 0 and keeps the plain sum 59.25. Pixel 2 has nothing and stays
// transparent.
TEST(ColourToMono, LumaAndLuminance) {
    const float t = kTransparent;
    Image rgb = pixels({{100, 50, t}, {100, 50, 0}, {t, t, t}, {80, 80, 80}});
    Image luma;
    ASSERT_TRUE(colour_to_mono(rgb, luma, false, 0, 100, kv::Run{}).ok());
    ASSERT_EQ(luma.plane_count, 1);
    EXPECT_FALSE(luma.is_colour);
    EXPECT_FLOAT_EQ(luma.plane(1)[0], float((0.299 * 100 + 0.587 * 50) / 0.886));
    EXPECT_FLOAT_EQ(luma.plane(1)[1], float(0.299 * 100 + 0.587 * 50));
    EXPECT_EQ(luma.plane(1)[2], t);
    Image lum;
    // The luminance variant, with the fourth argument true, must still map grey 80 to 80 and keep
    // the transparent pixel.
    ASSERT_TRUE(colour_to_mono(rgb, lum, true, 0, 100, kv::Run{}).ok());
    EXPECT_NEAR(lum.plane(1)[1], 63.50304378551812, 1e-3);  // numpy
    EXPECT_NEAR(lum.plane(1)[3], 80, 1e-3) << "grey keeps its value";
    EXPECT_EQ(lum.plane(1)[2], t);

    Image yuv = rgb;
    ASSERT_TRUE(rgb_to_yuv(rgb, yuv, kv::Run{}).ok());
    Image from_yuv;
    // On a YUV source the Y plane itself is taken. For the grey pixel 3 that value is 80.
    ASSERT_TRUE(colour_to_mono(yuv, from_yuv, false, 0, 100, kv::Run{}).ok());
    EXPECT_EQ(from_yuv.plane(1)[3], yuv.plane(1)[3]) << "the Y plane is the luma";
}

// Slot 1 holds a two-pixel image flagged as colour, with a minimal header marked colour. This
// gives the commands a header to write their history and model cards into.
struct SlotFixture : ::testing::Test {
    ScriptedHost host;
    Workbench wb{host};
    void SetUp() override {
        Slot& s = wb.slot(1);
        s.image = pixels({{200, 100, 50}, {1, 2, 3}});
        s.image.is_colour = true;
        s.used = true;
        s.header.make_minimal(2, 1, true, 0);
    }
    // True when any header line of the slot contains the text anywhere, so a fragment such as
    // "'YUV" matches a quoted value.
    bool has_card(int slot, const std::string& text) {
        for (const std::string& c : wb.slot(slot).header.header_lines())
            if (c.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SlotFixture, ConversionsSetModelDisplayModeHistoryAndHeader) {
    // The conversion commands return false when the slot already has the target model.
    EXPECT_FALSE(convert_to_rgb(wb, 1)) << "already RGB";
    ASSERT_TRUE(convert_to_yuv(wb, 1));
    EXPECT_EQ(wb.slot(1).image.colour_model, 1);
    // The display mode follows the model: 11 for YUV and 9 for RGB, as pinned here.
    EXPECT_EQ(wb.slot(1).view.display_mode, 11);
    EXPECT_TRUE(has_card(1, "HISTORY RGBtoYUV"));
    EXPECT_TRUE(has_card(1, "'YUV"));
    EXPECT_FALSE(convert_to_yuv(wb, 1)) << "already YUV";
    // toggle_colour_model flips the current model, here YUV back to RGB. The round trip must bring
    // red of pixel 0 back to 200 within 1e-3.
    ASSERT_TRUE(toggle_colour_model(wb, 1));
    EXPECT_EQ(wb.slot(1).image.colour_model, 0);
    EXPECT_EQ(wb.slot(1).view.display_mode, 9);
    EXPECT_TRUE(has_card(1, "YUVtoRGB"));
    EXPECT_NEAR(wb.slot(1).image.plane(1)[0], 200, 1e-3);
}

TEST_F(SlotFixture, EnsureRgbBeforeSaving) {
    ASSERT_TRUE(convert_to_yuv(wb, 1));
    // ensure_rgb converts a YUV slot and succeeds without change on an RGB one.
    ASSERT_TRUE(ensure_rgb(wb, 1).ok());
    EXPECT_EQ(wb.slot(1).image.colour_model, 0);
    EXPECT_TRUE(ensure_rgb(wb, 1).ok()) << "an RGB slot needs nothing";
    // A YUV model flag over planes that are not there cannot be converted: an error,
    // never a save labelled RGB.
    wb.slot(1).image.colour_model = 1;
    // Removing one plane leaves a YUV flag that cannot be converted. ensure_rgb must report
    // unsupported with this detail, instead of leaving the data to be saved under an RGB label.
    wb.slot(1).image.planes[2].release();
    Status s = ensure_rgb(wb, 1);
    EXPECT_EQ(s.code(), Error::unsupported);
    EXPECT_EQ(s.detail(), "Error: YUV to RGB");
}

TEST_F(SlotFixture, ChannelViewsHaveNamesOfTheirOwn) {
    // The channel views must not share names with registered operations, since "yuv" and "rgb" are
    // operations. Setting each view must store its working layers on the slot.
    for (const ChannelView& v : channel_views()) {
        EXPECT_EQ(find_operation(v.name), nullptr) << v.name;
        set_channel_view(wb, 1, v.working_layers);
        EXPECT_EQ(wb.slot(1).view.working_layers, v.working_layers);
    }
    EXPECT_NE(find_operation("yuv"), nullptr);
    EXPECT_NE(find_operation("rgb"), nullptr);
    // A slot compared with itself never has differing models.
    EXPECT_TRUE(models_differ(wb, 1, 1) == false);
}

TEST_F(SlotFixture, CopiesForXyzAndMonochromeLeaveTheSource) {
    // Both copies below go into new slots. The source slot must end up byte-identical to this
    // snapshot.
    const Image original = wb.slot(1).image;
    auto xyz = xyz_to_rgb_copy(wb, 1);
    ASSERT_TRUE(xyz.ok());
    EXPECT_EQ(wb.slot(*xyz).view.display_mode, 9);
    EXPECT_TRUE(has_card(*xyz, "HISTORY Farbraum von XYZ nach RGB"));
    auto mono = colour_to_mono_slot(wb, 1, false);
    ASSERT_TRUE(mono.ok());
    const Slot& m = wb.slot(*mono);
    EXPECT_EQ(m.image.plane_count, 1);
    EXPECT_FALSE(m.image.is_colour);
    EXPECT_TRUE(m.image.planes[1].empty());
    // Luma of pixel 0 by the plain weights, since all three components are defined: 59.8 + 58.7 +
    // 5.7 = 124.2.
    EXPECT_FLOAT_EQ(m.image.plane(1)[0], float(0.299 * 200 + 0.587 * 100 + 0.114 * 50));
    // The copy's header is rebuilt for a two-axis image, without the third axis of the colour
    // source.
    EXPECT_TRUE(has_card(*mono, "NAXIS   =                    2"));
    EXPECT_LE(m.view.white, m.image.max_value);
    EXPECT_LT(m.view.black, m.view.white);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, original);
    // A one-plane slot is refused with bad_parameter when asked for luminance.
    wb.slot(9).image = test::make_image(2, 2, 1, [](int, int, int) { return 1.0; });
    wb.slot(9).used = true;
    EXPECT_EQ(colour_to_mono_slot(wb, 9, true).status().code(), Error::bad_parameter);
}

TEST_F(SlotFixture, ColourCommandsStartFromRgb) {
    ASSERT_TRUE(convert_to_yuv(wb, 1));
    wb.active_slot = 1;
    // prepare_working_copy_rgb converts the active YUV slot back to RGB and then fills result slot
    // 2. The copy therefore holds RGB: blue of pixel 0 is the original 50.
    ASSERT_TRUE(prepare_working_copy_rgb(wb));
    EXPECT_EQ(wb.slot(1).image.colour_model, 0);
    EXPECT_EQ(wb.result_slot, 2);
    EXPECT_EQ(wb.slot(2).image.colour_model, 0);
    EXPECT_NEAR(wb.slot(2).image.plane(3)[0], 50, 1e-3);
}

// The conversions run in vector lanes; they promise the bytes of their formulas computed
// value by value in double, written out here as the program first had them.
namespace reference {

// XYZ-to-linear-RGB matrix, given as plain doubles so the reference uses exactly these values.
constexpr double kXyzToRgb[3][3] = {{3.240479, -1.53715, -0.498535},
                                    {-0.969256, 1.875992, 0.041556},
                                    {0.055648, -0.204043, 1.057311}};

// Inverts kXyzToRgb by the adjugate divided by the determinant. With cyclic indices (j+1)%3 and
// (j+2)%3, each 2 x 2 minor already carries its cofactor sign. Taking the rows from j and the
// columns from i gives the transpose that the adjugate needs.
std::array<std::array<double, 3>, 3> rgb_to_xyz() {
    const auto& a = kXyzToRgb;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    std::array<std::array<double, 3>, 3> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            r[size_t(i)][size_t(j)] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
    return r;
}

// Cube root: the starting guess divides the bit pattern of x by 3 and adds a constant, then two
// Halley steps y *= (y^3 + 2x) / (2y^3 + x) refine it. It is only called for q above kEps, so x is
// positive here.
double cube_root(double x) {
    double y = std::bit_cast<double>(std::bit_cast<uint64_t>(x) / 3 + 0x2a9f7893782da1ceULL);
    for (int i = 0; i < 2; ++i) {
        const double y3 = y * y * y;
        y *= (y3 + 2 * x) / (2 * y3 + x);
    }
    return y;
}

std::array<float, 3> cielab(std::array<float, 3> in, double contrast, double brightness, double max,
                            double min) {
    const auto to_xyz = rgb_to_xyz();
    // t is the range max - min, held at 1 or above so a flat or reversed range cannot divide by
    // zero. i2 = t^2 scales the squared values. For the grey test, t = 100 and m = 0.
    const double m = min, t = std::max(max - min, 1.0), i2 = t * t;
    constexpr double kEps = 0.008856, kKappa = 7.787, kOffset = 16.0 / 116.0, kFEps = 0.206893;
    const double white[3] = {0.95047, 1.0, 1.08883};
    // Divides X, Y and Z by i2 and the white point, so the white of the full range maps to 1 in
    // each.
    const double to_unit[3] = {1 / (i2 * white[0]), 1 / i2, 1 / (i2 * white[2])};
    // Any missing component makes all three planes transparent, matching the rule that every
    // conversion keeps.
    if (!is_defined(in[0]) || !is_defined(in[1]) || !is_defined(in[2]))
        return {kTransparent, kTransparent, kTransparent};
    double lin[3], xyz[3], fq[3], back[3];
    // Subtracting the minimum and squaring gives the linear values, with inputs below the minimum
    // clamped to 0. Grey 50 with m = 0 gives 2500, and 2500 / i2 = 0.25 is the Y/I of the grey
    // test.
    for (size_t k = 0; k < 3; ++k) {
        const double d = std::max(0.0, in[k] - m);
        lin[k] = d * d;
    }
    for (size_t k = 0; k < 3; ++k) {
        xyz[k] = to_xyz[k][0] * lin[0] + to_xyz[k][1] * lin[1] + to_xyz[k][2] * lin[2];
        const double q = xyz[k] * to_unit[k];
        // The CIE f function: a cube root above kEps, and a straight segment with slope kKappa and
        // offset 16/116 below it.
        fq[k] = q > kEps ? cube_root(q) : kKappa * q + kOffset;
    }
    // Only the differences a and bb are kept, unscaled, so they cancel exactly on the way back at
    // fy + a and fy - bb.
    const double l = 116 * fq[1] - 16, a = fq[0] - fq[1], bb = fq[1] - fq[2];
    // Contrast stretches L* about 50, then brightness shifts it. Non-finite inputs can make the
    // result NaN, which is then set to 0.
    double l2 = (l - 50) * contrast + 50 + brightness;
    if (std::isnan(l2)) l2 = 0;
    const double fy = (l2 + 16) / 116;
    const double back_f[3] = {fy + a, fy, fy - bb};
    for (size_t k = 0; k < 3; ++k) {
        const double q = back_f[k];
        const double f_inverse = q > kFEps ? q * q * q : (q - kOffset) / kKappa;
        // A component whose XYZ was not positive is written as 0. This keeps black black and stops
        // brightness from lifting empty channels.
        back[k] = xyz[k] > 0 ? f_inverse * white[k] * i2 : 0.0;
    }
    std::array<float, 3> out{};
    for (size_t k = 0; k < 3; ++k) {
        const double v =
            kXyzToRgb[k][0] * back[0] + kXyzToRgb[k][1] * back[1] + kXyzToRgb[k][2] * back[2];
        // Positive linear values go back through the square root and the minimum. Negative,
        // out-of-gamut values are divided by t instead, so they stay small and keep their sign.
        out[k] = float(v > 0 ? m + std::sqrt(v) : m + v / t);
    }
    return out;
}

// Y is rounded to float before U and V use it, so b - Y and r - Y are taken against the Y that is
// stored.
std::array<float, 3> yuv(std::array<float, 3> c) {
    if (!is_defined(c[0]) || !is_defined(c[1]) || !is_defined(c[2]))
        return {kTransparent, kTransparent, kTransparent};
    const double r = c[0], g = c[1], b = c[2];
    const float y = float(kYuvR * r + kYuvG * g + kYuvB * b);
    return {y, float(kYuvU * (b - y)), float(kYuvV * (r - y))};
}

// Weighted mean over the defined components only, so a missing component renormalises the weights.
// With none defined, the pixel is transparent.
float luma(std::array<float, 3> c) {
    double sum = 0, weight = 0;
    const double w[3] = {kYuvR, kYuvG, kYuvB};
    for (size_t k = 0; k < 3; ++k)
        if (is_defined(c[k])) sum += w[k] * c[k], weight += w[k];
    return weight > 0 ? float(sum / weight) : kTransparent;
}

}  // namespace reference

// Compares the vectorised kernels bit for bit with the reference functions above, for YUV, luma
// and three CIELAB settings.
TEST(ColourModels, LanesGiveTheFormulaBytes) {
    // Every class of value in every plane, a width that leaves a partial block of lanes,
    // and pseudo-random values (many quotients near a halfway point between floats).
    const float special[] = {0.f,   -0.f,   1e-45f, 1e-39f,   -3.f,      kTransparent,
                             -1e9f, 1e30f,  3e38f,  INFINITY, -INFINITY, NAN,
                             0.5f,  1000.f, 1300.f, 20.f,     20.001f};
    const int w = 1021, h = 7;
    Image rgb = test::make_image(w, h, 3, [&](int x, int y, int p) {
        // Values are picked from the pixel index and plane by a multiplicative hash. One draw in
        // 23 takes a special value; the rest fill 0 to 1400 in steps of 1400 * 2^-24.
        const uint32_t k = uint32_t(x + w * y) * 2654435761u + uint32_t(p) * 40503u;
        if (k % 23 == 0) return double(special[(k >> 8) % std::size(special)]);
        return double(float(k >> 8) * 0x1p-24f * 1400.f);
    });
    // Each row is contrast, brightness, max and min. The last row has a range of only 60 and a
    // negative minimum.
    const double params[][4] = {{1.2, 5, 1300, 0}, {1, 0, 1000, 20}, {0.3, -40, 50, -10}};
    auto pixel = [&](const Image& im, size_t i) { return at(im, i); };
    // A byte comparison: NaN matches NaN with the same bits, and -0 differs from 0, so the sign of
    // zero and the payload of NaN count too.
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Failures are counted, and the loops stop after five so one systematic fault cannot flood the
    // output.
    int wrong = 0;
    Image yuv = rgb, luma = rgb;
    ASSERT_TRUE(rgb_to_yuv(rgb, yuv, kv::Run{}).ok());
    ASSERT_TRUE(colour_to_mono(rgb, luma, false, 0, 1, kv::Run{}).ok());
    for (size_t i = 0; i < rgb.pixel_count() && wrong < 5; ++i) {
        const auto want = reference::yuv(pixel(rgb, i));
        const auto got = pixel(yuv, i);
        for (size_t k = 0; k < 3; ++k)
            if (!same(got[k], want[k]))
                ++wrong, ADD_FAILURE() << "YUV pixel " << i << " plane " << k << ": " << got[k]
                                       << " want " << want[k];
        if (!same(luma.plane(1)[i], reference::luma(pixel(rgb, i))))
            ++wrong, ADD_FAILURE() << "luma pixel " << i;
    }
    for (const auto& c : params) {
        Image lab = rgb;
        // The region leaves out columns 0 to 2, the last column and row 0. Those pixels must come
        // back as the exact source bytes.
        const WorkRegion r{3, 1, w - 2, h - 1};
        ASSERT_TRUE(cielab_adjust(rgb, lab, r, c[0], c[1], c[2], c[3], kv::Run{}).ok());
        for (int y = 0; y < h && wrong < 5; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y * w + x);
                const bool inside = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
                // Inside the region, the want is the reference result; outside it is the untouched
                // source pixel.
                const auto want = inside ? reference::cielab(pixel(rgb, i), c[0], c[1], c[2], c[3])
                                         : pixel(rgb, i);
                const auto got = pixel(lab, i);
                for (size_t k = 0; k < 3; ++k)
                    if (!same(got[k], want[k]))
                        ++wrong, ADD_FAILURE() << "CIELAB pixel " << x << "," << y << " plane " << k
                                               << ": " << got[k] << " want " << want[k];
            }
    }
}

// The colour kernels that the generic operation checks do not reach with their
// parameters: same bytes for any thread count.
TEST(ColourModels, SameBytesForAnyThreadCount) {
    Image rgb = test::make_image(77, 53, 3, [](int x, int y, int p) {
        // About one pixel in 29 is transparent, so the transparent rule also crosses the
        // boundaries between thread blocks.
        return (x * 13 + y * 7) % 29 == 0 ? double(kTransparent)
                                          : 300 + 250 * std::sin(x * 0.2 * p + y * 0.1);
    });
    Image first;
    for (int threads : {1, 2, 3}) {
        kv::Run run;
        run.threads = threads;
        Image dst = rgb;
        // A region that is not aligned, {3, 2, 70, 50}, with uneven contrast, brightness and
        // minimum. Each thread count must reproduce the bytes from one thread.
        ASSERT_TRUE(cielab_adjust(rgb, dst, {3, 2, 70, 50}, 1.7, -12, 550, 50, run).ok());
        if (threads == 1)
            first = dst;
        else
            EXPECT_IMAGE_IDENTICAL(dst, first) << threads;
    }
}

// A slot in Y, U, V written to FITS is read back as Y, U, V, never as R, G, B.
TEST_F(SlotFixture, YuvFitsFileKeepsItsModel) {
    const Image original = wb.slot(1).image;
    // The slot is converted to YUV before saving, so the file holds Y, U and V values.
    ASSERT_TRUE(convert_to_yuv(wb, 1));
    const std::string path = ::testing::TempDir() + "kv_yuv_model.fit";
    FitsSaveOptions o;
    // BITPIX -32 stores 32-bit floats, so the negative U and V values survive the file.
    o.bitpix = -32;
    ASSERT_TRUE(save_fits(wb, 1, path, o).ok());
    ASSERT_TRUE(load_fits(wb, 2, path).ok());
    // The model must come back from the file itself, not default to RGB.
    EXPECT_EQ(wb.slot(2).image.colour_model, 1);
    ASSERT_TRUE(ensure_rgb(wb, 2).ok());
    // Converted back to RGB after loading, the values must match the image from before the YUV
    // conversion within 1e-3.
    EXPECT_IMAGE_NEAR(wb.slot(2).image, original, 1e-3);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kv
