/*
 * Encodes a bitmap of packed 32-bit pixels as an 8-bit RGB PNG in memory, then writes the bytes to
 * disk. write_png_rgb32 checks the bitmap and unpacks every pixel into a tight
 * three-byte-per-pixel buffer. It then hands that buffer to encode, which drives libpng. Callbacks
 * append the output to a Sink and record any libpng error text there before jumping back to
 * encode's setjmp.
 */
#include "io/png_write.h"

#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace kv {
namespace {

// Shared with libpng as both the io and the error pointer: bytes gathers the output and error
// keeps the last libpng message for the Status.
struct Sink {
    std::string bytes;
    std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->bytes.append(reinterpret_cast<const char*>(data), size);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    // A null message is recorded as "libpng error", so the error text is never left empty by this
    // path.
    if (sink) sink->error = message ? message : "libpng error";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Encodes into sink.bytes. Kept free of objects with destructors: libpng reports errors
// by longjmp, which would skip them.
bool encode(Sink& sink, const Bitmap& bmp, const PngOptions& options, png_bytep rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A libpng error longjmps back here; the structs are freed and the encode reports failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_compression_level(png, std::clamp(options.compression, 0, 9));
    png_set_IHDR(png, info, static_cast<png_uint_32>(bmp.width),
                 static_cast<png_uint_32>(bmp.height), 8, PNG_COLOR_TYPE_RGB,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // This returns 7 passes for Adam7 and 1 otherwise; each pass is given every row, and libpng
    // takes from each row only the pixels that pass needs.
    const int passes = png_set_interlace_handling(png);
    const size_t stride = static_cast<size_t>(bmp.width) * 3;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < bmp.height; ++y) png_write_row(png, rows + stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Status write_png_rgb32(const std::string& path, const Bitmap& bmp, const PngOptions& options) {
    if (bmp.width < 1 || bmp.height < 1 ||
        bmp.pixels.size() != static_cast<size_t>(bmp.width) * static_cast<size_t>(bmp.height))
        return {Error::bad_parameter, "png: empty or inconsistent bitmap"};
    // The rows are packed with no padding, so row y starts at y x width x 3, the stride encode
    // uses.
    std::vector<png_byte> rows(bmp.pixels.size() * 3);
    for (size_t i = 0; i < bmp.pixels.size(); ++i) {
        const uint32_t c = bmp.pixels[i];
        rows[3 * i] = static_cast<png_byte>(red_of(c));
        rows[3 * i + 1] = static_cast<png_byte>(green_of(c));
        rows[3 * i + 2] = static_cast<png_byte>(blue_of(c));
    }
    Sink sink;
    if (!encode(sink, bmp, options, rows.data()))
        return {Error::io,
                "png: " + (sink.error.empty() ? std::string("encoding failed") : sink.error)};
    // The file is written only after the whole PNG has been encoded, so an encoding error never
    // reaches the path.
    return write_file_atomically(path, sink.bytes);
}

}  // namespace kv
