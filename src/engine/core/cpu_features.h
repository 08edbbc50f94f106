#pragma once
// What the processor offers and what the program may use of it. The detected flags come
// from cpuid (x86-64; other processors report none and keep to the scalar paths); the
// allowed flags follow "MMX und SSE zulassen" and are what every vector code path asks.

#include <string>

namespace kv {

struct CpuFeatures {
    bool mmx = false, sse = false, sse2 = false;  ///< detected
    /// Used by every code-path choice: the detected flags while vector code is allowed,
    /// otherwise all off.
    bool allow_mmx = false, allow_sse = false, allow_sse2 = false;
    int processors = 1;      ///< processors of the machine, at least 1
    bool multicore = false;  ///< processors > 1 and "Mehrere CPU Kerne benutzen" ticked

    /// Follows the two menu switches; may be called at any time.
    void apply_switches(bool allow_simd, bool use_multicore);
    /// Threads a command may use: processors with multi-core use, else 1.
    int threads() const { return multicore ? processors : 1; }
    /// "Mehrere CPU Kerne benutzen" can be ticked only with more than one processor.
    bool multicore_selectable() const { return processors > 1; }
};

/// Fills the detected flags and the processor count for this machine, then applies the
/// switches.
CpuFeatures detect_cpu(bool allow_simd, bool use_multicore);

/// Status bar text: "mmx ", "sse ", "sse2 " per detected feature, then the processor
/// count, "core" and " detected" (one) or "s detected".
std::string cpu_text(const CpuFeatures& cpu);

}  // namespace kv
