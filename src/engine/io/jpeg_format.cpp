#include "io/jpeg_format.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace kv {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return; we jump back
// to the frame that called into the library. Those frames hold only trivial locals.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    bool truncated;
};

void on_error(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->text);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr info, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    // A file that ends early is "decoded" by the library with grey rows; that is damaged
    // data and must not load as if it were whole.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void init_errors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = on_message;
    err.text[0] = 0;
    err.truncated = false;
}

// Decodes with `cinfo` already created; returns 0 on success, 1 for a library error,
// 2 for a size refused, 3 for an unsupported colour space, 4 for a truncated file,
// 5 for no memory.
int run_decode(jpeg_decompress_struct* cinfo, ErrorManager* err, const unsigned char* data,
               unsigned long size, int denominator, Picture* out, Status* refusal) {
    if (setjmp(err->jump)) return 1;
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    if (Status s = check_picture_size(cinfo->image_width, cinfo->image_height); !s) {
        *refusal = s;
        return 2;
    }
    // Before the library sets up its buffers for the whole picture.
    if (Status s = check_picture_fill(cinfo->image_width, cinfo->image_height, size); !s) {
        *refusal = picture_refusal(Error::format, "JPEG file", s.detail(), "");
        return 2;
    }
    if (cinfo->num_components == 1) {
        cinfo->out_color_space = JCS_GRAYSCALE;
    } else if (cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB) {
        cinfo->out_color_space = JCS_RGB;
    } else if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        cinfo->out_color_space = JCS_CMYK;  // turned into RGB below
    } else {
        return 3;
    }
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned>(denominator);
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    out->channels = cmyk ? 3 : cinfo->output_components;
    out->bits = 8;
    if (!allocate_picture(*out)) return 5;
    const size_t stride = size_t(out->width) * size_t(out->channels);
    // CMYK rows go through a buffer of the library's pool (freed with the decoder).
    JSAMPARRAY ink = cmyk ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                        JPOOL_IMAGE, cinfo->output_width * 4, 1)
                          : nullptr;
    // Files with an Adobe marker store inverted inks (as Photoshop writes them).
    const unsigned flip = cmyk && !cinfo->saw_Adobe_marker ? 255 : 0;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out->data.data() + size_t(cinfo->output_scanline) * stride;
        if (!cmyk) {
            jpeg_read_scanlines(cinfo, &row, 1);
        } else {
            jpeg_read_scanlines(cinfo, ink, 1);
            const JSAMPLE* k = ink[0];
            for (size_t x = 0; x < size_t(out->width); ++x, k += 4) {
                const unsigned black = k[3] ^ flip;
                for (int c = 0; c < 3; ++c)
                    row[3 * x + size_t(c)] = JSAMPLE(((k[c] ^ flip) * black + 127) / 255);
            }
        }
        if (err->truncated) return 4;
    }
    jpeg_finish_decompress(cinfo);
    return err->truncated ? 4 : 0;
}

int run_header(jpeg_decompress_struct* cinfo, ErrorManager* err, const unsigned char* data,
               unsigned long size, JpegInfo* info) {
    if (setjmp(err->jump)) return 1;
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    info->width = static_cast<int>(cinfo->image_width);
    info->height = static_cast<int>(cinfo->image_height);
    info->components = cinfo->num_components;
    return 0;
}

// Rows to encode: `components` samples per pixel of colour space `space`, rows `stride`
// bytes apart.
struct EncodeSource {
    const uint8_t* data;
    size_t stride;
    int width;
    int height;
    int components;
    J_COLOR_SPACE space;
};

int run_encode(jpeg_compress_struct* cinfo, ErrorManager* err, const EncodeSource* src,
               int quality, unsigned char** buffer, unsigned long* size) {
    if (setjmp(err->jump)) return 1;
    jpeg_mem_dest(cinfo, buffer, size);
    cinfo->image_width = static_cast<JDIMENSION>(src->width);
    cinfo->image_height = static_cast<JDIMENSION>(src->height);
    cinfo->input_components = src->components;
    cinfo->in_color_space = src->space;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row =
            const_cast<JSAMPLE*>(src->data) + size_t(cinfo->next_scanline) * src->stride;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

Result<std::string> encode(const EncodeSource& src, int quality) {
    if (src.width < 1 || src.height < 1 || src.width > 65500 || src.height > 65500)
        return Status{Error::bad_parameter, "JPEG takes 8-bit grey or RGB up to 65500 pixels"};
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    init_errors(err);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int rc = run_encode(&cinfo, &err, &src, quality, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    std::string out;
    if (rc == 0 && buffer) out.assign(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    if (rc != 0) return picture_refusal(Error::io, "JPEG encoder", err.text, "failed");
    return out;
}

bool valid_size(std::string_view file) {
    return !file.empty() && file.size() <= static_cast<size_t>(static_cast<unsigned long>(-1));
}

}  // namespace

Result<JpegInfo> read_jpeg_info(std::string_view file) {
    if (!valid_size(file)) return Status{Error::format, "empty JPEG file"};
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    init_errors(err);
    cinfo.err = &err.pub;
    jpeg_create_decompress(&cinfo);
    JpegInfo info;
    int rc = run_header(&cinfo, &err, reinterpret_cast<const unsigned char*>(file.data()),
                        static_cast<unsigned long>(file.size()), &info);
    jpeg_destroy_decompress(&cinfo);
    if (rc != 0) return picture_refusal(Error::format, "JPEG file", err.text, "damaged header");
    return info;
}

Result<Picture> decode_jpeg(std::string_view file, int scale_denominator) {
    if (!valid_size(file)) return Status{Error::format, "empty JPEG file"};
    if (scale_denominator != 1 && scale_denominator != 2 && scale_denominator != 4 &&
        scale_denominator != 8)
        return Status{Error::bad_parameter, "JPEG scale must be 1, 2, 4 or 8"};
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    init_errors(err);
    cinfo.err = &err.pub;
    jpeg_create_decompress(&cinfo);
    Picture pic;
    Status refusal;
    int rc = run_decode(&cinfo, &err, reinterpret_cast<const unsigned char*>(file.data()),
                        static_cast<unsigned long>(file.size()), scale_denominator, &pic, &refusal);
    jpeg_destroy_decompress(&cinfo);
    switch (rc) {
        case 0:
            return pic;
        case 2:
            return refusal;
        case 3:
            return Status{Error::unsupported, "JPEG colour space is neither grey nor RGB"};
        case 4:
            return Status{Error::format, "JPEG file ends before its last row"};
        case 5:
            return Status{Error::out_of_memory, "no memory for the picture"};
        default:
            return picture_refusal(Error::format, "JPEG file", err.text, "damaged file");
    }
}

Result<std::string> encode_jpeg(const Picture& pic, int quality) {
    if (pic.bits != 8 || (pic.channels != 1 && pic.channels != 3))
        return Status{Error::bad_parameter, "JPEG takes 8-bit grey or RGB up to 65500 pixels"};
    return encode({pic.data.data(), size_t(pic.width) * size_t(pic.channels), pic.width,
                   pic.height, pic.channels, pic.channels == 1 ? JCS_GRAYSCALE : JCS_RGB},
                  quality);
}

Result<std::string> encode_jpeg(const Bitmap& bitmap, int quality) {
    if (bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
        return Status{Error::bad_parameter, "JPEG: empty or inconsistent bitmap"};
    // 0xffRRGGBB words are the bytes B, G, R, unused in this machine's order; the
    // library converts them with the same arithmetic as R, G, B samples.
    static_assert(std::endian::native == std::endian::little);
    return encode({reinterpret_cast<const uint8_t*>(bitmap.pixels.data()),
                   size_t(bitmap.width) * 4, bitmap.width, bitmap.height, 4, JCS_EXT_BGRX},
                  quality);
}

}  // namespace kv
