#pragma once
// The image record of a slot: dimensions, statistics, per-image attributes and up to
// three planes. Values are in the units of the source file (no normalisation).

#include <array>
#include <cstdint>

#include "image/plane.h"

namespace kv {

/// The program accepts at most this many values per plane.
constexpr int64_t kMaxPlaneValues = 400000000;

struct Image {
    int32_t width = 1;
    int32_t height = 1;
    float max_value = 1;           ///< largest defined value over all planes; 1 without data
    float min_value = 0;           ///< smallest defined value over all planes; 0 without data
    bool numbered_name = false;    ///< the file name carries a generated copy number
    bool is_colour = false;        ///< three planes
    int32_t jpeg_quality = -1;     ///< estimated quality of the JPEG it came from; -1 unknown
    int32_t jpeg_file_size = 0;    ///< size of that JPEG file in bytes; 0 none
    int32_t plane_count = 1;       ///< 1 monochrome, 3 colour
    std::array<float, 3> plane_max{1, 1, 1};
    std::array<float, 3> plane_min{0, 0, 0};
    int32_t fft_original_width = 0;  ///< width before a frequency transform padded it
    int32_t colour_model = 0;      ///< 0: planes are R, G, B; 1: Y, U, V
    double dark_rms = 0;           ///< noise figure of a master dark
    std::array<std::array<float, 4>, 3> camera_matrix{};
    std::array<float, 4> channel_multipliers{1, 1, 1, 1};
    uint32_t cfa_pattern = 0;      ///< mosaic pattern byte repeated four times; 0 none
    int32_t raw_info = 0;
    std::array<Plane, 3> planes;   ///< planes 1..3 at index 0..2

    /// Plane p, counted from 1 as everywhere in the program.
    Plane& plane(int p) { return planes[static_cast<size_t>(p - 1)]; }
    const Plane& plane(int p) const { return planes[static_cast<size_t>(p - 1)]; }
    size_t pixel_count() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height);
    }
    /// Allocates planes 1..count with width x height values (uninitialised) and
    /// releases the others.
    void allocate(int count);
};

}  // namespace kv
