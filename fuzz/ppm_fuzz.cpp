// The PPM/PGM codec on arbitrary bytes: header tokens, 8- and 16-bit samples, cut-off
// pixel data.
#include "picture_fuzz.h"

#include "io/ppm_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file = kv::fuzz::bytes(data, size);
    if (auto picture = kv::decode_ppm(file))
        kv::fuzz::enter_slot_planes(*picture, picture->channels == 3);
    return 0;
}
