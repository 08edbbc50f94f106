#pragma once
// A decoded picture file before it becomes a slot: interleaved 8- or 16-bit samples,
// rows top to bottom. The codecs fill and read this; picture_to_image turns it into
// float planes (picture_to_image). Keeping the codecs free of slots lets the tests and benchmarks call
// them directly and keeps a failed decode from touching any slot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "core/run.h"
#include "image/image.h"
#include "io/stored_display.h"

namespace kv {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  ///< 1 grey, 3 RGB
    int bits = 8;      ///< 8 or 16 bits per sample
    /// width x height x channels samples; 16-bit samples as native uint16_t.
    std::vector<uint8_t> data;

    size_t sample_count() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) *
               static_cast<size_t>(channels);
    }
    const uint16_t* samples16() const { return reinterpret_cast<const uint16_t*>(data.data()); }
    uint16_t* samples16() { return reinterpret_cast<uint16_t*>(data.data()); }
    /// Sample c of pixel (x, y) as a number 0..255 or 0..65535.
    unsigned sample(int x, int y, int c) const {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                       static_cast<size_t>(channels) +
                   static_cast<size_t>(c);
        return bits == 16 ? samples16()[i] : data[i];
    }
};

/// Largest width or height a picture file may declare.
constexpr int kMaxPictureSide = 1 << 20;

/// Checks declared sizes before anything is allocated: both sides 1..kMaxPictureSide
/// and width x height within the program's plane limit. Error::too_large otherwise.
Status check_picture_size(int64_t width, int64_t height);

/// Pictures up to this many pixels pass check_picture_fill whatever their file holds.
constexpr int64_t kSmallPicturePixels = int64_t{1} << 20;

/// Most pixels a compressed picture file (PNG, JPEG, TIFF) may declare per byte of the
/// file. Real encoders stay far below it even for black frames; a header beyond it
/// describes data the file cannot hold.
constexpr int64_t kMaxPixelsPerFileByte = 4096;

/// Checks, before anything is allocated, that `data_bytes` bytes of a file can fill a
/// picture of width x height pixels at `pixels_per_byte` (pictures up to `small_pixels`
/// always pass). Error::format when they cannot.
Status check_picture_fill(int64_t width, int64_t height, uint64_t data_bytes,
                          int64_t pixels_per_byte = kMaxPixelsPerFileByte,
                          int64_t small_pixels = kSmallPicturePixels);

/// Allocates the sample buffer of `picture` for its width, height, channels and bits
/// (after check_picture_size). Error::out_of_memory when that fails.
Status allocate_picture(Picture& picture);

/// Fills `image` from a decoded picture: planes R, G, B (`colour`, from the channels of
/// a 3-channel picture or repeated from a grey one) or one plane from the first channel,
/// values 0..255 or 0..65535; width, height, colour flag, plane count and colour model
/// set. Statistics are left to the caller.
void picture_to_image(const Picture& picture, bool colour, Image& image, const Run& run);

/// Whether a picture enters as a colour image: 16-bit pictures by their channels; 8-bit
/// pictures when `keep_colour` or when a pixel has colour (R, G, B not all equal).
bool picture_is_colour(const Picture& picture, bool keep_colour);

/// The display a picture starts with: black 0, white `white`, gamma 1.
StoredDisplay picture_display(float white);

/// True when every pixel of a 3-channel picture has equal samples.
bool picture_is_grey(const Picture& picture);

/// A codec's refusal, `source` + ": " + `reason` (e.g. "PNG file: ..."): `reason` is
/// what the library said, `fallback` stands in when it said nothing, so that no refusal
/// reaches the user without a reason.
Status picture_refusal(Error code, std::string_view source, std::string_view reason,
                       std::string_view fallback);

/// Reads a whole picture file into memory (files up to 4 GiB).
Result<std::string> read_picture_file(const std::string& path);

}  // namespace kv
