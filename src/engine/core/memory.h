#pragma once
// How much memory the system can still give, for work that sizes its buffers by it.

#include <cstdint>
#include <optional>

namespace kv {

/// Bytes the kernel reports as available (MemAvailable); nullopt when it cannot tell.
std::optional<uint64_t> available_memory();

}  // namespace kv
