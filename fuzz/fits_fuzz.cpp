// The FITS reader on arbitrary bytes: header scan (all keywords and comment cards), the
// size checks and the data conversion of every BITPIX with BZERO/BSCALE/BLANK, NAXIS3;
// the walk over extensions to the first image, and tile-compressed images (the
// compression library included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/fits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    kv::Run run;
    run.threads = 1;
    for (bool flip : {true, false}) {
        kv::Image image;
        kv::HeaderCards cards;
        kv::FitsReadOptions options;
        options.flip = flip;
        (void)kv::read_fits_bytes(file, options, image, cards, run);
    }
    kv::Image unused;
    kv::HeaderCards cards;
    kv::FitsReadOptions header_only;
    header_only.header_only = true;
    (void)kv::read_fits_bytes(file, header_only, unused, cards, run);
    return 0;
}
