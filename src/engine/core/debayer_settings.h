#pragma once
// What the colour-sensor dialog holds: the sensor's mosaic pattern, the interpolation and
// the correction texts as the user typed them. The workbench keeps one set, which the
// dialog, ".fcm" files, the batch and the command line read and write; the colour family
// turns it into numbers when an image is made.

#include <array>
#include <string>

namespace kv {

/// Colour codes of a sensor cell, in the order of the dialog's lists.
namespace sensor {
constexpr int red = 0, green = 1, blue = 2, cyan = 3, magenta = 4, yellow = 5;
}
constexpr int kSensorColourCount = 6;

struct DebayerSettings {
    /// Colour codes [row][column]; rows 2 and 3 count only with four_rows.
    std::array<std::array<int, 2>, 4> pattern{{{0, 1}, {1, 2}, {0, 1}, {1, 2}}};
    bool four_rows = false;     ///< "Noch weitere 2 Reihen:"
    int algorithm = 0;          ///< 0..5, the dialog's list
    bool pix_filter = false;    ///< "pixFilter"
    bool highlights = false;    ///< "  Highlights errechnen"
    bool camera_profile = true; ///< "Kamera Farbprofil"
    // Number fields as typed (a comma counts as the decimal point).
    std::string rmul = "1.00", bmul = "1.00", g1mul = "1.00", bias = "0";
    std::string red_ratio = "1.000", blue_ratio = "1.000";
    std::string network_path;   ///< the debayer network file (algorithm 5)
};

}  // namespace kv
