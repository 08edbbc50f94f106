/*
 * Builds the processor line from feature flags and a core count; the form without arguments asks
 * the CPU through compiler builtins on x86 and reports no features elsewhere.
 */
#include "app/processor_text.h"

#include "core/run.h"

namespace kv {

std::string processor_text(bool mmx, bool sse, bool sse2, int cores) {
    std::string text;
    if (mmx) text += "mmx ";
    if (sse) text += "sse ";
    if (sse2) text += "sse2 ";
    // For example, 1 gives "1 core detected" and 4 gives "4 cores detected".
    text += std::to_string(cores) + " core" + (cores == 1 ? " detected" : "s detected");
    return text;
}

std::string processor_text() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return processor_text(__builtin_cpu_supports("mmx"), __builtin_cpu_supports("sse"),
                          __builtin_cpu_supports("sse2"), hardware_threads());
#else
    return processor_text(false, false, false, hardware_threads());
#endif
}

}  // namespace kv
