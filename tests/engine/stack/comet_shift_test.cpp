// The comet shift from two sightings: per minute and per frame, the comet's motion
// beyond the stars', and the intervals that cannot be divided by.

#include "stack/comet_shift.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stack/series_commands.h"
#include "stack_fixture.h"

namespace kv {
namespace {

TEST(CometShift, MotionBeyondTheStarsPerMinuteAndPerFrame) {
    // The stars drift by (+4, -2) between the images, the comet by (+10, +1): its own
    // motion is (+6, +3), over 30 minutes and over 12 frames (numbers 5 -> 17).
    CometSighting a{{100, 50}, {200, 80}, 45000.5, 5};
    CometSighting b{{104, 48}, {210, 81}, 45000.5 + 30.0 / 1440.0, 17};
    const CometShift minute = comet_shift(a, b, true);
    EXPECT_EQ(minute.error, CometShiftError::none);
    EXPECT_NEAR(minute.x, 6.0 / 30.0, 1e-9);
    EXPECT_NEAR(minute.y, 3.0 / 30.0, 1e-9);
    const CometShift frame = comet_shift(a, b, false);
    EXPECT_EQ(frame.error, CometShiftError::none);
    EXPECT_DOUBLE_EQ(frame.x, 0.5);
    EXPECT_DOUBLE_EQ(frame.y, 0.25);
    EXPECT_DOUBLE_EQ(frame.moved_x, 6.0);
    EXPECT_DOUBLE_EQ(frame.moved_y, 3.0);
    // The second image may come before the first: the sign follows the interval.
    const CometShift back = comet_shift(b, a, false);
    EXPECT_DOUBLE_EQ(back.x, 0.5);
    EXPECT_DOUBLE_EQ(back.y, 0.25);
}

TEST(CometShift, IntervalsThatCannotBeDividedBy) {
    const CometSighting a{{0, 0}, {10, 10}, 45000.25, 7};
    struct Case {
        CometSighting b;
        bool per_minute;
        CometShiftError error;
    } cases[] = {
        {{{0, 0}, {20, 20}, 45000.25, 9}, true, CometShiftError::equal_times},
        {{{0, 0}, {20, 20}, 45000.3, 7}, false, CometShiftError::equal_numbers},
        {{{0, 0}, {20, 20}, std::nullopt, 9}, true, CometShiftError::no_times},
        {{{0, 0}, {20, 20}, 45000.3, std::nullopt}, false, CometShiftError::no_numbers},
    };
    for (const Case& c : cases) {
        const CometShift s = comet_shift(a, c.b, c.per_minute);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.x, 0.0);
        EXPECT_EQ(s.y, 0.0);
    }
}

TEST(CometShift, SeriesNumberOfAFileName) {
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"/data/m42_017.fit", 17}, {"C:\\night\\img9.FTS", 9}, {"frame0100", 100},
        {"/data/12/flat.fit", std::nullopt}, {"/a.b/c", std::nullopt},
        {"x1234567890123456789.fit", std::nullopt}};
    for (const auto& [path, number] : cases) EXPECT_EQ(series_number(path), number) << path;
}

// A rectangle is measured on its star, a point (a faint comet) is taken as set.
TEST(CometShift, MarkPositions) {
    const Image star = test::filled(64, 48, 1, [](int x, int y, int) {
        const double dx = x - 30.3, dy = y - 20.7;
        return float(100 + 5000 * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5)));
    });
    const PointF in_box = mark_position(star, Mark::rectangle(22, 12, 38, 29), 1);
    EXPECT_NEAR(in_box.x, 30.3, 0.15);
    EXPECT_NEAR(in_box.y, 20.7, 0.15);
    const PointF set = mark_position(star, Mark::point(12, 40), 1);
    EXPECT_EQ(set.x, 12.0f);
    EXPECT_EQ(set.y, 40.0f);
}

}  // namespace
}  // namespace kv
