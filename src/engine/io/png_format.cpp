#include "io/png_format.h"

#include <png.h>

#include <cstring>
#include <new>

namespace kv {
namespace {

struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->at) png_error(png, "file ends early");
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
}

void write_to_string(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        png_error(png, "no memory for the encoded file");
    }
}

void flush_nothing(png_structp) {}

// Error texts are kept for the Status; libpng then jumps back to the setjmp below.
void on_error(png_structp png, png_const_charp text) {
    auto* message = static_cast<std::string*>(png_get_error_ptr(png));
    // Assigning a short text into reserved capacity does not allocate.
    message->assign(text, std::min<size_t>(std::strlen(text), message->capacity()));
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// The setjmp frames hold only trivial locals; C++ objects live in the callers.
// Returns 0 success, 1 library error, 2 size refused, 3 no memory, 4 a row layout the
// transformations did not bring to grey or RGB.
int run_decode(png_structp png, png_infop info, size_t file_bytes, Picture* out,
               Status* refusal, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return 1;
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    // What a compressed text or profile chunk unpacks to is held to the file's size and
    // 16 MiB more (such chunks beyond it are skipped, not the picture).
    png_set_chunk_malloc_max(png, png_alloc_size_t(file_bytes) + (png_alloc_size_t(16) << 20));
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
    if (Status s = check_picture_size(width, height); !s) {
        *refusal = s;
        return 2;
    }
    if (Status s = check_picture_fill(width, height, file_bytes); !s) {
        *refusal = picture_refusal(Error::format, "PNG file", s.detail(), "");
        return 2;
    }
    const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A palette with transparent entries expands to RGBA; transparency is dropped like
    // an alpha channel, so such a file loads with its palette colours.
    if ((colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (depth == 16) png_set_swap(png);  // to native little-endian words
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->channels = grey ? 1 : 3;
    out->bits = depth == 16 ? 16 : 8;
    if (png_get_rowbytes(png, info) !=
        size_t(out->width) * size_t(out->channels) * size_t(out->bits / 8))
        return 4;
    if (!allocate_picture(*out)) return 3;
    try {
        rows->resize(size_t(out->height));
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const size_t stride = png_get_rowbytes(png, info);
    for (size_t y = 0; y < rows->size(); ++y) (*rows)[y] = out->data.data() + y * stride;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return 0;
}

int run_encode(png_structp png, png_infop info, const Picture* pic, const PngOptions* opt,
               std::string* out, std::vector<uint8_t>* row) {
    if (setjmp(png_jmpbuf(png))) return 1;
    png_set_write_fn(png, out, write_to_string, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic->width),
                 static_cast<png_uint_32>(pic->height), 8, PNG_COLOR_TYPE_RGB,
                 opt->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, opt->compression < 0   ? 0
                                   : opt->compression > 9 ? 9
                                                          : opt->compression);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    const size_t w = size_t(pic->width);
    for (int pass = 0; pass < passes; ++pass)
        for (size_t y = 0; y < size_t(pic->height); ++y) {
            const uint8_t* src = pic->data.data() + y * w * size_t(pic->channels);
            if (pic->channels == 3) {
                std::memcpy(row->data(), src, w * 3);
            } else {
                for (size_t x = 0; x < w; ++x)
                    (*row)[3 * x] = (*row)[3 * x + 1] = (*row)[3 * x + 2] = src[x];
            }
            png_write_row(png, row->data());
        }
    png_write_end(png, info);
    return 0;
}

// Whether every chunk up to IEND (or the end of the bytes) lies within the file. libpng
// allocates by a chunk's declared length before it reads the chunk, so a length beyond
// the file could ask for gigabytes; such a file is refused before libpng sees it.
bool chunks_within(std::string_view file) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    size_t at = 8;
    while (at + 8 <= file.size()) {
        const uint64_t length = (uint64_t(p[at]) << 24) | (uint64_t(p[at + 1]) << 16) |
                                (uint64_t(p[at + 2]) << 8) | uint64_t(p[at + 3]);
        const bool end = std::string_view(file.data() + at + 4, 4) == "IEND";
        if (length + 12 > file.size() - at) return false;
        if (end) break;
        at += size_t(length) + 12;
    }
    return true;
}

}  // namespace

Result<Picture> decode_png(std::string_view file) {
    if (file.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(file.data()), 0, 8))
        return Status{Error::format, "not a PNG file"};
    if (!chunks_within(file))
        return Status{Error::format, "the PNG file is cut short or a chunk is damaged"};
    std::string message;
    message.reserve(200);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
    if (!png) return Status{Error::out_of_memory, "PNG decoder could not start"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Status{Error::out_of_memory, "PNG decoder could not start"};
    }
    MemoryReader reader{reinterpret_cast<const unsigned char*>(file.data()), file.size(), 0};
    png_set_read_fn(png, &reader, read_from_memory);
    Picture pic;
    Status refusal;
    std::vector<png_bytep> rows;
    int rc = run_decode(png, info, file.size(), &pic, &refusal, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    switch (rc) {
        case 0:
            return pic;
        case 2:
            return refusal;
        case 3:
            return Status{Error::out_of_memory, "no memory for the picture"};
        case 4:
            return picture_refusal(Error::unsupported, "PNG file", "",
                                   "rows do not decode to grey or RGB samples");
        default:
            return picture_refusal(Error::format, "PNG file", message, "damaged file");
    }
}

Result<std::string> encode_png(const Picture& pic, const PngOptions& options) {
    if (pic.bits != 8 || (pic.channels != 1 && pic.channels != 3) || pic.width < 1 ||
        pic.height < 1)
        return Status{Error::bad_parameter, "PNG writer takes 8-bit grey or RGB pictures"};
    std::string message;
    message.reserve(200);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
    if (!png) return Status{Error::out_of_memory, "PNG encoder could not start"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Status{Error::out_of_memory, "PNG encoder could not start"};
    }
    std::string out;
    std::vector<uint8_t> row(size_t(pic.width) * 3);
    int rc = run_encode(png, info, &pic, &options, &out, &row);
    png_destroy_write_struct(&png, &info);
    if (rc != 0) return picture_refusal(Error::io, "PNG encoder", message, "failed");
    return out;
}

}  // namespace kv
