// Shift lists (".fvl") on arbitrary bytes, read as a list file is (8-bit code page
// converted). A list that reads must be written back as a text that reads as the same
// list, and choosing its best frames must keep at least one of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/text_codec.h"
#include "stack/shift_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text =
        kv::cp1252_to_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    auto list = kv::parse_shift_list(text);
    if (!list) return 0;
    const std::string written = kv::shift_list_text(*list);
    auto again = kv::parse_shift_list(written);
    if (!again || kv::shift_list_text(*again) != written) {
        std::fprintf(stderr, "shift list does not read back as written:\n%s\n", written.c_str());
        std::abort();
    }
    const size_t kept = kv::keep_best_frames(list->frames, 50).size();
    if (!list->frames.empty() && (kept == 0 || kept > list->frames.size())) std::abort();
    return 0;
}
