/*
 * Turns decoded pictures into float image planes and gives every codec the same size checks,
 * buffer allocation and refusal texts. A decoder calls check_picture_size and check_picture_fill
 * on the declared header before allocate_picture, so a header that cannot be right is refused
 * before any memory is taken. picture_to_image then copies the interleaved samples into planes,
 * splitting the rows across workers through parallel_for. picture_is_colour sets the colour flag,
 * and for 8-bit RGB it asks picture_is_grey to look at every pixel.
 */
#include "io/picture.h"

#include <new>

#include "core/atomic_file.h"
#include "core/parallel.h"
#include "image/image.h"

namespace kv {
namespace {

// Rows per work chunk, shared by split_planes and picture_is_grey.
constexpr int64_t kRowGrain = 64;

// Copies channel 0 of each interleaved pixel to plane 1, and channels 1 and 2 to planes 2 and 3
// when colour is set; the source steps by `channels` per pixel, so an RGB picture read as grey
// keeps only its first channel.
template <class T>
void split_planes(const T* src, Image& im, int channels, bool colour, const Run& run) {
    const size_t w = static_cast<size_t>(im.width);
    const size_t ch = static_cast<size_t>(channels);
    float* p1 = im.plane(1).data();
    float* p2 = colour ? im.plane(2).data() : nullptr;
    float* p3 = colour ? im.plane(3).data() : nullptr;
    // Only an abort could stop this, and a half-filled slot is never handed out anyway.
    (void)parallel_for(run, im.height, kRowGrain, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            size_t row = static_cast<size_t>(y) * w;
            const T* s = src + row * ch;
            if (colour) {
                for (size_t x = 0; x < w; ++x, s += ch) {
                    p1[row + x] = s[0];
                    p2[row + x] = s[1];
                    p3[row + x] = s[2];
                }
            } else {
                for (size_t x = 0; x < w; ++x, s += ch) p1[row + x] = s[0];
            }
        }
    });
}

}  // namespace

Status check_picture_size(int64_t width, int64_t height) {
    if (width < 1 || height < 1) return {Error::format, "picture has no pixels"};
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPlaneValues)
        return {Error::too_large, "picture of " + std::to_string(width) + " x " +
                                      std::to_string(height) + " pixels is too large"};
    return Status::success();
}

Status check_picture_fill(int64_t width, int64_t height, uint64_t data_bytes,
                          int64_t pixels_per_byte, int64_t small_pixels) {
    const int64_t pixels = width * height;  // both sides checked by check_picture_size
    if (pixels <= small_pixels) return Status::success();
    // The integer division rounds down. For example, 2048 x 2048 = 4194304 pixels at 4096 per byte
    // needs at least 1024 bytes, so a 1000-byte file is refused.
    if (data_bytes >= uint64_t(pixels) / uint64_t(pixels_per_byte)) return Status::success();
    return {Error::format, "picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels cannot come from " +
                               std::to_string(data_bytes) + " bytes of data"};
}

Status allocate_picture(Picture& picture) {
    if (Status s = check_picture_size(picture.width, picture.height); !s) return s;
    try {
        // A 16-bit sample takes two bytes, so a 100 x 50 RGB picture needs 15000 samples and 30000
        // bytes; the buffer starts zeroed, so rows a decoder never fills read as 0.
        picture.data.assign(picture.sample_count() * (picture.bits == 16 ? 2u : 1u), 0);
    } catch (const std::bad_alloc&) {
        return {Error::out_of_memory, "no memory for the picture"};
    }
    return Status::success();
}

Status picture_refusal(Error code, std::string_view source, std::string_view reason,
                       std::string_view fallback) {
    // Libraries hand over texts with trailing blanks or line ends; those alone say nothing.
    while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= ' ')
        reason.remove_suffix(1);
    std::string text(source);
    text += ": ";
    // A reason made only of blanks was trimmed to empty above, so it also gets the fallback.
    text += reason.empty() ? fallback : reason;
    return {code, std::move(text)};
}

bool picture_is_grey(const Picture& pic) {
    // Anything other than 8-bit RGB is judged by its channel count alone, so 16-bit RGB is never
    // scanned.
    if (pic.channels != 3 || pic.bits != 8) return pic.channels == 1;
    const size_t row_bytes = static_cast<size_t>(pic.width) * 3;
    // Each chunk stops at its first pixel with unequal samples, and the chunk results are joined
    // by logical and, starting from true.
    auto grey = parallel_reduce(
        Run{}, pic.height, kRowGrain, true,
        [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* s = pic.data.data() + static_cast<size_t>(y) * row_bytes;
                for (size_t x = 0; x < row_bytes; x += 3)
                    if (s[x] != s[x + 1] || s[x] != s[x + 2]) return false;
            }
            return true;
        },
        [](bool a, bool b) { return a && b; });
    // A failed reduction counts as not grey.
    return grey.ok() && *grey;
}

StoredDisplay picture_display(float white) {
    StoredDisplay display;
    display.black = 0;
    display.white = white;
    display.gamma = 1;
    return display;
}

void picture_to_image(const Picture& pic, bool colour, Image& im, const Run& run) {
    // A grey picture asked for in colour (colour kept) gets three equal planes.
    const bool expand = colour && pic.channels == 1;
    im.width = pic.width;
    im.height = pic.height;
    im.is_colour = colour;
    im.plane_count = colour ? 3 : 1;
    im.colour_model = 0;
    im.allocate(im.plane_count);
    if (pic.bits == 16)
        split_planes(pic.samples16(), im, pic.channels, colour && !expand, run);
    else
        split_planes(pic.data.data(), im, pic.channels, colour && !expand, run);
    // With expand, split_planes was given colour false and filled only plane 1, which is then
    // copied into planes 2 and 3.
    if (expand) im.plane(2) = im.plane(3) = im.plane(1);
}

bool picture_is_colour(const Picture& pic, bool keep_colour) {
    // Pictures decoded to 8 bits enter like a 24-bit bitmap: grey unless colour is kept
    // or a pixel has colour. 16-bit pictures are grey or colour by their file.
    return pic.bits == 16 ? pic.channels == 3
                          : keep_colour || (pic.channels == 3 && !picture_is_grey(pic));
}

Result<std::string> read_picture_file(const std::string& path) {
    // The limit is 4 << 30 bytes, that is 4 GiB.
    return read_small_file(path, size_t{4} << 30);
}

}  // namespace kv
