/*
 * Tests saving and loading display settings files, and writing the display transfer into pixel
 * values. The fixture's put() fills a slot with an image shown in a window under a minimal header,
 * then resets the display and refreshes statistics, so each test starts from the automatic view.
 * file() writes raw text into a per-test temporary directory. Loading is checked by round trip, by
 * lenient formats, and by broken files that must leave the view unchanged and give one message.
 * Scaling is checked by value, by rendered picture, by colour model, by thread count, and through
 * the command that works on a copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "core/host.h"
#include "workbench/apply_scaling.h"
#include "view/histogram.h"
#include "workbench/histogram_presets.h"
#include "view/render.h"
#include "view_fixture.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

using test::make_image;
namespace fs = std::filesystem;

class ViewCommands : public ::testing::Test {
protected:
    ScriptedHost host;
    Workbench wb{host};
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_view_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The header is built from the image's size, plane count and colour model, giving
    // apply_scaling a header for its HISTORY card.
    Slot& put(int n, Image im) {
        Slot& s = wb.slot(n);
        s.image = std::move(im);
        s.used = true;
        s.has_window = true;
        s.file_name = "m31.fit";
        s.header.make_minimal(s.image.width, s.image.height, s.image.plane_count == 3,
                              s.image.colour_model);
        reset_display(wb, n);
        refresh_statistics(wb, n, false, false);
        return s;
    }
    // Binary mode keeps the line ends exactly as given, so LF and CR LF files can both be tested.
    std::string file(const char* name, const std::string& content) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

TEST_F(ViewCommands, DisplaySettingsRoundTrip) {
    Slot& s = put(1, make_image(10, 10, 1, [](int x, int y, int) { return float(x * y); }));
    SlotView& v = s.view;
    v.gamma = kToneCurveGamma;
    v.black = 2.5f;
    v.white = 70.25f;
    v.soft_gamma = true;
    v.smooth_curve = true;
    v.luma_gamma = false;
    // Curve points 1..5 get x 10.125..50.125 and y 1/8..5/8, all exact in float, so the round trip
    // can compare with EXPECT_EQ.
    for (int i = 1; i <= 5; ++i) v.curve_points[size_t(i)] = {10.f * i + 0.125f, i / 8.f};
    const std::string path = (dir / "a.kvh").string();
    ASSERT_TRUE(save_histogram_settings(wb, 1, path).ok());

    Result<std::string> text = read_small_file(path);
    ASSERT_TRUE(text.ok());
    // One value per line with CR LF ends: the tone-curve gamma written as -10, black 2.5, white
    // 70.25, then 0.
    EXPECT_EQ(text->substr(0, 20), "-10\r\n2.5\r\n70.25\r\n0\r\n");

    put(2, make_image(10, 10, 1, [](int x, int y, int) { return float(x * y); }));
    ASSERT_TRUE(load_histogram_settings(wb, 2, path).ok());
    const SlotView& w = wb.slot(2).view;
    EXPECT_EQ(w.gamma, kToneCurveGamma);
    EXPECT_EQ(w.black, 2.5f);
    EXPECT_EQ(w.white, 70.25f);
    // Loading sets the curve's end points 0 and 6 to black and white.
    EXPECT_EQ(w.curve_points[0].x, 2.5f);
    EXPECT_EQ(w.curve_points[6].x, 70.25f);
    EXPECT_TRUE(w.soft_gamma);
    EXPECT_TRUE(w.smooth_curve);
    EXPECT_FALSE(w.luma_gamma);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(w.curve_points[size_t(i)].x, 10.f * i + 0.125f);
        EXPECT_EQ(w.curve_points[size_t(i)].y, i / 8.f);
    }
    // The image's largest value is 9 * 9 = 81, so the loaded view spans 0..81.
    EXPECT_EQ(w.range_high, 81);  // the file's range 0..81 of the image
    EXPECT_GT(w.histogram_peak, 0);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(ViewCommands, DisplaySettingsAcceptCommaAndPlainLineEnds) {
    put(1, make_image(4, 4, 1, [](int x, int, int) { return float(x); }));
    // Decimal commas and LF ends are accepted: "1,5" becomes gamma 1.5 and "2,5" white 2.5.
    std::string p = file("c.kvh", "1,5\n0,5\n2,5\n0\n3\nno gammanull\neckig\nRGBgamma\n");
    ASSERT_TRUE(load_histogram_settings(wb, 1, p).ok());
    EXPECT_FLOAT_EQ(wb.slot(1).view.gamma, 1.5f);
    EXPECT_FLOAT_EQ(wb.slot(1).view.white, 2.5f);
}

struct BadFile {
    const char* name;
    const char* content;
};

class BadDisplaySettings : public ViewCommands, public ::testing::WithParamInterface<BadFile> {};

// Each broken file must fail and give exactly one message containing the open-error text and the
// path. Gamma, black, white and histograms must stay as before.
TEST_P(BadDisplaySettings, GiveMessageAndChangeNothing) {
    Slot& s = put(1, make_image(4, 4, 1, [](int x, int, int) { return float(x); }));
    s.view.gamma = 2.5f;
    s.view.black = 1;
    const SlotView before = s.view;
    // A null content writes no file at all, which gives the missing-file case.
    const std::string p =
        GetParam().content ? file("bad.kvh", GetParam().content) : (dir / "missing.kvh").string();
    Status st = load_histogram_settings(wb, 1, p);
    EXPECT_FALSE(st.ok());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("Fehler beim öffnen der Datei"), std::string::npos);
    EXPECT_NE(host.messages[0].find(p), std::string::npos);
    EXPECT_EQ(s.view.gamma, before.gamma);
    EXPECT_EQ(s.view.black, before.black);
    EXPECT_EQ(s.view.white, before.white);
    EXPECT_EQ(s.view.histograms, before.histograms);
}

// Covered: missing and empty files, a line too few, a word or nan where a number belongs, a value
// beyond float, an unknown switch word, too few curve values, and raw bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, BadDisplaySettings,
    ::testing::Values(BadFile{"missing_file", nullptr}, BadFile{"empty", ""},
                      BadFile{"seven_lines", "1\n0\n1\n0\n1\nno gammanull\neckig\n"},
                      BadFile{"word_for_number",
                              "1\nschwarz\n1\n0\n1\nno gammanull\neckig\nNurLgamma\n"},
                      BadFile{"nan", "nan\n0\n1\n0\n1\nno gammanull\neckig\nNurLgamma\n"},
                      BadFile{"huge", "1\n0\n1e300\n0\n1\nno gammanull\neckig\nNurLgamma\n"},
                      BadFile{"unknown_switch", "1\n0\n1\n0\n1\nja\neckig\nNurLgamma\n"},
                      BadFile{"curve_points_missing",
                              "-10\n0\n1\n0\n1\nno gammanull\neckig\nNurLgamma\n0.1\n0.1\n0.2\n"},
                      BadFile{"binary", "\x01\x02\xff\xfe\n\n\n\n\n\n\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Black 0, white 100 and a hard gamma 2 map 25 to sqrt(0.25) * 65535 = 32767.5. The view then
// becomes 0..65535 with gamma 1, and the header gains a HISTORY card.
TEST_F(ViewCommands, ApplyScalingMapsValuesThroughTheTransfer) {
    Slot& s = put(1, make_image(4, 1, 1, [](int x, int, int) {
                      const float v[] = {0, 25, 100, kTransparent};
                      return v[x];
                  }));
    s.view.black = 0;
    s.view.white = 100;
    s.view.gamma = 2;
    s.view.soft_gamma = false;
    ASSERT_TRUE(apply_scaling(wb, 1, 65535).ok());
    EXPECT_FLOAT_EQ(s.image.plane(1)[0], 0);
    EXPECT_FLOAT_EQ(s.image.plane(1)[1], 32767.5f);  // sqrt(0.25) of 65535
    EXPECT_FLOAT_EQ(s.image.plane(1)[2], 65535);
    EXPECT_EQ(s.image.plane(1)[3], kTransparent);
    EXPECT_EQ(s.view.black, 0);
    EXPECT_EQ(s.view.white, 65535);
    EXPECT_EQ(s.view.gamma, 1);
    EXPECT_EQ(s.view.range_high, 65535);
    bool history = false;
    for (const std::string& card : s.header.header_lines())
        history |= card.rfind("HISTORY Bild nach Histogramm skaliert", 0) == 0;
    EXPECT_TRUE(history);
}

TEST_F(ViewCommands, ApplyScalingWithSmallerTop) {
    Slot& s = put(1, make_image(2, 1, 1, [](int x, int, int) { return x * 50.f; }));
    s.view.black = 0;
    s.view.white = s.view.range_high = 100;  // white is kept within the range
    s.view.gamma = 1;
    ASSERT_TRUE(apply_scaling(wb, 1, 255).ok());
    // Value 50 of 0..100 at gamma 1 becomes 0.5 * 255 = 127.5.
    EXPECT_FLOAT_EQ(s.image.plane(1)[1], 127.5f);
}

// After the transfer is written into the values, black 0 / white 65535 / gamma 1 shows
// the same picture.
TEST_F(ViewCommands, ScaledImageLooksTheSame) {
    struct Case {
        int planes, colour_model;
        float gamma;
        bool soft, luma;
    };
    const Case cases[] = {{1, 0, 2.2f, true, true},
                          {1, 0, -1, false, true},
                          {1, 0, 0.7f, false, true},
                          {3, 0, 1.8f, true, true},
                          {3, 0, 1.5f, false, false}};
    // Each case renders with the original view, writes the transfer into the values and renders
    // again. Every channel of every pixel may differ by at most 2, or 12 for a negative gamma.
    for (const Case& c : cases) {
        Slot& s = put(1, make_image(64, 48, c.planes, [](int x, int y, int p) {
                          return float(200 + 37 * x + 23 * y + 40 * p + ((x * y) % 7) * 5);
                      }));
        s.image.colour_model = c.colour_model;
        s.view.black = 300;
        s.view.white = 2500;
        s.view.gamma = c.gamma;
        s.view.soft_gamma = c.soft;
        s.view.luma_gamma = c.luma;
        compute_histograms(s.view, s.image, wb.run());
        Bitmap before;
        ASSERT_TRUE(render_bitmap(s, {}, before, wb.run()).ok());
        ASSERT_TRUE(apply_scaling(wb, 1, 65535).ok());
        // The second picture must come from the scaled values under a plain linear view, so soft
        // gamma is switched off.
        s.view.soft_gamma = false;
        Bitmap after;
        ASSERT_TRUE(render_bitmap(s, {}, after, wb.run()).ok());
        int worst = 0;
        for (size_t i = 0; i < before.pixels.size(); ++i)
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(int((before.pixels[i] >> shift) & 0xff) -
                                                 int((after.pixels[i] >> shift) & 0xff)));
        // Equalisation uses a finer histogram when scaling than when drawing.
        EXPECT_LE(worst, c.gamma < 0 ? 12 : 2) << "planes " << c.planes << " gamma " << c.gamma;
    }
}

// Colour model 1 is turned into model 0. Plane 1 at 50 of 100 with zero in the other planes yields
// 32767.5 in all three planes. Pixel 1 has a transparent plane 2, so it keeps its old values,
// including 50 in plane 1.
TEST_F(ViewCommands, ApplyScalingTurnsYuvIntoRgbAndKeepsTransparentPixels) {
    Slot& s = put(1, make_image(2, 1, 3, [](int x, int, int p) {
                      if (x == 1 && p == 2) return kTransparent;
                      return p == 1 ? 50.f : 0.f;
                  }));
    s.image.colour_model = 1;
    s.view.black = 0;
    s.view.white = s.view.range_high = 100;
    s.view.gamma = 1;
    ASSERT_TRUE(apply_scaling(wb, 1, 65535).ok());
    EXPECT_EQ(s.image.colour_model, 0);
    // grey: F = 32767.5 and no chroma
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(s.image.plane(p)[0], 32767.5f, 0.01f) << p;
    EXPECT_EQ(s.image.plane(1)[1], 50.f);
    EXPECT_EQ(s.image.plane(2)[1], kTransparent);
}

// One and three threads on identical images must give bit-identical results, for a positive and a
// negative gamma.
TEST_F(ViewCommands, ApplyScalingSameForAnyThreadCount) {
    auto f = [](int x, int y, int p) { return float((x * 131 + y * 71 * p) % 4000); };
    Image a = make_image(300, 200, 3, f), b = make_image(300, 200, 3, f);
    for (float gamma : {1.7f, -0.6f}) {
        SlotView v;
        v.black = 100;
        v.white = 3000;
        v.gamma = gamma;
        kv::Run one, three;
        three.threads = 3;
        ASSERT_TRUE(apply_display_transfer(a, v, 65535, one).ok());
        ASSERT_TRUE(apply_display_transfer(b, v, 65535, three).ok());
        EXPECT_IMAGE_IDENTICAL(a, b);
    }
}

// The command scales a copy of the active slot into result slot 2 with white 65535, while pixel 9,
// (1, 1), keeps 2 in the source. With no active slot (-1) it fails.
TEST_F(ViewCommands, ApplyScalingCommandWorksOnACopy) {
    put(1, make_image(8, 8, 1, [](int x, int y, int) { return float(x + y); }));
    wb.active_slot = 1;
    ASSERT_TRUE(apply_scaling_command(wb).ok());
    ASSERT_EQ(wb.result_slot, 2);
    EXPECT_TRUE(wb.slot(2).used);
    EXPECT_EQ(wb.slot(2).view.white, 65535);
    EXPECT_EQ(wb.slot(1).image.plane(1)[9], 2);  // the source is untouched
    wb.active_slot = -1;
    EXPECT_FALSE(apply_scaling_command(wb).ok());
}

}  // namespace
}  // namespace kv
