// Combining two images: the combination rules, alignment, coverage, product and mask,
// and the two-image commands as the menu runs them.

#include "stack/combine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "stack_fixture.h"
#include "ops/frame.h"
#include "ops/registry.h"
#include "stack/combine_commands.h"
#include "workbench/slot_colour.h"

namespace kv {
namespace {

constexpr float T = kTransparent;

using test::at;
using test::Bench;
using test::filled;
using test::has_history;
using test::threads;

AlignmentTransform translation(double dx, double dy) {
    AlignmentTransform t;
    t.count = 1;
    t.dx = t.ox = dx;
    t.dy = t.oy = dy;
    t.integral = dx == std::floor(dx) && dy == std::floor(dy);
    return t;
}

AlignmentTransform similarity(double angle_degrees, double scale, double ox, double oy) {
    AlignmentTransform t;
    t.count = 2;
    t.c = scale * std::cos(angle_degrees * M_PI / 180);
    t.sn = scale * std::sin(angle_degrees * M_PI / 180);
    t.ox = ox;
    t.oy = oy;
    return t;
}

// A star field with a gentle background, for alignment cases.
float scene(double x, double y) {
    double v = 100 + 0.5 * x + 0.25 * y;
    for (auto [sx, sy] : {std::pair{12.3, 9.6}, {30.7, 21.2}, {20.1, 30.4}})
        v += 3000 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / 4.5);
    return float(v);
}

// Pixel (0, 0) carries the case; the rest of the reference is 50 and of the other 20,
// so that the background levels are h = 50 and l = 20.
struct RuleCase {
    const char* name;
    CombineType type;
    float r, a, expected;
};

class CombineRule : public testing::TestWithParam<RuleCase> {};

TEST_P(CombineRule, PixelByPixelWithoutMarks) {
    const RuleCase& c = GetParam();
    Image result = filled(10, 10, 1, [&](int x, int y, int) { return x || y ? 50.0f : c.r; });
    const Image other = filled(10, 10, 1, [&](int x, int y, int) { return x || y ? 20.0f : c.a; });
    CombineParams p;
    p.type = c.type;  // identity transform: no marks
    ASSERT_TRUE(combine_shifted(result, other, p, kv::Run{}).ok());
    EXPECT_NEAR(at(result, 0, 0), c.expected, 0.01);
    const float rest = c.type == CombineType::add ? 70
                       : c.type == CombineType::subtract ? 30
                       : c.type == CombineType::minimum ? 20
                                                        : 50;
    EXPECT_EQ(at(result, 5, 5), rest);
}

INSTANTIATE_TEST_SUITE_P(
    Combine, CombineRule,
    testing::Values(RuleCase{"add_both", CombineType::add, 7, 3, 10},
                    RuleCase{"add_other_only", CombineType::add, T, 3, 53},
                    RuleCase{"add_reference_only", CombineType::add, 7, T, 27},
                    RuleCase{"add_neither", CombineType::add, T, T, T},
                    RuleCase{"subtract_both", CombineType::subtract, 7, 3, 4},
                    RuleCase{"subtract_other_only", CombineType::subtract, T, 3, 47},
                    RuleCase{"subtract_reference_only", CombineType::subtract, 7, T, -13},
                    RuleCase{"subtract_neither", CombineType::subtract, T, T, T},
                    RuleCase{"minimum_both", CombineType::minimum, 7, 3, 3},
                    RuleCase{"minimum_other_only", CombineType::minimum, T, 3, 3},
                    RuleCase{"minimum_keeps_reference", CombineType::minimum, 7, T, 7},
                    RuleCase{"minimum_neither", CombineType::minimum, T, T, T},
                    RuleCase{"maximum_both", CombineType::maximum, 7, 3, 7},
                    RuleCase{"maximum_other_only", CombineType::maximum, T, 3, 3},
                    RuleCase{"maximum_keeps_reference", CombineType::maximum, 7, T, 7},
                    RuleCase{"maximum_neither", CombineType::maximum, T, T, T}),
    [](const testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

TEST(Combine, ShiftBeyondTheLastColumnTakesTheOtherBackground) {
    // 70 % of the other image is 5 (its 30 % level); the rest a ramp.
    const Image other = filled(10, 10, 1, [](int x, int y, int) { return y < 7 ? 5.0f : 10.0f + x; });
    Image result = filled(10, 10, 1, [](int, int, int) { return 50.0f; });
    CombineParams p;
    p.transform = translation(0.5, 0);
    ASSERT_TRUE(combine_shifted(result, other, p, kv::Run{}).ok());
    // Column 9 reads 9.5 >= width - 0.9: no source, r + l.
    EXPECT_NEAR(at(result, 9, 8), 55, 0.01);
    // Column 7 reads 7.5 between 17 and 18.
    EXPECT_NEAR(at(result, 7, 8), 67.5, 0.01);
}

TEST(Combine, NonFiniteResultsBecomeTransparent) {
    // Planes that bypassed the loaders' clipping: an infinite operand, an overflowing
    // product. A slot never receives NaN or Inf.
    Image result = filled(4, 4, 1, [](int, int, int) { return 1e30f; });
    result.plane(1)[0] = INFINITY;
    const Image other = filled(4, 4, 1, [](int, int, int) { return 3.0f; });
    ASSERT_TRUE(combine_shifted(result, other, CombineParams{}, kv::Run{}).ok());
    EXPECT_EQ(at(result, 0, 0), T);
    Image big = other;
    for (size_t i = 0; i < big.pixel_count(); ++i) big.plane(1)[i] = 1e30f;
    ASSERT_TRUE(multiply_images(result, big, false, kv::Run{}).ok());
    EXPECT_EQ(at(result, 2, 2), T);
}

TEST(Combine, AlignedAddMatchesResampleThenAdd) {
    // Whatever the transform, the add is the other image resampled onto the reference
    // and added pixel by pixel; and the bytes do not depend on the threads.
    const Image reference = filled(48, 40, 3, [](int x, int y, int p) { return scene(x, y) * p; });
    const Image other = filled(52, 44, 3, [](int x, int y, int p) {
        return scene(x * 0.99 - 1.7, y * 0.99 + 0.8) * p;
    });
    for (const AlignmentTransform& t : {translation(-2.5, 1.25), translation(3, -2),
                                        similarity(1.5, 1.01, 1.2, -0.7)}) {
        Image aligned = reference;
        ASSERT_TRUE(resample_onto(other, aligned, t, Interpolation::bicubic, kv::Run{}).ok());
        CombineParams p;
        p.transform = t;
        Image one = reference, three = reference;
        ASSERT_TRUE(combine_shifted(one, other, p, threads(1)).ok());
        ASSERT_TRUE(combine_shifted(three, other, p, threads(3)).ok());
        EXPECT_IMAGE_IDENTICAL(one, three);
        int compared = 0;
        for (int pl = 1; pl <= 3; ++pl)
            for (int y = 0; y < reference.height; ++y)
                for (int x = 0; x < reference.width; ++x) {
                    const float a = at(aligned, x, y, pl);
                    if (!is_defined(a)) continue;
                    ASSERT_EQ(at(one, x, y, pl), at(reference, x, y, pl) + a)
                        << x << "," << y << " plane " << pl;
                    ++compared;
                }
        EXPECT_GT(compared, 3 * 30 * 30);
    }
}

TEST(Combine, CometOffsetAndLocalGridMoveTheSourceLikeATranslation) {
    // Series stacking moves a frame by its comet offset and a grid of local corrections
    // on top of the measured transform; a constant grid of (0.5, -0.25) plus an offset of
    // (1, 0.5) is the translation (1.5, 0.25).
    const Image other = filled(40, 30, 1, [](int x, int y, int) { return scene(x, y); });
    const Image reference = filled(40, 30, 1, [](int, int, int) { return 10.0f; });
    LocalCorrection grid;
    grid.columns = 11;
    grid.rows = 9;
    grid.dx.assign(99, 0.5f);
    grid.dy.assign(99, -0.25f);
    CombineParams moved;
    moved.offset_x = 1;
    moved.offset_y = 0.5;
    moved.local = &grid;
    CombineParams plain;
    plain.transform = similarity(0, 1, 1.5, 0.25);  // a translation through the 2-D sampler
    Image a = reference, b = reference;
    ASSERT_TRUE(combine_shifted(a, other, moved, kv::Run{}).ok());
    ASSERT_TRUE(combine_shifted(b, other, plain, kv::Run{}).ok());
    for (size_t i = 0; i < a.pixel_count(); ++i)
        ASSERT_NEAR(a.plane(1)[i], b.plane(1)[i], 1e-3 * std::fabs(b.plane(1)[i])) << i;
    // Between nodes the grid is interpolated linearly.
    grid.dx[0] = 4.5f;  // node (0, 0); pixel (2, 0) lies halfway to node (1, 0)
    double cx, cy;
    grid.at(2, 0, cx, cy);
    EXPECT_DOUBLE_EQ(cx, 2.5);
    EXPECT_DOUBLE_EQ(cy, -0.25);
}

TEST(Combine, ResampleOntoWithWholePixelShiftCopies) {
    const Image source = filled(20, 16, 1, [](int x, int y, int) { return scene(x, y); });
    Image target = filled(18, 14, 3, [](int, int, int) { return 1.0f; });
    ASSERT_TRUE(resample_onto(source, target, translation(2, -1), Interpolation::lanczos3, kv::Run{}).ok());
    ASSERT_EQ(target.plane_count, 1);  // the source's planes, the target's size
    ASSERT_EQ(target.width, 18);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 18; ++x) {
            const int u = x + 2, v = y - 1;
            if (v < 0)
                EXPECT_EQ(at(target, x, y), T);
            else
                ASSERT_EQ(at(target, x, y), at(source, u, v)) << x << "," << y;
        }
    // A transform that is no number is refused.
    EXPECT_EQ(resample_onto(source, target, translation(NAN, 0), Interpolation::bicubic, kv::Run{})
                  .code(),
              Error::bad_parameter);
}

TEST(Combine, NormalisedAddKeepsTheFrameMeanTimesTheCount) {
    // Flat frames 10, 20, 30, 40 shifted against the reference: every pixel ends as the
    // mean of the frames that covered it, times four.
    const int w = 12, h = 10;
    Image result = filled(w, h, 1, [](int, int, int) { return 10.0f; });
    Coverage cov = start_coverage(result);
    const std::pair<int, int> shifts[] = {{3, 0}, {0, 2}, {-2, -1}};
    for (int k = 0; k < 3; ++k) {
        const Image frame = filled(w, h, 1, [&](int, int, int) { return 20.0f + 10 * k; });
        CombineParams p;
        p.transform = translation(shifts[k].first, shifts[k].second);
        p.coverage = &cov;
        ASSERT_TRUE(combine_shifted(result, frame, p, kv::Run{}).ok());
    }
    EXPECT_EQ(cov.frames, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 10;
            int n = 1;
            for (int k = 0; k < 3; ++k) {
                const int u = x + shifts[k].first, v = y + shifts[k].second;
                if (u >= 0 && v >= 0 && u < w && v < h) sum += 20 + 10 * k, ++n;
            }
            ASSERT_NEAR(at(result, x, y), sum / n * 4, 1e-4) << x << "," << y;
        }

    // A sub-pixel frame keeps the flat mean too (weights of partial coverage included).
    const Image frame = filled(w, h, 1, [](int, int, int) { return 50.0f; });
    CombineParams p;
    p.transform = translation(0.4, 0.3);
    p.coverage = &cov;
    const Image before = result;
    ASSERT_TRUE(combine_shifted(result, frame, p, kv::Run{}).ok());
    for (int y = 0; y < h - 1; ++y)
        for (int x = 0; x < w - 1; ++x) {
            const float r = at(result, x, y);
            ASSERT_TRUE(std::isfinite(r));
            ASSERT_GT(r, before.plane(1)[size_t(y) * w + size_t(x)] / 4 * 5 - 1e-3);
        }
}

TEST(Combine, MultiplyScalesByTheSecondImagesMean) {
    const Image r = filled(6, 4, 1, [](int x, int, int) { return 2.0f + x; });
    struct Case {
        const char* name;
        float b;          // the second image's value everywhere
        bool scale;
        double factor;    // what r is multiplied by
    } cases[] = {{"mean_2_scaled", 2, true, 1.0},       // b / mean = 1
                 {"mean_0.05_scaled", 0.05f, true, 0.5},  // 10 b
                 {"unscaled", 3, false, 3.0},
                 {"no_valid_pixel", T, true, 1.0}};       // r stays, no NaN
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image result = r;
        const Image b = filled(4, 4, 1, [&](int, int, int) { return c.b; });
        auto rep = multiply_images(result, b, c.scale, kv::Run{});
        ASSERT_TRUE(rep.ok());
        EXPECT_EQ(rep->empty_plane, !is_defined(c.b));
        for (int x = 0; x < 6; ++x)
            // Columns 4 and 5 lie outside the second image: r stays.
            EXPECT_NEAR(at(result, x, 1), x < 4 ? (2.0 + x) * c.factor : 2.0 + x, 1e-5);
    }
}

TEST(Combine, MaskTurnsPixelsAboveTheMidpointTransparent) {
    const Image colour = filled(4, 3, 3, [](int x, int, int p) { return float(x * p); });
    // A constant mask masks nothing.
    Image result = colour;
    ASSERT_TRUE(mask_image(result, filled(4, 3, 1, [](int, int, int) { return 7.0f; }), kv::Run{}).ok());
    EXPECT_IMAGE_IDENTICAL(result, colour);
    // A monochrome mask of 0 and 10 (midpoint 5) masks where it is 10, in every plane.
    ASSERT_TRUE(mask_image(result, filled(4, 3, 1, [](int x, int, int) { return x >= 2 ? 10.0f : 0.0f; }),
                           kv::Run{})
                    .ok());
    for (int p = 1; p <= 3; ++p)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(result, x, 1, p), x >= 2 ? T : float(x * p));
}

// ---------------------------------------------------------------------------------------
// The commands

TEST(CombineCommands, AddWithMarksGivesASharpSum) {
    Bench b;
    for (int slot : {1, 2}) {
        const double dx = slot == 2 ? 1.6 : 0, dy = slot == 2 ? -2.3 : 0;
        Slot& s = b.put(slot, filled(48, 40, 1, [=](int x, int y, int) {
            return scene(x - dx, y - dy);
        }));
        s.view.black = 100;
        s.view.white = 1000;
    }
    b.wb.slot(1).marks.add(Mark::rectangle(6, 3, 18, 15));  // the star at (12.3, 9.6)
    b.wb.active_slot = 1;
    const Image before = b.wb.slot(2).image;

    const OperationDescriptor* op = find_operation_by_caption("Bild addieren (mit Verschiebung)");
    ASSERT_NE(op, nullptr);
    OpValues v = initial_values(*op, b.wb.settings);
    ASSERT_TRUE(ask_in_place_values(b.wb, *op, v));
    auto r = run_operation(b.wb, 1, *op, v);
    ASSERT_TRUE(r.ok()) << r.status().detail();
    EXPECT_EQ(*r, 3);
    EXPECT_TRUE(b.host.questions.empty());  // two images: no selection dialog
    const Slot& s = b.wb.slot(3);
    // The star lands on itself: the sum peaks where the reference's star does, twice as
    // high (within the interpolation's error on a star this narrow).
    int bx = 6, by = 3;
    for (int y = 3; y <= 15; ++y)
        for (int x = 6; x <= 18; ++x)
            if (at(s.image, x, y) > at(s.image, bx, by)) bx = x, by = y;
    EXPECT_EQ(bx, 12);
    EXPECT_EQ(by, 10);
    EXPECT_NEAR(at(s.image, 12, 10), 2 * scene(12, 10), 0.03 * scene(12, 10));
    EXPECT_TRUE(has_history(s, "Bild Add"));
    EXPECT_EQ(s.view.black, 200);
    EXPECT_EQ(s.view.white, 2000);
    EXPECT_IMAGE_IDENTICAL(b.wb.slot(2).image, before);  // operands unchanged
}

TEST(CombineCommands, ThirdImageIsChosenInTheSelectionDialog) {
    Bench b;
    for (int i = 1; i <= 3; ++i)
        b.put(i, filled(8, 8, 1, [i](int, int, int) { return float(10 * i); }), "x.fit");
    b.wb.active_slot = 1;
    // Cancelled: nothing happens.
    auto none = run_two_image_command(b.wb, TwoImageCommand::subtract);
    EXPECT_EQ(none.status().code(), Error::cancelled);
    EXPECT_EQ(b.wb.slots().count_used(), 3);
    ASSERT_EQ(b.host.questions.size(), 1u);
    EXPECT_EQ(b.host.questions[0], "Welches Bild subtrahieren:");
    // Slot 3 chosen: 10 - 30.
    b.host.values = {std::string("3")};
    auto r = run_two_image_command(b.wb, TwoImageCommand::subtract);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(at(b.wb.slot(*r).image, 4, 4), -20);
    EXPECT_TRUE(has_history(b.wb.slot(*r), "Bild Sub"));
}

TEST(CombineCommands, FitOntoSecondTakesTheSecondsFrameAndTheFirstsLook) {
    Bench b;
    b.put(1, filled(20, 10, 3, [](int x, int, int p) { return float(x * p); }), "colour.fit");
    b.put(2, filled(12, 8, 1, [](int, int, int) { return 1.0f; }), "frame.fit");
    b.wb.slot(1).view.gamma = 2;
    b.wb.active_slot = 1;
    // The first image held in Y, U, V is brought back to R, G, B first.
    ASSERT_TRUE(convert_to_yuv(b.wb, 1));
    auto r = run_two_image_command(b.wb, TwoImageCommand::fit_onto_second);
    ASSERT_TRUE(r.ok());
    const Slot& s = b.wb.slot(*r);
    EXPECT_EQ(b.wb.slot(1).image.colour_model, 0);
    EXPECT_EQ(s.image.width, 12);
    EXPECT_EQ(s.image.plane_count, 3);
    EXPECT_NEAR(at(s.image, 5, 3, 2), 10, 1e-3);
    EXPECT_EQ(s.view.gamma, 2);
    EXPECT_NE(s.file_name.find("colour"), std::string::npos) << s.file_name;
    EXPECT_TRUE(has_history(s, "Bild an ein Zweites anpassen (verschieben)"));
}

}  // namespace
}  // namespace kv
