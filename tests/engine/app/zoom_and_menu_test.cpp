/*
 * Tests window layout and menu helpers. It covers the zoom chosen for a new or an open image
 * window from the global zoom setting and menu_state's enabling of command groups from the
 * workbench and MenuInputs. It also covers memory_readout's text for the images held and
 * follow_main_window's moving of tool windows when the main window moves or resizes. The zoom
 * cases run as a named parameter table, and the menu tests fill slots through a helper that marks
 * each one used with a window.
 */
#include <gtest/gtest.h>

#include "app/follow_main_window.h"
#include "app/menu_state.h"
#include "view/window_zoom.h"
#include "image_assert.h"

namespace kv {
namespace {

// Each row holds the global choice, the image size, the room available and the zoom percent
// expected.
struct ZoomCase {
    const char* name;
    GlobalZoom global;
    int width, height, available_width, available_height;
    int expected;
};

class NewWindowZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(NewWindowZoom, FollowsTheGlobalChoice) {
    const ZoomCase& c = GetParam();
    EXPECT_EQ(
        zoom_for_new_window(c.global, c.width, c.height, c.available_width, c.available_height),
        c.expected);
}

// Under automatic, the zoom drops to a lower step when the image does not fit. 801 wide in 800
// gives 70, 2000 high in 600 (30 percent) gives 25, and a huge image or no room at all gives 17.
// Fixed choices ignore the room but are lowered for large images. 400 stays at 4000x2500, falls to
// 200 at 5000x3000 and to 100 at 9000 wide. 200 holds at 8000x5000 but not at a height of 5001.
// 50, 25 and 100 are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, NewWindowZoom,
    ::testing::Values(
        ZoomCase{"auto_fits_at_100", GlobalZoom::automatic, 800, 600, 800, 600, 100},
        ZoomCase{"auto_one_pixel_too_wide", GlobalZoom::automatic, 801, 600, 800, 600, 70},
        ZoomCase{"auto_height_decides", GlobalZoom::automatic, 100, 2000, 800, 600, 25},
        ZoomCase{"auto_huge_gives_17", GlobalZoom::automatic, 10000, 8000, 600, 400, 17},
        ZoomCase{"auto_no_room_gives_17", GlobalZoom::automatic, 10, 10, -5, 0, 17},
        ZoomCase{"fixed_400_small", GlobalZoom::z400, 4000, 2500, 10, 10, 400},
        ZoomCase{"fixed_400_medium", GlobalZoom::z400, 5000, 3000, 10, 10, 200},
        ZoomCase{"fixed_400_wide", GlobalZoom::z400, 9000, 3000, 10, 10, 100},
        ZoomCase{"fixed_200_limit", GlobalZoom::z200, 8000, 5000, 10, 10, 200},
        ZoomCase{"fixed_200_tall", GlobalZoom::z200, 100, 5001, 10, 10, 100},
        ZoomCase{"fixed_50", GlobalZoom::z50, 100000, 100, 10, 10, 50},
        ZoomCase{"fixed_25", GlobalZoom::z25, 1, 1, 10, 10, 25},
        ZoomCase{"fixed_100", GlobalZoom::z100, 9000, 9000, 10, 10, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalZoom, OpenWindowsKeepTheirZoomUnderAutomaticAndStoredValuesMap) {
    // Under automatic an open window keeps its current 35.
    EXPECT_EQ(zoom_for_open_window(GlobalZoom::automatic, 5000, 3000, 35), 35);
    // A fixed choice is recomputed from the image size even for an open window, giving the same
    // values as for a new one.
    EXPECT_EQ(zoom_for_open_window(GlobalZoom::z400, 5000, 3000, 35), 200);
    EXPECT_EQ(zoom_for_open_window(GlobalZoom::z400, 9000, 3000, 35), 100);
    // Stored value 5 maps to z400, while 9 and 0 fall back to automatic.
    EXPECT_EQ(global_zoom_from_setting(5), GlobalZoom::z400);
    EXPECT_EQ(global_zoom_from_setting(9), GlobalZoom::automatic);
    EXPECT_EQ(global_zoom_from_setting(0), GlobalZoom::automatic);
}

class MenuStateTest : public ::testing::Test {
protected:
    // Fills slot n with a w x h image of ones and marks it used with a window; colour images get
    // three planes.
    void use(int n, int w, int h, bool colour) {
        Slot& s = wb.slot(n);
        s.image = test::make_image(w, h, colour ? 3 : 1, [](int, int, int) { return 1.0f; });
        s.image.is_colour = colour;
        s.image.plane_count = colour ? 3 : 1;
        s.used = true;
        s.has_window = true;
    }
    ScriptedHost host;
    Workbench wb{host};
};

TEST_F(MenuStateTest, GroupsFollowWindowCountColourSelectionAndDialogs) {
    MenuInputs in;
    MenuState s = menu_state(wb, in);
    EXPECT_FALSE(s.one_image || s.two_images || s.three_images || s.colour_image || s.mono_image ||
                 s.selection);
    // With nothing open the image groups are off, but the batch is still enabled.
    EXPECT_TRUE(s.batch);

    use(1, 4, 3, false);
    wb.active_slot = 1;
    in.window_count = 1;
    s = menu_state(wb, in);
    EXPECT_TRUE(s.one_image);
    EXPECT_TRUE(s.mono_image);
    EXPECT_FALSE(s.colour_image);
    EXPECT_FALSE(s.two_images);
    EXPECT_FALSE(s.selection);
    in.active_has_selection = true;
    // The selection group follows only active_has_selection.
    EXPECT_TRUE(menu_state(wb, in).selection);

    use(2, 4, 3, true);
    wb.active_slot = 2;
    in.window_count = 2;
    s = menu_state(wb, in);
    // Colour or mono is taken from the active slot, which is now slot 2.
    EXPECT_TRUE(s.colour_image);
    EXPECT_FALSE(s.mono_image);
    // Two windows enable the two-image group, and a third window enables three_images.
    EXPECT_TRUE(s.two_images);
    EXPECT_FALSE(s.three_images);
    in.window_count = 3;
    EXPECT_TRUE(menu_state(wb, in).three_images);

    // A filter dialog that holds the slots blocks single-image commands and the batch.
    in.filter_holds_slots = true;
    s = menu_state(wb, in);
    // A filter dialog holding the slots blocks single-image commands and the batch.
    EXPECT_FALSE(s.one_image || s.colour_image || s.selection || s.batch);
    in.filter_holds_slots = false;
    in.batch_running = true;
    // A running batch disables starting another.
    EXPECT_FALSE(menu_state(wb, in).batch);
}

TEST_F(MenuStateTest, MemoryReadoutCountsPlanesAndDisplayBitmap) {
    // An empty workbench reports zero with the plural word.
    EXPECT_EQ(memory_readout(wb), "Mem:  0 kByte, 0 Bilder");
    use(1, 256, 256, false);  // 256 KiB planes + 64 KiB bitmap at zoom 100
    // 65536 pixels at 4 bytes for the plane and 1 byte for the bitmap give 256 + 64 = 320 kByte; a
    // single image uses the singular word.
    EXPECT_EQ(memory_readout(wb), "Mem:  320 kByte, 1 Bild");
    wb.slot(1).view.zoom_percent = 50;  // bitmap a quarter: 16 KiB
    // 256 + 16 = 272 kByte.
    EXPECT_EQ(memory_readout(wb), "Mem:  272 kByte, 1 Bild");
    wb.slot(1).view.zoom_percent = 400;  // never more than at 1:1
    EXPECT_EQ(memory_readout(wb), "Mem:  320 kByte, 1 Bild");
    use(2, 512, 512, true);  // 3 MiB planes + 768 KiB bitmap
    // 320 + 3072 + 768 = 4160 kByte, which is shown in MByte as 4160 / 1024 = 4.06, rounded to
    // 4.1.
    EXPECT_EQ(memory_readout(wb), "Mem:  4.1 MByte, 2 Bilder");
}

TEST(FollowMainWindow, ToolWindowsKeepTheirDistanceToTheNearEdge) {
    const WindowBounds main{100, 100, 800, 600};
    // Near the right and top edges: 10 from the right, 74 below the top.
    const WindowBounds header{100 + 800 - 300 - 10, 174, 300, 200};
    // Near the left and bottom edges.
    const WindowBounds histogram{120, 100 + 600 - 25 - 115, 345, 115};

    const WindowBounds moved{150, 80, 800, 600};
    WindowBounds h = follow_main_window(main, moved, header);
    // A move by (+50, -20) without resizing shifts the tool window by the same amount.
    EXPECT_EQ(h.left, header.left + 50);
    EXPECT_EQ(h.top, header.top - 20);
    // The tool window keeps its size.
    EXPECT_EQ(h.width, 300);

    const WindowBounds wider{100, 100, 1000, 700};
    h = follow_main_window(main, wider, header);
    // The main window grew 200 wider and 100 taller. The header window sits near the right and top
    // edges, so it moves 200 right and stays at the same top.
    EXPECT_EQ(h.left, header.left + 200);  // still 10 from the right edge
    EXPECT_EQ(h.top, header.top);          // still 74 below the top
    const WindowBounds g = follow_main_window(main, wider, histogram);
    // The histogram sits near the left and bottom edges, so it keeps its left edge and moves 100
    // down.
    EXPECT_EQ(g.left, histogram.left);      // left edge kept
    EXPECT_EQ(g.top, histogram.top + 100);  // still 25 above the bottom
}

}  // namespace
}  // namespace kv
