// Our JPEG adapter on arbitrary bytes: header, every scale, grey, colour and CMYK rows,
// cut-off files; and the EXIF date walk over the markers.
#include "picture_fuzz.h"

#include "io/jpeg_format.h"
#include "io/recording_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file = kv::fuzz::bytes(data, size);
    (void)kv::picture_recording_date(file, true);
    if (!kv::read_jpeg_info(file)) return 0;
    // Full size and the eighth the open dialog's preview uses.
    for (int denominator : {1, 8})
        if (auto picture = kv::decode_jpeg(file, denominator))
            kv::fuzz::enter_slot_planes(*picture);
    return 0;
}
