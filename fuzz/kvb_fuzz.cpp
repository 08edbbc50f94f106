// Batch recipe files (".kvb") on arbitrary bytes. A recipe that reads must be written
// back as a text that reads as the same recipe (compared by its text, so that numbers
// such as NaN compare too).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/batch_recipe.h"
#include "core/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text =
        kv::cp1252_to_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    auto recipe = kv::parse_recipe(text);
    if (!recipe) return 0;
    const std::string written = kv::recipe_text(*recipe);
    auto again = kv::parse_recipe(written);
    if (!again || kv::recipe_text(*again) != written) {
        std::fprintf(stderr, "recipe does not read back as written:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
