/*
 * Reads the MemAvailable line of /proc/meminfo, given in KiB, and returns it in bytes; if reading
 * fails, the result is nullopt.
 */
#include "core/memory.h"

#include <fstream>
#include <string>

namespace kv {

std::optional<uint64_t> available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (in >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        in.ignore(256, '\n');
    }
    return std::nullopt;
}

}  // namespace kv
