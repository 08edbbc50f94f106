// The resize dialog's size-ratio files (".kvg") on arbitrary bytes. A file that reads
// must be written back as a file that reads as the same preset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/text_codec.h"
#include "process/geometry/resize_presets.h"

namespace {
bool same(const kv::ResizePreset& a, const kv::ResizePreset& b) {
    return a.horizontal == b.horizontal && a.vertical == b.vertical && a.method == b.method &&
           a.anti_moire == b.anti_moire;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto preset =
        kv::parse_resize_preset(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!preset) return 0;
    const std::string written = kv::utf8_to_cp1252(kv::format_resize_preset(*preset));
    auto again = kv::parse_resize_preset(written);
    if (!again || !same(*preset, *again)) {
        std::fprintf(stderr, "size-ratio file does not read back as written:\n%s\n",
                     written.c_str());
        std::abort();
    }
    return 0;
}
