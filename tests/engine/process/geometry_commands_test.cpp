// Geometry commands on a workbench: working copies, size cards, HISTORY cards, names,
// refusals that leave every slot as it was; and the registered operations as a script
// runs them.

#include "process/geometry/geometry_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "ops/frame.h"
#include "ops/registry.h"

namespace kv {
namespace {

class GeometryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Slot& s = wb.slot(1);
        s.image = test::make_image(30, 20, 1, [](int x, int y, int) {
            return 100 + 3 * x + 5 * y + 20 * std::sin(x * 0.5);
        });
        s.used = true;
        s.has_window = true;
        s.file_name = "/data/night/M31.fit";
        s.header.make_minimal(30, 20, false, 0);
        recompute_statistics(s.image);
        wb.active_slot = 1;
        set_whole_image_region(wb, 1);
    }
    std::vector<std::string> history(int slot) const {
        std::vector<std::string> h;
        for (const std::string& line : wb.slot(slot).header.header_lines())
            if (line.rfind("HISTORY", 0) == 0)
                h.push_back(line.substr(8, line.find_last_not_of(' ') - 7));
        return h;
    }
    std::string size_card(int slot, const char* key) const {
        return wb.slot(slot).header.card_value(key, true);
    }
    ScriptedHost host;
    Workbench wb{host};
};

TEST_F(GeometryCommands, RotateMakesAWorkingCopyWithSizeAndHistory) {
    const Image before = wb.slot(1).image;
    Result<int> r = rotate_command(wb, 90, RotateFraming::full);
    ASSERT_TRUE(r.ok()) << r.status().detail();
    ASSERT_EQ(*r, 2);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, before);  // the source stays
    EXPECT_EQ(wb.slot(2).image.width, 20);
    EXPECT_EQ(wb.slot(2).image.height, 30);
    EXPECT_EQ(size_card(2, "NAXIS1"), "20");
    EXPECT_EQ(size_card(2, "NAXIS2"), "30");
    EXPECT_EQ(history(2), std::vector<std::string>{"Bild rotieren"});
    EXPECT_EQ(rotate_command(wb, 0, RotateFraming::full).value(), -1);  // nothing to do
    EXPECT_FALSE(wb.slot(3).used);
}

TEST_F(GeometryCommands, ToolbarTurnsWorkInPlaceWithoutHistory) {
    ASSERT_TRUE(quarter_turn_command(wb).ok());
    ASSERT_TRUE(mirror_command(wb).ok());
    ASSERT_TRUE(flip_command(wb).ok());
    EXPECT_FALSE(wb.slot(2).used);
    EXPECT_EQ(wb.slot(1).image.width, 20);
    EXPECT_EQ(size_card(1, "NAXIS1"), "20");
    EXPECT_EQ(size_card(1, "NAXIS2"), "30");
    EXPECT_TRUE(history(1).empty());
}

TEST_F(GeometryCommands, ResizeBorderAndShiftWriteTheirCards) {
    Result<int> r = resize_command(wb, {0.5, 0.5, Interpolation::bicubic, true});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(size_card(*r, "NAXIS1"), "15");
    EXPECT_EQ(history(*r), std::vector<std::string>{"Bildgroesse geaendert antimoire"});
    Result<int> b = border_command(wb, {1, 2, 3, 4, 0});
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(size_card(*b, "NAXIS1"), "37");
    EXPECT_EQ(size_card(*b, "NAXIS2"), "23");
    EXPECT_EQ(history(*b), std::vector<std::string>{"Rand erweitert"});
    Result<int> s = shift_command(wb, 1, 0);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(history(*s).empty());
    EXPECT_FALSE(is_defined(wb.slot(*s).image.plane(1)[0]));
}

TEST_F(GeometryCommands, RefusalsLeaveEverySlotAsItWas) {
    // Lines of mixed orientation: the message, no new slot.
    Result<int> p = perspective_command(wb, {1, 0, 2, 19}, {0, 5, 29, 6});
    EXPECT_FALSE(p.ok());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("Die Ausrichtung der Linien"), std::string::npos);
    // A bad factor frees the working copy again.
    EXPECT_FALSE(resize_command(wb, {0, 1, Interpolation::bicubic, true}).ok());
    EXPECT_FALSE(wb.slot(2).used);
    // Every slot in use: nothing happens.
    for (int n = 2; n <= kSlotCount; ++n) copy_slot(wb, 1, n);
    const Image before = wb.slot(1).image;
    EXPECT_EQ(rotate_command(wb, 10, RotateFraming::cut).status().code(), Error::no_free_slot);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, before);
}

TEST_F(GeometryCommands, SplittingIntoFieldsNamesTheTwoCopies) {
    Result<std::array<int, 2>> r = split_fields_command(wb, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(wb.slot((*r)[0]).file_name, "/data/night/Halbbild1_M31.fit");
    EXPECT_EQ(wb.slot((*r)[1]).file_name, "/data/night/Halbbild2_M31.fit");
    EXPECT_EQ(wb.slot((*r)[1]).image.height, 10);
    EXPECT_EQ(size_card((*r)[1], "NAXIS2"), "10");
    EXPECT_EQ(wb.slot((*r)[1]).image.plane(1)[0], wb.slot(1).image.plane(1)[30]);  // row 1
    EXPECT_EQ(wb.active_slot, 1);
}

// The registered operations as `kelvarin-cli apply` runs them: the frame writes the size
// cards of a kernel that changed the size.
TEST_F(GeometryCommands, RegisteredOperationsRunAsAScriptDoes) {
    struct Case {
        const char* name;
        std::array<double, kMaxOpValues> p;
        int width, height;
    } cases[] = {
        {"quarter-turn", {0, 0, 0}, 20, 30},   {"resize", {2, 0.5, 0}, 60, 10},
        {"resize-pixels", {45, 0, 1}, 45, 30}, {"add-border", {2, 1, -5}, 34, 22},
        {"rotate", {90, 1, 0}, 20, 30},        {"fields-half-height", {2, 0, 0}, 30, 10},
    };
    for (const Case& c : cases) {
        SetUp();
        const OperationDescriptor* op = find_operation(c.name);
        ASSERT_NE(op, nullptr) << c.name;
        OpValues v = initial_values(*op, wb.settings);
        v.p = c.p;
        Result<int> r = run_operation(wb, 1, *op, v);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().detail();
        EXPECT_EQ(wb.slot(*r).image.width, c.width) << c.name;
        EXPECT_EQ(wb.slot(*r).image.height, c.height) << c.name;
        EXPECT_EQ(size_card(*r, "NAXIS1"), std::to_string(c.width)) << c.name;
        EXPECT_EQ(size_card(*r, "NAXIS2"), std::to_string(c.height)) << c.name;
    }
    EXPECT_NE(find_operation("field-align")->kernel, nullptr);  // filter mode 13
}

}  // namespace
}  // namespace kv
