// What the processor offers, what the menu switches allow of it, and the processor line
// of the status bar.

#include "core/cpu_features.h"

#include <gtest/gtest.h>

#include "core/run.h"

namespace kv {
namespace {

TEST(CpuFeatures, SwitchesFollowTheMenuAndTheProcessorCount) {
    CpuFeatures cpu;
    cpu.mmx = cpu.sse = cpu.sse2 = true;
    cpu.processors = 1;
    cpu.apply_switches(true, true);
    EXPECT_TRUE(cpu.allow_sse2);
    EXPECT_FALSE(cpu.multicore);  // one processor: never split
    EXPECT_FALSE(cpu.multicore_selectable());
    EXPECT_EQ(cpu.threads(), 1);
    EXPECT_EQ(cpu_text(cpu), "mmx sse sse2 1 core detected");

    cpu.processors = 4;
    cpu.sse = false;
    cpu.apply_switches(false, true);
    EXPECT_FALSE(cpu.allow_mmx);
    EXPECT_FALSE(cpu.allow_sse2);
    EXPECT_TRUE(cpu.multicore);
    EXPECT_EQ(cpu.threads(), 4);
    EXPECT_EQ(cpu_text(cpu), "mmx sse2 4 cores detected");
    cpu.apply_switches(true, false);
    EXPECT_EQ(cpu.threads(), 1);
    EXPECT_TRUE(cpu.allow_mmx);
    EXPECT_FALSE(cpu.allow_sse);

    // This machine: an x86-64 processor has SSE2 by definition.
    CpuFeatures here = detect_cpu(true, true);
    EXPECT_GE(here.processors, 1);
#if defined(__x86_64__)
    EXPECT_TRUE(here.sse2);
    EXPECT_TRUE(here.allow_sse2);
#endif
}

// The status bar's processor line: one word per detected feature, then the count with
// "core" in the singular or plural; what the menu allows does not change it.
TEST(CpuFeatures, TextListsDetectedFeaturesAndCountsCores) {
    struct Case {
        bool mmx, sse, sse2, allow;
        int processors;
        const char* text;
    } cases[] = {
        {true, true, true, true, 2, "mmx sse sse2 2 cores detected"},
        {false, true, false, true, 1, "sse 1 core detected"},
        {true, true, true, false, 8, "mmx sse sse2 8 cores detected"},
        {false, false, false, true, 1, "1 core detected"},
    };
    for (const Case& c : cases) {
        CpuFeatures cpu;
        cpu.mmx = c.mmx;
        cpu.sse = c.sse;
        cpu.sse2 = c.sse2;
        cpu.processors = c.processors;
        cpu.apply_switches(c.allow, true);
        EXPECT_EQ(cpu_text(cpu), c.text);
    }
    // This machine: the count is the hardware's, whatever the switches say.
    const CpuFeatures here = detect_cpu(false, false);
    const std::string text = cpu_text(here);
    const std::string count = std::to_string(hardware_threads());
    EXPECT_EQ(here.processors, hardware_threads());
    EXPECT_NE(text.find(count + (hardware_threads() == 1 ? " core detected" : " cores detected")),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kv
