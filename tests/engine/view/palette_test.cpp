/*
 * Checks chosen entries of each colour palette against colours worked out by hand. The
 * parameterised test looks up one entry of one mode through colour(), which also requires the top
 * byte of the packed entry to be fully set. It then compares the split red, green and blue with
 * the case's expected triple. Modes 1 to 7 are covered at their edges, and an unknown mode 9 is
 * expected to give the grey ramp.
 */
#include "view/palette.h"

#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "view_fixture.h"

namespace kv {
namespace {

using test::Rgb;

struct PaletteCase {
    const char* name;
    int mode, entry;
    Rgb expected;
};

// Indexes the mode's palette with entry cast to size_t, so cases must stay within 0..255, as all
// of them do.
Rgb colour(int mode, int entry) {
    uint32_t c = palette(mode)[static_cast<size_t>(entry)];
    // Every checked entry must carry 0xff in its top byte, not just the right colour.
    EXPECT_EQ(c >> 24, 0xffu);
    return {red_of(c), green_of(c), blue_of(c)};
}

class PaletteEntries : public ::testing::TestWithParam<PaletteCase> {};

// Expected colours worked out from the palette formulas by hand (cos/sin at the edges).
TEST_P(PaletteEntries, MatchFormulas) {
    const PaletteCase& c = GetParam();
    EXPECT_EQ(colour(c.mode, c.entry), c.expected);
}

// Each case's name becomes its test name, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Edges, PaletteEntries,
    ::testing::Values(
        PaletteCase{"grey_0", 1, 0, {0, 0, 0}}, PaletteCase{"grey_200", 1, 200, {200, 200, 200}},
        PaletteCase{"isophotes_255", 2, 255, {255, 255, 255}},
        PaletteCase{"red_77", 4, 77, {77, 0, 0}}, PaletteCase{"green_255", 5, 255, {0, 255, 0}},
        PaletteCase{"blue_9", 6, 9, {0, 0, 9}},
        // gradient: entry 255 - i, red only up to i = 128, blue from 128 on
        PaletteCase{"gradient_0", 3, 0, {0, 5, 227}},
        PaletteCase{"gradient_100", 3, 100, {0, 239, 7}},
        PaletteCase{"gradient_127", 3, 127, {130, 253, 3}},
        PaletteCase{"gradient_128", 3, 128, {133, 253, 0}},
        PaletteCase{"gradient_255", 3, 255, {196, 0, 0}},
        PaletteCase{"four_0", 7, 0, {20, 118, 254}}, PaletteCase{"four_64", 7, 64, {196, 0, 127}},
        PaletteCase{"four_128", 7, 128, {234, 136, 0}},
        PaletteCase{"four_255", 7, 255, {18, 121, 254}},
        PaletteCase{"unknown_mode_is_grey", 9, 31, {31, 31, 31}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv
