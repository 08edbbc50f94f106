// Geometry commands on a workbench: working copies, size cards, HISTORY cards, names,
// refusals that leave every slot as it was; and the registered operations as a script
// runs them.

#include "process/geometry/geometry_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "ops/frame.h"
#include "ops/registry.h"

namespace kv {
namespace {

// The fixture gives slot 1 a 30×20 one-plane image with a full path as file name and the whole
// image as work region; the helpers read HISTORY texts and size cards of any slot.
class GeometryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Slot& s = wb.slot(1);
        s.image = test::make_image(30, 20, 1, [](int x, int y, int) {
            return 100 + 3 * x + 5 * y + 20 * std::sin(x * 0.5);
        });
        s.used = true;
        s.has_window = true;
        // A full path, so the name checks show that copies keep the directory and change only the
        // file name.
        s.file_name = "/data/night/M31.fit";
        s.header.make_minimal(30, 20, false, 0);
        recompute_statistics(s.image);
        wb.active_slot = 1;
        set_whole_image_region(wb, 1);
    }
    // For each HISTORY card, drops "HISTORY " and the trailing blanks; for "HISTORY Rand erweitert
    // " the last non-blank index is 21, and 21 - 7 = 14 characters from index 8 give "Rand
    // erweitert".
    std::vector<std::string> history(int slot) const {
        std::vector<std::string> h;
        for (const std::string& line : wb.slot(slot).header.header_lines())
            if (line.rfind("HISTORY", 0) == 0)
                h.push_back(line.substr(8, line.find_last_not_of(' ') - 7));
        return h;
    }
    std::string size_card(int slot, const char* key) const {
        // Sizes are compared as card text, such as "20".
        return wb.slot(slot).header.card_value(key, true);
    }
    ScriptedHost host;
    Workbench wb{host};
};

TEST_F(GeometryCommands, RotateMakesAWorkingCopyWithSizeAndHistory) {
    const Image before = wb.slot(1).image;
    // A 90° full-frame turn of the 30×20 image yields 20×30 in the first free slot, 2.
    Result<int> r = rotate_command(wb, 90, RotateFraming::full);
    ASSERT_TRUE(r.ok()) << r.status().detail();
    ASSERT_EQ(*r, 2);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, before);  // the source stays
    EXPECT_EQ(wb.slot(2).image.width, 20);
    EXPECT_EQ(wb.slot(2).image.height, 30);
    EXPECT_EQ(size_card(2, "NAXIS1"), "20");
    EXPECT_EQ(size_card(2, "NAXIS2"), "30");
    EXPECT_EQ(history(2), std::vector<std::string>{"Bild rotieren"});
    // An angle of 0 returns -1 and takes no slot, as slot 3 stays unused.
    EXPECT_EQ(rotate_command(wb, 0, RotateFraming::full).value(), -1);  // nothing to do
    EXPECT_FALSE(wb.slot(3).used);
}

TEST_F(GeometryCommands, ToolbarTurnsWorkInPlaceWithoutHistory) {
    // Toolbar commands change slot 1 itself: the quarter turn makes 30×20 into 20×30, mirror and
    // flip keep that size, and no copy or HISTORY card is made.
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
    // Halving gives 30 → 15, and the anti-moire flag shows up as the word "antimoire" in the
    // HISTORY text.
    Result<int> r = resize_command(wb, {0.5, 0.5, Interpolation::bicubic, true});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(size_card(*r, "NAXIS1"), "15");
    EXPECT_EQ(history(*r), std::vector<std::string>{"Bildgroesse geaendert antimoire"});
    // A border of 1, 2, 3, 4 gives 30 + 3 + 4 = 37 by 20 + 1 + 2 = 23, matching the order top,
    // bottom, left, right.
    Result<int> b = border_command(wb, {1, 2, 3, 4, 0});
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(size_card(*b, "NAXIS1"), "37");
    EXPECT_EQ(size_card(*b, "NAXIS2"), "23");
    EXPECT_EQ(history(*b), std::vector<std::string>{"Rand erweitert"});
    Result<int> s = shift_command(wb, 1, 0);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(history(*s).empty());
    // A shift right by one leaves column 0 with no source pixel, so it is transparent, and no
    // HISTORY card is written.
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
    // Even a cut rotation needs a free slot; it fails with no_free_slot and slot 1 is unchanged.
    EXPECT_EQ(rotate_command(wb, 10, RotateFraming::cut).status().code(), Error::no_free_slot);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, before);
}

TEST_F(GeometryCommands, SplittingIntoFieldsNamesTheTwoCopies) {
    // Each field copy gets the Halbbild1_ or Halbbild2_ prefix in the source's directory and half
    // the height, 10 rows.
    Result<std::array<int, 2>> r = split_fields_command(wb, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(wb.slot((*r)[0]).file_name, "/data/night/Halbbild1_M31.fit");
    EXPECT_EQ(wb.slot((*r)[1]).file_name, "/data/night/Halbbild2_M31.fit");
    EXPECT_EQ(wb.slot((*r)[1]).image.height, 10);
    EXPECT_EQ(size_card((*r)[1], "NAXIS2"), "10");
    // Source index 30 is the start of row 1 in a 30-wide image, so the second copy begins with the
    // source's second row.
    EXPECT_EQ(wb.slot((*r)[1]).image.plane(1)[0], wb.slot(1).image.plane(1)[30]);  // row 1
    // Splitting leaves the source slot active.
    EXPECT_EQ(wb.active_slot, 1);
}

// "Rand hinzufügen" as the menu and `kelvarin-cli apply` run it: five prompts in the
// order Oben, Unten, Links, Rechts, Pixelwert, then the border, compared with a border
// drawn pixel by pixel.
TEST_F(GeometryCommands, AddBorderAsksFourWidthsAndTheValue) {
    struct Case {
        const char* name;
        int top, bottom, left, right;
        const char* value;
        float expected_value;
    } cases[] = {
        {"top only", 1, 0, 0, 0, "5", 5},          {"bottom only", 0, 2, 0, 0, "-1", -1},
        {"left only", 0, 0, 3, 0, "0", 0},         {"right only", 0, 0, 0, 4, "7.5", 7.5f},
        {"all different", 1, 2, 3, 4, "-7,5", -7.5f}, {"widest", 0, 14999, 0, 0, "1e6", 1e6f},
    };
    const OperationDescriptor* op = find_operation("add-border");
    ASSERT_NE(op, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case to restore slot 1 and the region, and remembered values
        // are cleared so nothing kept from the previous case reaches this one.
        SetUp();
        wb.remembered_values.clear();
        const Image src = wb.slot(1).image;
        host.questions.clear();
        // Answers in prompt order; "-7,5" checks the comma separator, and bottom 14999 gives a
        // 15019-row result.
        host.values = {std::to_string(c.top), std::to_string(c.bottom), std::to_string(c.left),
                       std::to_string(c.right), std::string(c.value)};
        OpValues v = initial_values(*op, wb.settings);
        ASSERT_TRUE(ask_in_place_values(wb, *op, v));
        EXPECT_EQ(host.questions,
                  (std::vector<std::string>{"Rand hinzufügen: Oben:", "Rand hinzufügen: Unten:",
                                            "Rand hinzufügen: Links:", "Rand hinzufügen: Rechts:",
                                            "Rand hinzufügen: Pixelwert:"}));
        Result<int> r = run_operation(wb, 1, *op, v);
        ASSERT_TRUE(r.ok()) << r.status().detail();
        const Image& out = wb.slot(*r).image;
        const int w = src.width + c.left + c.right, h = src.height + c.top + c.bottom;
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Output (x, y) shows source (x - left, y - top) when that lies inside; for
                // example, with left 3 and top 1, output (3, 1) shows source (0, 0).
                const int sx = x - c.left, sy = y - c.top;
                const bool old = sx >= 0 && sx < src.width && sy >= 0 && sy < src.height;
                const float want =
                    old ? src.plane(1)[size_t(sy) * size_t(src.width) + size_t(sx)]
                        : c.expected_value;
                ASSERT_EQ(out.plane(1)[size_t(y) * size_t(w) + size_t(x)], want)
                    << "(" << x << ", " << y << ")";
            }
        EXPECT_EQ(size_card(*r, "NAXIS1"), std::to_string(w));
        EXPECT_EQ(size_card(*r, "NAXIS2"), std::to_string(h));
        EXPECT_EQ(history(*r).back(), "Rand erweitert");
    }
}

// Widths that are not whole numbers from 0 to 14999, widths that add up to 0 and a value
// that is no number are refused: an error, the image and its header as they were.
TEST_F(GeometryCommands, AddBorderRefusesBadValuesAndChangesNothing) {
    const OperationDescriptor* op = find_operation("add-border");
    ASSERT_NE(op, nullptr);
    // Each row is top, bottom, left, right and value: all widths 0, a negative width, 15000, 1.5,
    // 1e300, a NaN value, 1e39 (beyond the float range) and a NaN width.
    const std::array<double, kMaxOpValues> bad[] = {
        {0, 0, 0, 0, 1},     {-1, 0, 1, 0, 0}, {0, 15000, 0, 0, 0}, {0, 0, 1.5, 0, 0},
        {0, 0, 0, 1e300, 0}, {1, 0, 0, 0, NAN}, {1, 0, 0, 0, 1e39},  {NAN, 1, 1, 1, 0},
    };
    const Image before = wb.slot(1).image;
    const std::vector<std::string> header = wb.slot(1).header.header_lines();
    for (const auto& p : bad) {
        OpValues v = initial_values(*op, wb.settings);
        // Parameters are set directly, as a script passes them, with no prompts.
        v.p = p;
        Result<int> r = run_operation(wb, 1, *op, v);
        ASSERT_FALSE(r.ok()) << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " " << p[4];
        EXPECT_EQ(r.status().code(), Error::bad_parameter);
        EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, before);
        EXPECT_EQ(wb.slot(1).header.header_lines(), header);
    }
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
        {"resize-pixels", {45, 0, 1}, 45, 30}, {"add-border", {1, 0, 3, 1, -5}, 34, 21},
        {"rotate", {90, 1, 0}, 20, 30},        {"fields-half-height", {2, 0, 0}, 30, 10},
    };
    // The sizes follow from the parameters: resize {2, 0.5} makes 30×20 into 60×10, add-border {1,
    // 0, 3, 1} gives 34×21, and quarter-turn and rotate 90 both give 20×30.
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
    // Only the presence of a kernel is checked for field-align; no size is compared.
    EXPECT_NE(find_operation("field-align")->kernel, nullptr);  // filter mode 13
}

}  // namespace
}  // namespace kv
