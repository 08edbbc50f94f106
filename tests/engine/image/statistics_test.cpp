/*
 * Tests the statistics of image planes. recompute_statistics sets the per-plane and image minimum
 * and maximum; it skips kTransparent, the -1e9 limit and NaN as no data and clips very large
 * values. plane_mean averages only defined values, and defined_range finds the range over the
 * planes chosen by a bit mask. The results must be the same for any thread count.
 */
#include "image/statistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image_assert.h"

namespace kv {
namespace {

using test::make_image;

TEST(Statistics, SkipsTransparentAndNaNAndClipsHugeValues) {
    Image im = make_image(4, 2, 1, [](int x, int y, int) { return x + 10 * y; });
    im.plane(1)[0] = kTransparent;
    im.plane(1)[1] = -1e9f;  // exactly the limit: transparent too
    im.plane(1)[2] = NAN;
    // 5e18 is clipped to 1e18 in the plane itself, not only in the reported maximum.
    im.plane(1)[3] = 5e18f;
    recompute_statistics(im);
    EXPECT_FLOAT_EQ(im.plane(1)[3], 1e18f);
    EXPECT_FLOAT_EQ(im.max_value, 1e18f);
    // Row 0 holds only the three no-data values and the clipped one, so the minimum comes from row
    // 1, whose values are 10 to 13.
    EXPECT_FLOAT_EQ(im.min_value, 10);
    EXPECT_EQ(count_transparent(im), 3);  // NaN counts as no data
}

TEST(Statistics, PlaneWithoutDataGetsZeroToOne) {
    Image im =
        make_image(3, 3, 3, [](int x, int, int p) { return p == 2 ? kTransparent : x - 5.f; });
    recompute_statistics(im);
    EXPECT_EQ(im.plane_min[1], 0);
    EXPECT_EQ(im.plane_max[1], 1);
    EXPECT_EQ(im.min_value, -5);  // planes without data do not count for the image
    EXPECT_EQ(im.max_value, -3);

    // An image with no data at all also falls back to 0 to 1, with a mean of 0.
    Image empty = make_image(2, 2, 1, [](int, int, int) { return kTransparent; });
    recompute_statistics(empty);
    EXPECT_EQ(empty.min_value, 0);
    EXPECT_EQ(empty.max_value, 1);
    EXPECT_EQ(plane_mean(empty, 1), 0);
}

TEST(Statistics, PlaneMeanOverDefinedValues) {
    Image im = make_image(4, 1, 1, [](int x, int, int) { return x; });
    im.plane(1)[0] = kTransparent;
    // With the first pixel transparent, 1, 2 and 3 remain, and their mean is 2.
    EXPECT_DOUBLE_EQ(plane_mean(im, 1), 2.0);
    EXPECT_EQ(plane_mean(im, 2), 0);  // empty plane
}

TEST(Statistics, DefinedRangeOverChosenPlanes) {
    Image im = test::make_image(3, 2, 3, [](int x, int y, int p) { return p * 100 + x + y; });
    im.plane(1)[0] = kTransparent;
    im.plane(2)[1] = INFINITY;
    im.plane(2)[2] = NAN;
    // Bit n of the mask selects plane n, so 0b1110 takes planes 1 to 3 and 0b0100 plane 2 alone;
    // values are p*100 + x + y.
    auto all = defined_range(im, 0b1110);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->first, 101);  // plane 1 without its transparent pixel
    EXPECT_EQ(all->second, 303);
    auto green = defined_range(im, 0b0100);
    EXPECT_EQ(green->first, 200);  // infinity and NaN are no data
    EXPECT_EQ(green->second, 203);
    Image empty = test::make_image(2, 2, 1, [](int, int, int) { return kTransparent; });
    auto none = defined_range(empty, 0b10);
    // With no defined value the call still succeeds, but first exceeds second, which marks an
    // empty range.
    EXPECT_GT(none->first, none->second);
}

TEST(Statistics, DefinedRangeInLanesKeepsTheFirstZero) {
    // -0 and +0 compare equal: the range holds the zero met first in pixel order, on
    // the vector lanes (a plane wider than them) as well as on the tail.
    struct Case {
        int first_zero, second_zero;
        float first_sign;
    };
    for (const Case& c : {Case{3, 40, -1.f}, Case{5, 60, 1.f}, Case{70, 90, -1.f}}) {
        // Every value -10 - x is negative, so a zero is the maximum; two zeros of opposite sign
        // test which one is kept.
        Image im = make_image(97, 1, 1, [](int x, int, int) { return -10.0 - x; });
        im.plane(1)[size_t(c.first_zero)] = std::copysign(0.f, c.first_sign);
        im.plane(1)[size_t(c.second_zero)] = std::copysign(0.f, -c.first_sign);
        // NaN, -infinity and a transparent pixel in the middle must be skipped without disturbing
        // the values around them.
        im.plane(1)[50] = NAN;
        im.plane(1)[51] = -INFINITY;
        im.plane(1)[52] = kTransparent;
        auto r = defined_range(im, 0b10);
        ASSERT_TRUE(r.ok());
        // The lowest defined value is at x = 96, -106; the -infinity at 51 does not count.
        EXPECT_EQ(r->first, -10.0 - 96) << c.first_zero;
        EXPECT_EQ(r->second, 0);
        EXPECT_EQ(std::signbit(r->second), c.first_sign < 0) << c.first_zero;
        for (size_t i = 0; i < 97; ++i)  // now zero is the smallest
            if (i != 52 && im.plane(1)[i] != 0) im.plane(1)[i] = -im.plane(1)[i];
        r = defined_range(im, 0b10);
        EXPECT_EQ(r->second, 10.0 + 96);
        EXPECT_EQ(std::signbit(r->first), c.first_sign < 0) << c.first_zero;
    }
}

TEST(Statistics, SameResultForAnyThreadCount) {
    Image a = make_image(1000, 700, 3, [](int x, int y, int p) {
        // Where x*y is a multiple of 97, which includes the whole first row and column, -1e11 is
        // added, mixing extreme values into every plane.
        return std::sin(x * 0.37 + y * 0.11 * p) * 1000 + ((x * y) % 97 == 0 ? -1e11 : 0);
    });
    Image b = a;
    recompute_statistics(a, kv::Run{});
    kv::Run r;
    r.threads = 3;
    recompute_statistics(b, r);
    // The comparisons are exact, so partial results from three threads must combine to exactly the
    // single-threaded values, for the mean as well.
    EXPECT_EQ(a.plane_min, b.plane_min);
    EXPECT_EQ(a.plane_max, b.plane_max);
    EXPECT_EQ(plane_mean(a, 2, kv::Run{}), plane_mean(a, 2, r));
}

}  // namespace
}  // namespace kv
