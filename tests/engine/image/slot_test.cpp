/*
 * Tests the workbench slots: a Plane after a move, finding a free slot, deriving numbered file
 * names and deep copies between slots. It also covers preparing and freeing a working copy and
 * clamping the work region to an image. The fixture owns a ScriptedHost and a Workbench built on
 * it. fill puts a 3x2 one-plane image into a slot and marks the slot used, windowed and named.
 */
#include <gtest/gtest.h>

#include "workbench/workbench.h"
#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_assert.h"

namespace kv {
namespace {

class SlotTest : public ::testing::Test {
protected:
    // The values are x plus the slot number, so images in different slots differ; numbered marks
    // the name as one that already carries a _N counter.
    void fill(int n, const std::string& name, bool numbered = false) {
        Slot& s = wb.slot(n);
        s.image = test::make_image(3, 2, 1, [n](int x, int, int) { return x + n; });
        s.used = true;
        s.has_window = true;
        s.file_name = name;
        s.image.numbered_name = numbered;
        s.header.make_minimal(3, 2, false, 0);
    }
    ScriptedHost host;
    Workbench wb{host};
};

TEST(Plane, MovedFromPlaneIsEmptyAndAllocatesAgain) {
    Plane a;
    a.resize(16);
    a.fill(3);
    // After the move a reports empty while b holds the 16 values.
    Plane b(std::move(a));
    EXPECT_EQ(b.size(), 16u);
    EXPECT_TRUE(a.empty());
    // Resizing the moved-from plane to the old length must give it values again.
    a.resize(16);
    ASSERT_NE(a.data(), nullptr);
    a.fill(1);
    Plane c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c[15], 3);
}

TEST_F(SlotTest, FindFreeSlotSkipsScratchAndReportsFull) {
    // Slot 0 is the scratch slot, so on an empty workbench the first free slot is 1.
    EXPECT_EQ(wb.slots().find_free(), 1);
    wb.slot(0).used = true;
    wb.slot(1).used = true;
    EXPECT_EQ(wb.slots().find_free(), 2);
    for (int n = 1; n <= kSlotCount; ++n) wb.slot(n).used = true;
    EXPECT_EQ(wb.slots().find_free(), -1);
    // Slots 1 to kSlotCount plus slot 0 give 49 used, so count_used includes slot 0 while
    // find_free never returns it.
    EXPECT_EQ(wb.slots().count_used(), 49);
    wb.active_slot = 1;
    EXPECT_FALSE(prepare_working_copy(wb));  // no result slot: nothing changes
    EXPECT_EQ(wb.result_slot, -1);
}

struct NameCase {
    const char* source;
    bool numbered;
    const char* expected;
};

// Each case loads a name into slot 1 and asks for the name of its copy in slot 2. An unnumbered
// name gets _2 before an extension of at most four characters. A numbered name gets its counter
// raised by one, also when the number gains a digit, as from _9 to _10.
TEST_F(SlotTest, DerivedNames) {
    const NameCase cases[] = {
        {"/data/M31.fit", false, "/data/M31_2.fit"},
        {"/data/M31_2.fit", true, "/data/M31_3.fit"},
        {"/data/M31_9.fit", true, "/data/M31_10.fit"},
        {"/data/M31_19.fit", true, "/data/M31_20.fit"},
        {"/data/M31_2.fit", false, "/data/M31_3.fit"},  // number already in a loaded name
        {"/data/M31", false, "/data/M31_2"},             // no extension stays without
        {"/data/pic.jpeg", false, "/data/pic.jpeg_2"},   // extension over 4 characters
        {"/d.x/M31", false, "/d.x/M31_2"},
    };
    for (const auto& c : cases) {
        fill(1, c.source, c.numbered);
        EXPECT_EQ(derived_name(wb, 1, 2), c.expected) << c.source;
    }
}

// Slot 2 already has a window named M31_2.fit, so the next name derived from slot 1 skips to _3.
TEST_F(SlotTest, DerivedNameSkipsNamesOfOpenWindows) {
    fill(1, "M31.fit");
    fill(2, "M31_2.fit", true);
    EXPECT_EQ(derived_name(wb, 1, 3), "M31_3.fit");
}

TEST_F(SlotTest, CopySlotIsDeepAndComplete) {
    fill(1, "M31.fit");
    // These fields are set beyond what fill writes, to show that copy_slot takes the whole slot
    // and not only the pixels.
    wb.slot(1).image.dark_rms = 2.5;
    wb.slot(1).view.black = 7;
    wb.slot(1).header.append_history("Gauss");
    ASSERT_TRUE(copy_slot(wb, 1, 4));
    Slot& d = wb.slot(4);
    EXPECT_TRUE(d.used);
    EXPECT_TRUE(d.image.numbered_name);
    EXPECT_EQ(d.file_name, "M31_2.fit");
    EXPECT_EQ(d.image.dark_rms, 2.5);
    EXPECT_EQ(d.view.black, 7);
    EXPECT_EQ(d.header.header_lines(), wb.slot(1).header.header_lines());
    EXPECT_IMAGE_IDENTICAL(d.image, wb.slot(1).image);
    // Writing into the copy's plane must leave the source plane unchanged, so the two do not share
    // pixel storage.
    d.image.plane(1)[0] = 99;
    EXPECT_NE(wb.slot(1).image.plane(1)[0], 99);
    // A target slot number of -1 makes copy_slot fail.
    EXPECT_FALSE(copy_slot(wb, 1, 0 - 1));
}

TEST_F(SlotTest, PrepareWorkingCopyAndFree) {
    fill(1, "a.fit");
    wb.active_slot = 1;
    // From active slot 1, prepare_working_copy records slot 1 as source and takes the first free
    // slot, 2, as result.
    ASSERT_TRUE(prepare_working_copy(wb));
    EXPECT_EQ(wb.source_slot, 1);
    EXPECT_EQ(wb.result_slot, 2);
    // Freeing the result slot also releases its planes and resets result_slot to -1.
    free_slot(wb, 2);
    EXPECT_FALSE(wb.slot(2).used);
    EXPECT_TRUE(wb.slot(2).image.plane(1).empty());
    EXPECT_EQ(wb.result_slot, -1);
}

TEST_F(SlotTest, ClampWorkRegion) {
    fill(1, "a.fit");  // 3 x 2
    // The image allows columns 0 to 2 and rows 0 to 1; a region reaching beyond them on every side
    // is cut to these.
    wb.work_region = {-5, -5, 100, 100};
    clamp_work_region(wb, 1);
    EXPECT_EQ(wb.work_region.x0, 0);
    EXPECT_EQ(wb.work_region.x1, 2);
    EXPECT_EQ(wb.work_region.y1, 1);
    // Corners past the image and in reverse order still end inside it: the same call is checked
    // fully at the end, giving 1 to 2 across and 0 to 1 down.
    wb.work_region = {9, 9, 0, 0};
    clamp_work_region(wb, 1);
    EXPECT_EQ(wb.work_region.x0, 1);
    Slot& thin = wb.slot(2);
    thin.image = test::make_image(1, 5, 1, [](int, int, int) { return 0; });
    thin.used = true;
    // A one-pixel-wide image allows only column 0, so both horizontal ends become 0.
    wb.work_region = {0, 0, 0, 4};
    clamp_work_region(wb, 2);
    EXPECT_EQ(wb.work_region.x0, 0);  // never a negative start
    EXPECT_EQ(wb.work_region.x1, 0);
    wb.work_region = {9, 9, 0, 0};
    clamp_work_region(wb, 1);
    EXPECT_EQ(wb.work_region.x0, 1);
    EXPECT_EQ(wb.work_region.x1, 2);
    EXPECT_EQ(wb.work_region.y0, 0);
    EXPECT_EQ(wb.work_region.y1, 1);
}

}  // namespace
}  // namespace kv
