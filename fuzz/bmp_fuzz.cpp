// The BMP codec on arbitrary bytes: every header version, colour tables, bit fields,
// run-length data; then the picture's way into planes and the recording-date scan.
#include "picture_fuzz.h"

#include "io/bmp_format.h"
#include "io/recording_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file = kv::fuzz::bytes(data, size);
    if (auto picture = kv::decode_bmp(file)) kv::fuzz::enter_slot_planes(*picture);
    (void)kv::scan_recording_date(file);
    return 0;
}
