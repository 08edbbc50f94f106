// The language file reader on arbitrary bytes: line splitting, the section index, text
// lookups with continuation lines and the header spelling table of section 8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/language_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const kv::LanguageTable table = kv::LanguageTable::from_bytes(file);
    // Ids of one, two and three key numbers, and one taken from the input itself.
    uint32_t from_input = 0;
    std::memcpy(&from_input, data, size < 4 ? size : 4);
    for (uint32_t id : {13577u, 66314u, 17433345u, 0x01000301u, 9225u, from_input})
        (void)table.lookup_text(id);
    const kv::HeaderCharTable chars = table.header_chars();
    (void)chars.apply("Gr\xc3\xb6\xc3\x9f" "e \xc3\x84 \xe2\x82\xac \xff");
    (void)chars.apply(file);
    return 0;
}
