/*
 * Checks three rules: how a work region is fitted into an image, how one is chosen from the marks
 * of a workbench slot, and how one is cut into column stripes for threads. clamped_region runs
 * over a table of input regions and expected results. SetWorkRegionTest puts a 20 x 10 image into
 * slot 3 of a workbench, then calls set_work_region with the selection, the second rectangle, and
 * negative selectors for the extra rectangles. The split_run tests count the stripes handed to a
 * worker, compare its output across thread counts, and cancel before the first stripe.
 */
#include "ops/work_region.h"

#include <gtest/gtest.h>

#include <vector>

#include "workbench/slot_ops.h"
#include "image_assert.h"

namespace kv {
namespace {

// A single pixel grows right and down to 2 x 2, or left and up when it sits on the last pixel;
// reversed corners keep the start and grow from it.
TEST(WorkRegion, ClampKeepsTwoPixelsAndNeverLeavesTheImage) {
    struct Case {
        const char* name;
        WorkRegion in;
        int w, h;
        WorkRegion out;
    };
    const Case cases[] = {
        {"inside", {2, 3, 5, 6}, 10, 10, {2, 3, 5, 6}},
        {"negative start", {-5, -1, 4, 4}, 10, 10, {0, 0, 4, 4}},
        {"one pixel grows to two", {4, 4, 4, 4}, 10, 10, {4, 4, 5, 5}},
        {"point at the last pixel", {9, 9, 9, 9}, 10, 10, {8, 8, 9, 9}},
        {"end beyond the image", {3, 3, 50, 50}, 10, 10, {3, 3, 9, 9}},
        {"reversed", {6, 6, 2, 2}, 10, 10, {6, 6, 7, 7}},
        {"two-pixel image", {0, 0, 5, 5}, 2, 2, {0, 0, 1, 1}},
        // An image one pixel wide has no second column: stay on column 0.
        {"one-pixel-wide image", {3, 1, 3, 2}, 1, 5, {0, 1, 0, 2}},
        {"one-pixel image", {-2, 7, 9, 9}, 1, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        WorkRegion r = clamped_region(c.in, c.w, c.h);
        EXPECT_EQ(r.x0, c.out.x0) << c.name;
        EXPECT_EQ(r.y0, c.out.y0) << c.name;
        EXPECT_EQ(r.x1, c.out.x1) << c.name;
        EXPECT_EQ(r.y1, c.out.y1) << c.name;
        // Each result is also checked against the image's columns, whatever the expected values
        // say.
        EXPECT_GE(r.x0, 0) << c.name;
        EXPECT_LE(r.x1, c.w - 1) << c.name;
    }
}

class SetWorkRegionTest : public ::testing::Test {
protected:
    // Slot 3 gets an image of 1s and is marked used, so set_work_region has something to clamp to.
    void SetUp() override {
        Slot& s = wb.slot(3);
        s.image = test::make_image(20, 10, 1, [](int, int, int) { return 1.0f; });
        s.used = true;
    }
    void expect(int x0, int y0, int x1, int y1, const char* what) {
        EXPECT_EQ(wb.work_region.x0, x0) << what;
        EXPECT_EQ(wb.work_region.y0, y0) << what;
        EXPECT_EQ(wb.work_region.x1, x1) << what;
        EXPECT_EQ(wb.work_region.y1, y1) << what;
    }
    ScriptedHost host;
    // host is declared before wb, so it is built first and exists when the workbench takes it.
    Workbench wb{host};
};

TEST_F(SetWorkRegionTest, EveryFormOfTheMarks) {
    Marks& m = wb.slot(3).marks;
    set_work_region(wb, 3, kSelection, false);
    expect(0, 0, 19, 9, "no mark: whole image");

    m.mark[0] = Mark::rectangle(2, 3, 8, 7);
    // This rectangle reaches column 30 in a 20-wide image and must come back clamped to 19.
    m.mark[1] = Mark::rectangle(10, 1, 30, 4);
    m.extra = {Mark::rectangle(1, 1, 2, 2), Mark::rectangle(5, 5, 6, 6)};
    set_work_region(wb, 3, kSelection, false);
    expect(2, 3, 8, 7, "selection");
    set_work_region(wb, 3, kSecondRectangle, false);
    expect(10, 1, 19, 4, "second rectangle, clamped");
    // Negative selectors pick extra rectangles, -1 the first; one past the end falls back to the
    // whole image.
    set_work_region(wb, 3, -1, false);
    expect(1, 1, 2, 2, "extra rectangle 0");
    set_work_region(wb, 3, -2, false);
    expect(5, 5, 6, 6, "extra rectangle 1");
    set_work_region(wb, 3, -3, false);
    expect(0, 0, 19, 9, "no such extra rectangle");

    // A point counts as a region only in marker mode, and then as 2 x 2, pulled left from the
    // right edge.
    m.mark[0] = Mark::point(19, 4);
    set_work_region(wb, 3, kSelection, false);
    expect(0, 0, 19, 9, "a point without marker mode");
    set_work_region(wb, 3, kSelection, true);
    expect(18, 4, 19, 5, "a point in marker mode at the right edge");
}

// Column stripes: the worker sees every column once, 70 columns wide stays in one
// piece, 71 (x1 - x0) splits, and the bytes are the same for 1, 2 and 3 threads.
TEST(SplitRun, StripesCoverTheRegionIdenticallyForAnyThreadCount) {
    // Each column gets x / 2, plus 1 if its stripe starts at the region's start; the count of
    // calls gives the number of stripes.
    auto run_with = [](int threads, const WorkRegion& r, int& parts) {
        std::vector<float> out(300, 0.0f);
        kv::Run run;
        run.threads = threads;
        std::atomic<int> count{0};
        Status s = split_run(run, r, [&](const WorkRegion& part) {
            ++count;
            for (int x = part.x0; x <= part.x1; ++x)
                out[size_t(x)] += float(x) * 0.5f + float(part.x0 == r.x0);
        });
        EXPECT_TRUE(s.ok());
        parts = count;
        return out;
    };
    int parts = 0;
    run_with(2, {5, 0, 75, 3}, parts);  // x1 - x0 = 70
    EXPECT_EQ(parts, 1);
    run_with(2, {5, 0, 76, 3}, parts);  // x1 - x0 = 71
    EXPECT_EQ(parts, 2);

    const WorkRegion wide{3, 0, 290, 9};
    int p1 = 0, p2 = 0, p3 = 0;
    auto one = run_with(1, wide, p1);
    auto two = run_with(2, wide, p2);
    auto three = run_with(3, wide, p3);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, three);
    // Column 3 is 1.5 plus the marker, while column 290 is 145 without it, so even with one thread
    // the region is cut into more than one stripe.
    EXPECT_EQ(one[2], 0.0f);  // outside
    EXPECT_EQ(one[291], 0.0f);
    EXPECT_EQ(one[3], 2.5f);  // first stripe's marker
    EXPECT_EQ(one[290], 145.0f);
}

TEST(SplitRun, AbortStopsBeforeTheNextStripe) {
    // The flag is set before the call, so no stripe may run.
    std::atomic<bool> abort{true};
    kv::Run run;
    run.threads = 2;
    run.cancel = &abort;
    int calls = 0;
    Status s = split_run(run, {0, 0, 500, 1}, [&](const WorkRegion&) { ++calls; });
    EXPECT_EQ(s.code(), Error::cancelled);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kv
