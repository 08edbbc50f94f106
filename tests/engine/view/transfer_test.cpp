/*
 * Checks the display transfer tables from build_display_tables and the ToneMap curve behind them.
 * For a view over black..white, table entry i stands for t = i / 65000 and holds an 8-bit level, a
 * cycling level or, for the luminance path, a value-scaled float. The view's gamma selects the
 * mapping: positive values give power or soft-gamma forms, values from 0 down to -1 blend the ramp
 * with histogram equalisation, and kToneCurveGamma follows a curve through the view's
 * curve_points. equalisation_bins is checked separately for the histogram span that black and
 * white pick.
 */
#include "view/transfer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "view_fixture.h"

namespace kv {
namespace {

using test::make_image;

// A view over black 0 .. white 100 with the given transfer.
SlotView view_with(float gamma, bool soft = false) {
    SlotView v;
    v.black = 0;
    v.white = 100;
    v.range_low = 0;
    v.range_high = 100;
    v.gamma = gamma;
    v.soft_gamma = soft;
    // The last curve point sits at white. The inner points keep the SlotView defaults unless a
    // test sets them.
    v.curve_points[6].x = 100;
    return v;
}

// A one-pixel, one-plane image that every table build in this file passes.
const Image kMono = make_image(1, 1, 1, [](int, int, int) { return 0; });

int level_at(const DisplayTables& t, int i) {
    return t.levels[static_cast<size_t>(i)];
}

struct LevelCase {
    const char* name;
    float gamma;
    bool soft;
    int entry;
    int expected;
};

class Levels : public ::testing::TestWithParam<LevelCase> {};

// 8-bit entries = min(255, trunc(f * 256)), odd entries of the power forms the rounded-up
// mean of their neighbours.
TEST_P(Levels, PowerForms) {
    const LevelCase& c = GetParam();
    DisplayTables t = build_display_tables(view_with(c.gamma, c.soft), kMono, TableKind::levels);
    // Entries 0 through 65000 inclusive make 65001 levels.
    ASSERT_EQ(t.levels.size(), 65001u);
    EXPECT_EQ(level_at(t, c.entry), c.expected);
}

// Power forms use t^(1/gamma). With gamma 2, entry 16250 (t = 0.25) gives 0.5 and level 128. With
// gamma 0.5, entry 32500 gives 0.25 and level 64. The soft forms must still map entry 0 to 0 and
// the top entry to 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Levels,
    ::testing::Values(LevelCase{"linear_zero", 1, false, 0, 0},
                      LevelCase{"linear_half", 1, false, 32500, 128},
                      LevelCase{"linear_top_is_255_not_256", 1, false, 65000, 255},
                      // t = 253/65000: 0.996 -> 0; neighbours 0 and 1 -> (0 + 1 + 1) / 2
                      LevelCase{"odd_entry_is_mean_rounded_up", 1, false, 255, 1},
                      LevelCase{"gamma2_quarter_is_half", 2, false, 16250, 128},
                      LevelCase{"gamma_half_half_is_quarter", 0.5f, false, 32500, 64},
                      LevelCase{"soft_zero", 2, true, 0, 0},
                      LevelCase{"soft_top", 2, true, 65000, 255},
                      LevelCase{"soft_below_one_zero", 0.5f, true, 0, 0},
                      LevelCase{"soft_below_one_top", 0.5f, true, 65000, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transfer, SoftGammaValues) {
    // gamma 2: g = 0.5 < 1 -> g = 0.25, k = 1.025, a = 1 - 1/k.
    const double g = 0.25, k = 1.025, a = 1 - 1 / k;
    const double t = 0.5;
    // The soft form is a power curve shifted by a and renormalised. At t = 1, a + 1/k equals 1, so
    // the result is exactly 1, and at t = 0 it is 0. Because a > 0, the slope at 0 stays finite
    // when g < 1.
    const double expected = (std::pow(a + t / k, g) - std::pow(a, g)) / (1 - std::pow(a, g));
    SlotView v = view_with(2, true);
    EXPECT_NEAR(ToneMap(v, 0, 100)(t), expected, 1e-12);
    // gamma 0.5: g = 2 stays, k = 1.1.
    const double a2 = 1 - 1 / 1.1;
    const double e2 = (std::pow(a2 + t / 1.1, 2) - a2 * a2) / (1 - a2 * a2);
    EXPECT_NEAR(ToneMap(view_with(0.5f, true), 0, 100)(t), e2, 1e-12);
}

TEST(Transfer, EqualisationBlendZeroIsRampAndMinusOneFollowsHistogram) {
    // Gamma 0 is a plain ramp; only the histogram decides what the negative gammas below do.
    SlotView v = view_with(0);
    // All counts in bin 250 of 0..500 (value 50): full equalisation jumps there.
    v.histograms[0][250] = 1000;
    DisplayTables ramp = build_display_tables(v, kMono, TableKind::levels);
    for (int i : {0, 1, 12345, 32500, 64999, 65000})
        EXPECT_EQ(level_at(ramp, i), std::min(255, int(std::trunc(i / 65000.0 * 256))))
            << "entry " << i;

    v.gamma = -1;
    DisplayTables eq = build_display_tables(v, kMono, TableKind::levels);
    // 501 bins share 65000 entries, 129 each: bin 250 covers entries 32250 .. 32378.
    EXPECT_EQ(level_at(eq, 32249), 0);
    EXPECT_EQ(level_at(eq, 32250), 0);          // the share starts rising here
    EXPECT_EQ(level_at(eq, 32250 + 64), 127);   // half-way through the bin
    EXPECT_EQ(level_at(eq, 32250 + 129), 255);  // the bin is behind
    EXPECT_EQ(level_at(eq, 65000), 255);

    v.gamma = -0.5f;  // halfway blend of ramp and equalisation
    DisplayTables half = build_display_tables(v, kMono, TableKind::levels);
    // At entry 32379, equalisation gives 1 and the ramp gives 32379 / 65000. The halfway blend
    // averages the two before the 8-bit truncation.
    EXPECT_EQ(level_at(half, 32250 + 129), int(std::trunc((0.5 + 0.5 * 32379 / 65000.) * 256)));
}

TEST(Transfer, EqualisationOfEmptyHistogramIsFiniteRamp) {
    SlotView v = view_with(-1);  // no counts at all: total taken as 1
    DisplayTables t = build_display_tables(v, kMono, TableKind::levels);
    EXPECT_EQ(level_at(t, 0), 0);
    EXPECT_EQ(level_at(t, 65000), 0);  // share stays 0, blend -1 removes the ramp
    v.gamma = -5;                      // outside the slider's range: still within 0..255
    t = build_display_tables(v, kMono, TableKind::levels);
    EXPECT_EQ(level_at(t, 65000), 0);
    // Even at a blend far outside the slider, the luma table must hold only finite floats.
    DisplayTables luma = build_display_tables(v, kMono, TableKind::luma);
    for (float f : luma.luma) ASSERT_TRUE(std::isfinite(f));
}

TEST(Transfer, LinearToneCurveThroughPoints) {
    SlotView v = view_with(kToneCurveGamma);
    const float xs[] = {10, 20, 50, 80, 90}, ys[] = {0.1f, 0.5f, 0.5f, 0.6f, 0.9f};
    // Points 1 to 5 are the inner knots. The ends map 0 to 0 and 1 to 1, as the first and last
    // checks below confirm.
    for (int i = 0; i < 5; ++i) v.curve_points[size_t(i + 1)] = {xs[i], ys[i]};
    ToneMap map(v, 0, 100);
    EXPECT_NEAR(map(0.0), 0, 1e-12);
    EXPECT_NEAR(map(0.15), 0.3, 1e-9);   // between (10, .1) and (20, .5)
    EXPECT_NEAR(map(0.35), 0.5, 1e-9);   // flat part
    EXPECT_NEAR(map(0.95), 0.95, 1e-7);  // between (90, .9) and (100, 1)
    EXPECT_NEAR(map(1.0), 1, 1e-12);
}

TEST(Transfer, ToneCurveWithCoincidentPointsStaysFiniteAndOrdered) {
    for (bool smooth : {false, true}) {
        SlotView v = view_with(kToneCurveGamma);
        v.smooth_curve = smooth;
        for (int i = 1; i <= 5; ++i) v.curve_points[size_t(i)] = {40, 0.5f};
        DisplayTables t = build_display_tables(v, kMono, TableKind::luma);
        float previous = -1;
        // The last three entries are skipped, so only the 65001 table steps are checked for range
        // and, on the straight-segment curve, for never falling.
        for (size_t i = 0; i < t.luma.size() - 3; ++i) {
            ASSERT_TRUE(std::isfinite(t.luma[i])) << i;
            ASSERT_GE(t.luma[i], 0) << i;
            ASSERT_LE(t.luma[i], 100.0001f) << i;
            if (!smooth) {
                ASSERT_GE(t.luma[i], previous) << i;
            }
            previous = t.luma[i];
        }
        // Value 50: on the straight piece from (40.004, 0.5) to (100, 1).
        EXPECT_NEAR(t.luma[32500], 100 * (0.5 + 0.5 * 9.996 / 59.996), 0.01) << smooth;
    }
}

TEST(Transfer, SmoothCurveThroughStraightPointsIsStraight) {
    SlotView v = view_with(kToneCurveGamma);
    v.smooth_curve = true;
    for (int i = 1; i <= 5; ++i) v.curve_points[size_t(i)] = {100.f * i / 6, i / 6.f};
    ToneMap map(v, 0, 100);
    // Knots placed on the diagonal must leave the smooth curve equal to t to within 1e-6 across
    // the whole range.
    for (double t : {0.0, 0.01, 0.2, 0.5, 0.77, 0.99, 1.0}) EXPECT_NEAR(map(t), t, 1e-6) << t;
}

TEST(Transfer, SmoothCurveBendsTowardsItsPoints) {
    SlotView v = view_with(kToneCurveGamma);
    v.smooth_curve = true;
    const float ys[] = {0.4f, 0.6f, 0.7f, 0.8f, 0.9f};  // a lifted curve
    for (int i = 1; i <= 5; ++i) v.curve_points[size_t(i)] = {100.f * i / 6, ys[i - 1]};
    ToneMap map(v, 0, 100);
    double previous = 0;
    for (int i = 0; i <= 100; ++i) {
        double y = map(i / 100.0);
        // The lifted curve must never fall, allowing a rounding slack of 1e-12.
        ASSERT_GE(y, previous - 1e-12) << i;
        previous = y;
    }
    // At the first knot, x = 1/6, the curve must lie at least 0.1 above the diagonal, pulled up
    // towards the knot's 0.4.
    EXPECT_GT(map(1 / 6.0), 1 / 6.0 + 0.1);
    EXPECT_NEAR(map(1.0), 1, 1e-9);
}

TEST(Transfer, CyclingTableRunsFourTimesWithCleanWraps) {
    DisplayTables t = build_display_tables(view_with(1), kMono, TableKind::cycling);
    EXPECT_EQ(level_at(t, 0), 0);
    EXPECT_EQ(level_at(t, 16248), 255);  // just below a quarter
    EXPECT_EQ(level_at(t, 16250), 0);    // t = 1/4: 1024/4 = 256 wraps to 0
    EXPECT_EQ(level_at(t, 32500), 0);
    EXPECT_EQ(level_at(t, 65000), 255);  // 1024 and above show the top colour
    // Each drop between neighbouring entries is one restart of the cycle. Three drops over
    // 0..65000 mean four runs, because the fourth run ends on the top colour instead of wrapping.
    int wraps = 0;
    for (int i = 1; i <= 65000; ++i) {
        int a = level_at(t, i - 1), b = level_at(t, i);
        if (b < a) {
            ++wraps;
            EXPECT_EQ(a, 255) << i;  // no mid-grey entry at a wrap
            EXPECT_EQ(b, 0) << i;
        }
    }
    EXPECT_EQ(wraps, 3);
}

TEST(Transfer, LumaTableIsValueScaled) {
    SlotView v = view_with(1);
    v.black = 1000;
    v.white = 1200;
    DisplayTables t = build_display_tables(v, kMono, TableKind::luma);
    // Three entries follow entry 65000 and repeat its value, so a lookup just past the top still
    // reads 200. Values count from black, so white 1200 maps to 200.
    ASSERT_EQ(t.luma.size(), 65004u);
    EXPECT_EQ(t.luma[0], 0);
    EXPECT_FLOAT_EQ(t.luma[32500], 100);
    EXPECT_FLOAT_EQ(t.luma[65000], 200);
    EXPECT_FLOAT_EQ(t.luma[65003], 200);
    EXPECT_DOUBLE_EQ(t.range, 200);
}

TEST(Transfer, EqualBlackAndWhiteGiveMinimalRange) {
    SlotView v = view_with(1);
    v.black = v.white = 7;
    DisplayTables t = build_display_tables(v, kMono, TableKind::levels);
    // Black equal to white leaves a range of 0.001 rather than 0.
    EXPECT_DOUBLE_EQ(t.range, 0.001);
}

TEST(Transfer, EqualisationBinsFollowBlackAndWhite) {
    SlotView v = view_with(0);
    v.black = 20;
    v.white = 60;
    EqualisationBins b = equalisation_bins(v);
    // Black 20 is a share of 0.2 of the range 0..100, and 0.2 * 500 = 100. White 60 gives 0.6 *
    // 500 = 300.
    EXPECT_EQ(b.lo, 100);
    EXPECT_EQ(b.hi, 300);
    v.sqrt_histogram = true;  // position = sqrt(share) * 500
    b = equalisation_bins(v);
    EXPECT_EQ(b.lo, 224);  // sqrt(0.2) * 500 = 223.6
    EXPECT_EQ(b.hi, 387);  // sqrt(0.6) * 500 = 387.3
    v.sqrt_histogram = false;
    v.black = v.white = 100;  // both at the top: moved down together
    b = equalisation_bins(v);
    // When both settings sit at the top, lo is moved down to 499, so the span always covers at
    // least one bin.
    EXPECT_EQ(b.lo, 499);
    EXPECT_EQ(b.hi, 500);
}

}  // namespace
}  // namespace kv
