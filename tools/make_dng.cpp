// Writes a minimal DNG file for trying the camera RAW reader by hand and for the
// benchmarks: a ramp mosaic with the given size, pattern, black level, date and camera.
//
// Usage: kelvarin-make-dng OUT.dng [WIDTH HEIGHT [PATTERN [BLACK [DATE]]]]
//   PATTERN: RGGB, BGGR, GRBG or GBRG; DATE "yyyy:mm:dd hh:mm:ss"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dng_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvarin-make-dng OUT.dng [WIDTH HEIGHT [PATTERN [BLACK [DATE]]]]\n");
        return 2;
    }
    kv::tools::DngContent dng;
    dng.exposure = 1.0 / 250;
    dng.iso = 800;
    dng.aperture = 5.6;
    dng.focal_length = 300;
    dng.date = "2024:03:15 21:30:45";
    if (argc >= 4) {
        dng.width = std::atoi(argv[2]);
        dng.height = std::atoi(argv[3]);
    }
    if (argc >= 5) {
        const std::string p = argv[4];
        if (p.size() != 4) return 2;
        for (size_t i = 0; i < 4; ++i) {
            const char c = p[i];
            if (c != 'R' && c != 'G' && c != 'B') return 2;
            dng.pattern[i] = c == 'R' ? 0 : c == 'G' ? 1 : 2;
        }
    }
    if (argc >= 6) dng.black = static_cast<uint16_t>(std::atoi(argv[5]));
    if (argc >= 7) dng.date = argv[6];
    if (dng.width < 2 || dng.height < 2 || dng.width > 40000 || dng.height > 40000) {
        std::fprintf(stderr, "kelvarin-make-dng: size out of range\n");
        return 2;
    }
    if (!kv::tools::write_dng(argv[1], dng)) {
        std::fprintf(stderr, "kelvarin-make-dng: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
