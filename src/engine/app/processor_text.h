#pragma once
// The processor line of the status bar: "mmx sse sse2 2 cores detected".

#include <string>

namespace kv {

/// "mmx ", "sse ", "sse2 " for each feature present, then the core count and " core
/// detected" or " cores detected".
std::string processor_text(bool mmx, bool sse, bool sse2, int cores);

/// processor_text for this machine.
std::string processor_text();

}  // namespace kv
