// The settings file reader on arbitrary bytes. Whatever it took from a file, writing
// the settings and reading them back must give the same file: every value the program
// writes reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "core/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::Settings first;
    kv::apply_settings_text(std::string_view(reinterpret_cast<const char*>(data), size), first);
    const std::string written = kv::settings_text(first);
    kv::Settings second;
    kv::apply_settings_text(written, second);
    if (kv::settings_text(second) != written) {
        std::fprintf(stderr, "settings do not read back as written:\n%s\n---\n%s\n",
                     written.c_str(), kv::settings_text(second).c_str());
        std::abort();
    }
    return 0;
}
