// Our TIFF adapter on arbitrary bytes: strips and tiles, contiguous and separate planes,
// alpha, palettes and low depths through the bitmap path, sample formats; then the
// picture's way into planes and the recording-date scan.
#include "picture_fuzz.h"

#include "io/recording_date.h"
#include "io/tiff_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file = kv::fuzz::bytes(data, size);
    if (auto tiff = kv::decode_tiff(file)) {
        const kv::Picture& picture = tiff->picture;
        if (tiff->direct)
            kv::fuzz::enter_slot_planes(picture, picture.channels == 3);
        else
            kv::fuzz::enter_slot_planes(picture);
    }
    (void)kv::scan_recording_date(file);
    return 0;
}
