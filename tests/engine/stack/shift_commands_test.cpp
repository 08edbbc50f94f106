// Shift measurement between slots as the menu runs it, and the test command on
// synthetic stars.

#include "stack/shift_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "image/statistics.h"
#include "ops/frame.h"
#include "ops/registry.h"

namespace kv {
namespace {

Image stars_at(double dx, double dy) {
    Image im;
    im.width = 160;
    im.height = 100;
    im.allocate(1);
    float* p = im.plane(1).data();
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            double v = 200 + 3 * std::sin(0.7 * x + 1.3 * y);  // a little texture for the noise
            for (auto [sx, sy] : {std::pair{40.2, 30.7}, {120.6, 70.3}}) {
                const double ex = x - sx - dx, ey = y - sy - dy;
                v += 9000 * std::exp(-(ex * ex + ey * ey) / (2 * 1.6 * 1.6));
            }
            p[size_t(y) * size_t(im.width) + size_t(x)] = float(v);
        }
    recompute_statistics(im);
    return im;
}

struct Bench {
    ScriptedHost host;
    Workbench wb{host};
    void put(int slot, Image image) {
        Slot& s = wb.slot(slot);
        s.header.make_minimal(image.width, image.height, false, 0);
        s.image = std::move(image);
        s.used = true;
    }
};

TEST(ShiftCommands, MeasureTwoSlotsByTheirMarks) {
    Bench b;
    b.put(1, stars_at(0, 0));
    b.put(2, stars_at(2.4, -1.7));
    b.wb.active_slot = 1;
    b.wb.slot(1).marks.add(Mark::rectangle(30, 20, 50, 40));

    // With exactly two images the menu asks nothing and tells the shift.
    const OperationDescriptor* op = find_operation("shift-measure");
    ASSERT_NE(op, nullptr);
    OpValues v = initial_values(*op, b.wb.settings);
    ASSERT_TRUE(ask_in_place_values(b.wb, *op, v));
    auto r = run_operation(b.wb, 1, *op, v);
    ASSERT_TRUE(r.ok()) << r.status().detail();
    ASSERT_EQ(b.host.messages.size(), 1u);
    EXPECT_NE(b.host.messages[0].find("Verschiebung X: 2.4"), std::string::npos)
        << b.host.messages[0];
    EXPECT_NE(b.host.messages[0].find("Y: -1.7"), std::string::npos) << b.host.messages[0];
    // The star's width set the peak radius for the next measurement.
    EXPECT_GE(b.wb.peak_radius[0], 1);
    EXPECT_LE(b.wb.peak_radius[0], 5);

    // Two marks: a similarity; cross-correlation finds the same shift.
    b.wb.slot(1).marks.add(Mark::rectangle(110, 60, 130, 80));
    b.wb.shift_method = ShiftMethod::cross_correlation;
    auto s = measure_slot_shift(b.wb, 1, 2);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->transform.count, 2);
    EXPECT_NEAR(s->transform.ox + s->transform.c * 40 - s->transform.sn * 30, 42.4, 0.3);
    EXPECT_NEAR(s->transform.oy + s->transform.sn * 40 + s->transform.c * 30, 28.3, 0.3);

    // No marks: the user is told to mark, nothing else happens.
    b.wb.slot(1).marks.clear();
    s = measure_slot_shift(b.wb, 1, 2);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->pair.count, 0);
    EXPECT_NE(shift_text(b.wb, *s).find("Markieren"), std::string::npos);
    EXPECT_FALSE(measure_slot_shift(b.wb, 1, 7).ok());
}

TEST(ShiftCommands, TestCommandNamesItsSlotByTheError) {
    Bench b;
    const OperationDescriptor* op = find_operation("shift-test");
    ASSERT_NE(op, nullptr);
    // Radius 2, noise 0.2, offset 0, no mosaic: answers as the prompts ask them.
    b.host.values = {"2", "0.2", "0", "Nein"};
    OpValues v = initial_values(*op, b.wb.settings);
    ASSERT_TRUE(ask_in_place_values(b.wb, *op, v));
    auto r = run_operation(b.wb, 0, *op, v);
    ASSERT_TRUE(r.ok()) << r.status().detail();
    const Slot& s = b.wb.slot(*r);
    EXPECT_EQ(s.image.width, 200);
    EXPECT_EQ(s.image.height, 120);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s.file_name, m, std::regex(R"(V-test-Vari_(\d+\.\d{3})\.png)")))
        << s.file_name;
    // 42 stars at SNR ~ 500: the summed squared error stays far below a pixel.
    EXPECT_LT(std::stod(m[1]), 0.1) << s.file_name;

    // The values are offered again; a bad one is refused before a slot is taken.
    auto bad = shift_finding_test(b.wb, 0, 1, 0, false);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(b.wb.slots().count_used(), 1);
}

}  // namespace
}  // namespace kv
