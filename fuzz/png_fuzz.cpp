// Our PNG adapter on arbitrary bytes: the size checks, the transformations to grey or RGB
// (palettes, transparency, low and 16-bit depths, interlacing) and the row copies.
#include "picture_fuzz.h"

#include "io/png_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto picture = kv::decode_png(kv::fuzz::bytes(data, size)))
        kv::fuzz::enter_slot_planes(*picture);
    return 0;
}
