#include "view/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/host.h"
#include "workbench/load_display.h"
#include "view_fixture.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

using test::make_image;

// Standard normal number drawn from the pixel position (Box-Muller on hashed uniforms).
double noise(int x, int y) {
    auto uniform = [](uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return (double(h >> 11) + 0.5) / 9007199254740992.0;
    };
    const uint64_t key = uint64_t(x) * 0x9E3779B97F4A7C15ull + uint64_t(y) * 0x632BE59BD9B4E019ull;
    double u1 = uniform(key), u2 = uniform(key ^ 0x5555);
    return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

class HistogramTest : public ::testing::Test {
protected:
    ScriptedHost host;
    Workbench wb{host};
    Slot& put(Image im, const char* name = "sky.fit") {
        Slot& s = wb.slot(1);
        s.image = std::move(im);
        s.used = true;
        s.file_name = name;
        reset_display(wb, 1);
        return s;
    }
};

TEST(Histogram, LinearAndSquareRootBins) {
    const float inf = std::numeric_limits<float>::infinity();
    Image im = make_image(8, 1, 1, [&](int x, int, int) {
        const float v[] = {0, 0.09f, 0.3f, 25, 100, kTransparent, NAN, inf};
        return v[x];
    });
    SlotView v;
    v.range_low = 0;
    v.range_high = 100;
    compute_histograms(v, im, kv::Run{});
    EXPECT_EQ(v.histograms[0][0], 2);  // 0 and 0.09
    EXPECT_EQ(v.histograms[0][2], 1);  // 0.3 -> 1.5 -> 2
    EXPECT_EQ(v.histograms[0][125], 1);
    EXPECT_EQ(v.histograms[0][500], 2);  // 100 and +inf; transparent and NaN skipped
    EXPECT_EQ(v.histogram_peak, 2);

    v.sqrt_histogram = true;  // bin = round(sqrt(v) * 500 / 10)
    compute_histograms(v, im, kv::Run{});
    EXPECT_EQ(v.histograms[0][0], 1);
    EXPECT_EQ(v.histograms[0][15], 1);  // sqrt(0.09) * 50 = 15
    EXPECT_EQ(v.histograms[0][27], 1);  // sqrt(0.3) * 50 = 27.4
    EXPECT_EQ(v.histograms[0][250], 1);
    EXPECT_EQ(v.histograms[0][500], 2);
}

TEST(Histogram, SameCountsForAnyThreadCount) {
    Image im = make_image(700, 300, 3,
                          [](int x, int y, int p) { return float(1000 + 30 * noise(x * p, y)); });
    SlotView a, b;
    a.range_low = b.range_low = 800;
    a.range_high = b.range_high = 1200;
    kv::Run one, three;
    three.threads = 3;
    compute_histograms(a, im, one);
    compute_histograms(b, im, three);
    EXPECT_EQ(a.histograms, b.histograms);
    auto p1 = value_at_percent(im, 2, {0, 0, 699, 299}, 0.2, 99.95, one);
    auto p3 = value_at_percent(im, 2, {0, 0, 699, 299}, 0.2, 99.95, three);
    EXPECT_EQ(p1, p3);
}

TEST(Histogram, PositionsToValues) {
    SlotView v;
    v.range_low = 100;
    v.range_high = 600;
    EXPECT_DOUBLE_EQ(histogram_pos_to_value(v, 145), 350);  // 290 pixels wide
    EXPECT_DOUBLE_EQ(value_at_bin(v, 500), 600);
    v.sqrt_histogram = true;
    EXPECT_DOUBLE_EQ(value_at_bin(v, 250), 225);  // (1/2)^2 of the range
    EXPECT_DOUBLE_EQ(value_at_bin(v, 0), 100);
}

TEST(ValueAtPercent, ThousandPixels) {
    Image im = make_image(100, 10, 1, [](int x, int y, int) { return float(y * 100 + x); });
    auto [low, high] = value_at_percent(im, 1, {0, 0, 99, 9}, 0.2, 99.95, kv::Run{});
    // 0.2 % of 1000 = 2 values: the bin of value 1.
    EXPECT_NEAR(low, 1, 999.0 / 65000);
    // 99.95 %: k = 999; the walk from the top stops after the bin of 999.
    EXPECT_NEAR(high, 999, 2 * 999.0 / 65000);
    EXPECT_LT(high, 999);
    auto [a, b] = value_at_percent(im, 1, {0, 0, 99, 9}, 30, 30, kv::Run{});
    EXPECT_EQ(a, b);
    // A region: the first row only, given with its corners swapped.
    auto [r0, r1] = value_at_percent(im, 1, {99, 0, 0, 0}, 0, 100, kv::Run{});
    EXPECT_FLOAT_EQ(r0, 0);
    EXPECT_NEAR(r1, 99, 1e-3);
}

TEST(ValueAtPercent, SmallRegionsGiveTheSameValuesAsTheCounts) {
    // The same defined values once in a small region (bins sorted) and once inside a
    // large, otherwise transparent one (65001 counts): every percentage agrees.
    auto value = [](int x, int y, int) {
        if (x >= 100) return kTransparent;
        const uint32_t h = uint32_t(x * 7919 + y * 104729) * 2654435761u;
        return float(h % 997) * (h % 5 == 0 ? 40.f : 1.f) - 300;  // ties and a long tail
    };
    Image im = make_image(200, 100, 1, value);
    for (double q : {0.0, 0.05, 0.2, 2.0, 5.0, 10.0, 35.0, 49.99, 50.0, 90.0, 98.0, 99.95, 100.0}) {
        const auto small = value_at_percent(im, 1, {0, 0, 99, 99}, q, q, kv::Run{});
        const auto large = value_at_percent(im, 1, {0, 0, 199, 99}, q, q, kv::Run{});
        EXPECT_EQ(small.first, large.first) << q;
    }
}

TEST(ValueAtPercent, FlatTransparentAndMissingPlanes) {
    Image flat = make_image(5, 5, 1, [](int, int, int) { return 42.f; });
    auto [fl, fh] = value_at_percent(flat, 1, {0, 0, 4, 4}, 0.2, 99.95, kv::Run{});
    EXPECT_FLOAT_EQ(fl, 42);
    EXPECT_FLOAT_EQ(fh, 42);
    Image empty = make_image(5, 5, 1, [](int, int, int) { return kTransparent; });
    auto [el, eh] = value_at_percent(empty, 1, {0, 0, 4, 4}, 0.2, 99.95, kv::Run{});
    EXPECT_EQ(el, 0);
    EXPECT_EQ(eh, 0);
    // plane 3 of a monochrome image falls back to plane 1; region outside is clipped
    auto [ml, mh] = value_at_percent(flat, 3, {-5, -5, 50, 50}, 0, 100, kv::Run{});
    EXPECT_FLOAT_EQ(ml, 42);
    EXPECT_NEAR(mh, 42, 0.001);  // the top bin ends 0.001 above a flat image's value
}

TEST_F(HistogramTest, AutoBlackWhiteOnSkyNoise) {
    // Sky 1000 with Gaussian noise sigma 10: 0.2 % lies 2.878 sigma below the sky,
    // 99.95 % lies 3.29 sigma above.
    Slot& s = put(
        make_image(512, 512, 1, [](int x, int y, int) { return float(1000 + 10 * noise(x, y)); }));
    refresh_statistics(wb, 1, false, false);
    auto_black_white(wb, 1, false);
    EXPECT_NEAR(s.view.black, 1000 - 28.78, 1.0);
    EXPECT_NEAR(s.view.white, 1000 + 32.9, 1.5);
    EXPECT_FLOAT_EQ(s.view.range_low, s.image.min_value);
    EXPECT_FLOAT_EQ(s.view.range_high, s.image.max_value);
    EXPECT_TRUE(s.view.soft_gamma);
    EXPECT_TRUE(s.view.redraw_requested);
    EXPECT_GE(s.view.gamma, 1);  // FITS file: automatic gamma
    EXPECT_LE(s.view.gamma, 5);
}

TEST_F(HistogramTest, AutoBlackWhiteSettings) {
    Slot& s =
        put(make_image(100, 10, 1, [](int x, int y, int) { return 10.f + y * 20 + x * 0.2f; }),
            "photo.png");
    s.view.gamma = 3;
    auto_black_white(wb, 1, true);  // 8-bit picture: gamma kept
    EXPECT_FLOAT_EQ(s.view.gamma, 3);
    auto_black_white(wb, 1, false);  // ... or reset to 1, soft gamma on
    EXPECT_FLOAT_EQ(s.view.gamma, 1);
    EXPECT_TRUE(s.view.soft_gamma);

    wb.settings.black_always_zero = true;
    auto_black_white(wb, 1, false);
    EXPECT_EQ(s.view.black, 0);
    EXPECT_EQ(s.view.range_low, 0);  // lowered to the black point
    EXPECT_GT(s.view.histograms[0][0] + s.view.histograms[0][50], -1);

    wb.settings.black_percent = 50;  // equal percentiles meet
    wb.settings.white_percent = 50;
    wb.settings.black_always_zero = false;
    auto_black_white(wb, 1, false);
    EXPECT_EQ(s.view.black, s.view.white);
}

TEST(AutoGamma, KnownHistogram) {
    SlotView v;
    v.range_low = 0;
    v.range_high = 500;
    v.black = 3;
    v.white = 500;
    // 95 % of the pixels in bin 20, the rest in bin 60: decile and median both at bin 20.
    v.histograms[0][20] = 950;
    v.histograms[0][60] = 50;
    Image mono = make_image(1, 1, 1, [](int, int, int) { return 0; });
    // h = o = 17 / 497: g1 = 4.8696, g2 = 1.4659, result 1 / (0.5 / g1 + 0.5 / g2).
    EXPECT_NEAR(auto_gamma(v, mono), 2.253457, 1e-5);

    Image rgb = make_image(1, 1, 3, [](int, int, int) { return 0; });
    EXPECT_FLOAT_EQ(auto_gamma(v, rgb), 1);  // reads the green plane's histogram: empty
    v.histograms[1] = v.histograms[0];
    EXPECT_NEAR(auto_gamma(v, rgb), 2.253457, 1e-5);
}

TEST(AutoGamma, StaysWithinOneToFive) {
    SlotView v;
    v.range_high = 500;
    v.white = 500;
    Image mono = make_image(1, 1, 1, [](int, int, int) { return 0; });
    EXPECT_FLOAT_EQ(auto_gamma(v, mono), 1);  // empty histogram
    // Everything right above the black point: the decile walk stops at b0 + 5 = 8
    // (g1 capped at 5), the median at bin 4 (g2 = log(1/497) / log(0.1)).
    v.histograms[0][4] = 1000;
    EXPECT_NEAR(auto_gamma(v, mono), 1 / (0.5 / 5 + 0.5 / (std::log(497.0) / std::log(10.0))),
                1e-5);
    v.black = NAN;  // no crash on nonsense
    float g = auto_gamma(v, mono);
    EXPECT_TRUE(g >= 1 && g <= 5);
}

TEST_F(HistogramTest, RefreshOrdersCurvePointsAndResetsRange) {
    Slot& s = put(make_image(10, 10, 1, [](int x, int y, int) { return float(x + 10 * y); }));
    SlotView& v = s.view;
    v.range_low = -50;
    v.range_high = 500;
    v.black = 10;
    v.white = 80;
    v.curve_points[0].x = 10;
    v.curve_points[6].x = 80;
    const float xs[] = {5, 30, 30, 20, 400};
    for (int i = 0; i < 5; ++i) v.curve_points[size_t(i + 1)].x = xs[i];
    refresh_statistics(wb, 1, true, false);
    EXPECT_EQ(v.range_low, 0);
    EXPECT_EQ(v.range_high, 99);
    EXPECT_EQ(v.curve_points[1].x, 10);  // at least black
    for (int i = 2; i <= 5; ++i)
        EXPECT_GT(v.curve_points[size_t(i)].x, v.curve_points[size_t(i - 1)].x) << i;
    EXPECT_LE(v.curve_points[5].x, 99);
    int total = 0;
    for (int j = 0; j <= 500; ++j) total += v.histograms[0][size_t(j)];
    EXPECT_EQ(total, 100);
}

struct BitRangeCase {
    const char* name;
    float min, max, range_high, top;
    float want_low, want_high;
};

class BitRange : public HistogramTest, public ::testing::WithParamInterface<BitRangeCase> {};

TEST_P(BitRange, SetsBlackWhiteAndRange) {
    const BitRangeCase& c = GetParam();
    Slot& s = put(make_image(2, 1, 1, [&](int x, int, int) { return x ? c.max : c.min; }));
    s.view.range_high = c.range_high;
    scale_to_bit_range(wb, 1, c.top);
    EXPECT_EQ(s.view.black, 0);
    EXPECT_EQ(s.view.white, c.top);
    EXPECT_EQ(s.view.range_low, c.want_low);
    EXPECT_EQ(s.view.range_high, c.want_high);
}

INSTANTIATE_TEST_SUITE_P(
    Menu, BitRange,
    ::testing::Values(BitRangeCase{"inside_8bit", 3, 200, 200, 255, 0, 255},
                      BitRangeCase{"negative_min_kept", -20, 200, 200, 255, -20, 255},
                      BitRangeCase{"above_top_kept_up_to_max", 0, 9000, 9000, 4095, 0, 9000},
                      BitRangeCase{"range_above_max_cut", 0, 9000, 20000, 4095, 0, 9000},
                      BitRangeCase{"range_below_top_raised", 0, 70000, 1000, 65535, 0, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistogramTest, BlackToZeroAndAutoScale) {
    Slot& s = put(make_image(20, 20, 1, [](int x, int y, int) { return 100.f + x + y; }));
    set_black_to_zero(wb, 1);
    EXPECT_EQ(s.view.black, 0);
    EXPECT_EQ(s.view.range_low, 0);
    s.view.range_high = 5000;
    auto_scale(wb, 1);
    EXPECT_EQ(s.view.range_high, s.image.max_value);
    EXPECT_EQ(s.view.black, 100);  // 0.2 % of 400 pixels rounds to none: the minimum
}

TEST_F(HistogramTest, LoadDisplayUsesStoredSettingsOrAutomaticPoints) {
    auto sky = [](int x, int y, int) {
        return float(1000 + 10 * noise(x, y)) + (x == 5 && y == 5 ? 30000.f : 0.f);
    };
    Slot& s = put(make_image(200, 200, 1, sky));
    finish_load_display(wb, 1, std::nullopt);
    EXPECT_NEAR(s.view.black, 972, 3);
    // Most of the range lies above the sky: the square-root axis stays on.
    EXPECT_TRUE(s.view.sqrt_histogram);
    EXPECT_TRUE(s.view.redraw_requested);

    StoredDisplay stored{900, 40000, 1.5f, 1};
    finish_load_display(wb, 1, stored);
    EXPECT_EQ(s.view.black, 900);
    EXPECT_EQ(s.view.white, 40000);
    EXPECT_FLOAT_EQ(s.view.gamma, 1.5f);
    EXPECT_TRUE(s.view.soft_gamma);
    EXPECT_EQ(s.view.range_high, 40000);  // widened to white

    StoredDisplay bad{NAN, 40000, 1.5f, 0};  // treated like no card
    finish_load_display(wb, 1, bad);
    EXPECT_NEAR(s.view.black, 972, 3);
}

TEST_F(HistogramTest, LoadDisplaySwitchesSquareRootAxisOffForDarkImages) {
    // Half the pixels at 0, half near the top: the black point lies far above bin 200's
    // value on the square-root axis, which is then switched off.
    Slot& s = put(make_image(100, 100, 1, [](int x, int y, int) {
        return x < 50 ? float(noise(x, y)) : float(9000 + noise(x, y));
    }));
    wb.settings.black_percent = 60;  // black point in the bright half
    wb.settings.white_percent = 99;
    finish_load_display(wb, 1, std::nullopt);
    EXPECT_FALSE(s.view.sqrt_histogram);
    EXPECT_GT(s.view.black, 8990);
}

TEST_F(HistogramTest, AllTransparentImage) {
    Slot& s = put(make_image(4, 4, 1, [](int, int, int) { return kTransparent; }));
    finish_load_display(wb, 1, std::nullopt);
    EXPECT_TRUE(std::isfinite(s.view.black));
    EXPECT_TRUE(std::isfinite(s.view.white));
    EXPECT_EQ(s.view.histogram_peak, 0);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(GammaSlider, PositionsAndGammas) {
    EXPECT_FLOAT_EQ(gamma_from_slider(211, false), 1);
    EXPECT_FLOAT_EQ(gamma_from_slider(302, false), 5);  // 10^0.7 = 5.01 is capped
    EXPECT_NEAR(gamma_from_slider(120, false), std::pow(10.0, -0.7), 1e-6);
    EXPECT_FLOAT_EQ(gamma_from_slider(120, true), 0);
    EXPECT_NEAR(gamma_from_slider(302, true), -1, 1e-4);
    EXPECT_FLOAT_EQ(gamma_from_slider(9999, false), 5);  // outside: at the end
    for (int p : {120, 150, 211, 280})
        EXPECT_EQ(slider_from_gamma(gamma_from_slider(p, false)), p) << p;
    for (int p : {120, 200, 302}) EXPECT_EQ(slider_from_gamma(gamma_from_slider(p, true)), p) << p;
}

TEST(GammaSlider, ButtonCyclesTransfers) {
    SlotView v;
    v.gamma = 2.2f;
    cycle_transfer(v);
    EXPECT_EQ(v.gamma, 0);
    cycle_transfer(v);
    EXPECT_EQ(v.gamma, kToneCurveGamma);
    EXPECT_TRUE(v.smooth_curve);
    cycle_transfer(v);
    EXPECT_EQ(v.gamma, 1);
}

}  // namespace
}  // namespace kv
