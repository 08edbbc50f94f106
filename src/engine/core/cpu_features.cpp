/*
 * Detects the processor's vector features and thread count, then narrows them by the two menu
 * switches into the allow flags and the multicore choice that code paths read. cpu_text renders
 * the detected side for the status bar.
 */
#include "core/cpu_features.h"

#include "core/run.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kv {

void CpuFeatures::apply_switches(bool allow_simd, bool use_multicore) {
    allow_mmx = allow_simd && mmx;
    allow_sse = allow_simd && sse;
    allow_sse2 = allow_simd && sse2;
    // A single processor never enables multicore, whatever the switch says, so threads() stays 1.
    multicore = processors > 1 && use_multicore;
}

CpuFeatures detect_cpu(bool allow_simd, bool use_multicore) {
    CpuFeatures cpu;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid checks that leaf 1 exists (and, on 32-bit, that cpuid does at all).
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        cpu.mmx = (edx >> 23) & 1u;
        cpu.sse = (edx >> 25) & 1u;
        cpu.sse2 = (edx >> 26) & 1u;
    }
#endif
    cpu.processors = hardware_threads();
    cpu.apply_switches(allow_simd, use_multicore);
    return cpu;
}

std::string cpu_text(const CpuFeatures& cpu) {
    std::string text;
    if (cpu.mmx) text += "mmx ";
    if (cpu.sse) text += "sse ";
    if (cpu.sse2) text += "sse2 ";
    // Example: 4 processors give "4 cores detected", one gives "1 core detected".
    text += std::to_string(cpu.processors) + " core" +
            (cpu.processors == 1 ? " detected" : "s detected");
    return text;
}

}  // namespace kv
