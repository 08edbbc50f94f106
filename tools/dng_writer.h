#pragma once
// Minimal DNG files for tests and benchmarks: one uncompressed 16-bit colour-sensor
// mosaic with the tags a camera writes (pattern, black and white level, as-shot white
// balance, date, maker, model, artist, exposure, ISO), made with libtiff.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::tools {

struct DngContent {
    int width = 64, height = 48;
    std::array<uint8_t, 4> pattern{0, 1, 1, 2};  ///< 2 x 2 colours: 0 red, 1 green, 2 blue
    uint16_t black = 0;
    uint16_t white = 65535;
    std::array<double, 3> neutral{0.5, 1.0, 0.8};  ///< as-shot neutral (camera R, G, B)
    std::string date;        ///< "yyyy:mm:dd hh:mm:ss"; empty writes none
    std::string make = "Kelvarin", model = "Test Sensor", artist;
    double exposure = 0;     ///< seconds; 0 writes none
    int iso = 0;             ///< 0 writes none
    double aperture = 0, focal_length = 0;
    /// Sensor value of pixel (x, y); by default black + a ramp that differs per pixel.
    std::function<uint16_t(int x, int y)> value;
};

/// Writes the file; false when it cannot be written.
bool write_dng(const std::string& path, const DngContent& dng);

/// The default sensor value of pixel (x, y): black + (x * 7 + y * 13) % 4000.
uint16_t default_dng_value(const DngContent& dng, int x, int y);

}  // namespace kv::tools
