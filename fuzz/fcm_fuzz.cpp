// Colour-sensor presets (".fcm") on arbitrary bytes. Settings that read must be written
// back as a text that reads as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "colour/debayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::DebayerSettings settings;
    if (!kv::parse_debayer_settings(std::string_view(reinterpret_cast<const char*>(data), size),
                                    settings))
        return 0;
    const std::string written = kv::debayer_settings_text(settings);
    kv::DebayerSettings again;
    if (!kv::parse_debayer_settings(written, again) ||
        kv::debayer_settings_text(again) != written) {
        std::fprintf(stderr, "preset does not read back as written:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
