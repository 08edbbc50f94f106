#pragma once
// Camera RAW files through LibRaw. The decoder object lives exactly as long as a
// CameraRawFile: its buffers are released on every path, also after errors. The file
// gives its metadata and either the sensor mosaic (one sample per pixel) or the colour
// image LibRaw interpolates (red, green, blue per pixel), 16-bit values.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/status.h"

namespace kv {

/// What a camera RAW file is decoded into.
enum class RawPixels {
    colour,          ///< interpolated red, green, blue
    mosaic_scaled,   ///< the mosaic, black level subtracted, white balance and scale applied
    mosaic_unscaled, ///< the mosaic as the sensor gave it (black level still in it)
};

struct RawDecodeOptions {
    RawPixels pixels = RawPixels::colour;
    bool half_size = false;      ///< a colour image at half width and height (previews)
    bool camera_balance = true;  ///< the camera's white balance
    bool highlights = false;     ///< keep clipped highlights instead of clipping to white
    bool identify_only = false;  ///< metadata only; no pixels are decoded
    /// Most memory the decoder may take for its own buffers, in MiB; 0: its default
    /// (2048). A file that would need more fails with the decoder's error.
    unsigned memory_limit_mb = 0;
};

/// The metadata of a decoded file.
struct RawMetadata {
    int width = 0;               ///< of the decoded image
    int height = 0;
    int shrink = 0;              ///< decoded image = full image / 2^shrink
    int64_t time = -1;           ///< recording time, seconds since 1970-01-01 (local); -1 none
    uint32_t cfa_pattern = 0;    ///< filter word, 2 bits per pixel of 8 rows x 2 columns: 0 red, 1 green, 2 blue
    int black_level = 0;         ///< mean black level of the sensor channels
    double iso = 0, exposure = 0, aperture = 0, focal_length = 0;  ///< 0 unknown
    std::array<double, 4> multipliers{};                  ///< camera white balance
    std::array<std::array<double, 4>, 3> matrix{};        ///< camera to output RGB
    std::string maker, model, artist;
};

/// LibRaw's error code as the program shows it: its own negative numbers, or the
/// system's error number for a file that cannot be read.
struct RawError {
    int code = 0;
    Status status;
};

/// One camera RAW file opened through LibRaw.
class CameraRawFile {
public:
    CameraRawFile();
    ~CameraRawFile();
    CameraRawFile(const CameraRawFile&) = delete;
    CameraRawFile& operator=(const CameraRawFile&) = delete;

    /// Opens and decodes `path`. On failure the RawError holds a non-zero code.
    RawError open(const std::string& path, const RawDecodeOptions& options);

    const RawMetadata& metadata() const { return m_meta; }
    /// Samples per pixel of the decoded image: 1 for a mosaic, 3 for colour; 0 before a
    /// successful open with pixels.
    int channels() const { return m_channels; }
    /// Sample `c` (0-based channel) of pixel (x, y) of the decoded image; x, y, c must
    /// lie within it.
    uint16_t sample(int x, int y, int c) const;
    /// Samples x0 .. x0 + count - 1 of row y in channel c, each less `offset`, into `out`;
    /// the pixels must lie within the decoded image.
    void read_row(int y, int x0, int count, int c, float offset, float* out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    RawMetadata m_meta;
    int m_channels = 0;
};

/// The filter colour of pixel (x, y) in a LibRaw filter word: 0 red, 1 green, 2 blue,
/// 3 the second green.
int raw_filter_colour(uint32_t filters, int x, int y);

}  // namespace kv
