#pragma once
// Picture files for the tests, made by the real libraries (libpng, libjpeg, libtiff)
// or byte by byte (BMP, PPM), independent of the program's codecs.

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace kv::test {

/// A temporary folder removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kv_pic_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string read_bytes(const std::string& path) {
    auto r = read_small_file(path, size_t{1} << 31);
    return r ? *r : std::string();
}

/// Samples 0..max from (x, y, channel), different in every channel.
inline unsigned pattern(int x, int y, int c, unsigned max) {
    return (unsigned(x) * 37u + unsigned(y) * 101u + unsigned(c) * 59u) % (max + 1);
}

/// A PNG written by libpng. `rows` holds the packed rows as libpng wants them;
/// `palette_alpha` gives a tRNS chunk with the alpha of the first palette entries.
inline std::string png_file(int w, int h, int colour_type, int depth,
                            const std::vector<std::vector<uint8_t>>& rows,
                            const std::vector<png_color>& palette = {}, bool interlaced = false,
                            const std::vector<png_byte>& palette_alpha = {}) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!palette_alpha.empty())
        png_set_tRNS(png, info, palette_alpha.data(), int(palette_alpha.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

/// A JPEG written by libjpeg from 8-bit interleaved samples of `components` per pixel in
/// colour space `space` (grey, RGB, CMYK), optionally progressive.
inline std::string jpeg_encode(int w, int h, J_COLOR_SPACE space, int components,
                               const std::vector<uint8_t>& samples, int quality,
                               bool progressive = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) +
                       size_t(c.next_scanline) * size_t(w) * size_t(components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

/// A JPEG written by libjpeg from 8-bit interleaved samples (1 or 3 channels).
inline std::string jpeg_file(int w, int h, int channels, const std::vector<uint8_t>& samples,
                             int quality = 95) {
    return jpeg_encode(w, h, channels == 1 ? JCS_GRAYSCALE : JCS_RGB, channels, samples,
                       quality);
}

/// What libjpeg itself decodes from a file (the reference for our reader).
struct JpegPixels {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
};
inline JpegPixels jpeg_decode_reference(const std::string& file, int denominator = 1) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&d, TRUE);
    d.scale_num = 1;
    d.scale_denom = unsigned(denominator);
    if (d.num_components == 3) d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    JpegPixels p{int(d.output_width), int(d.output_height), d.output_components, {}};
    p.samples.resize(size_t(p.width) * p.height * p.channels);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = p.samples.data() + size_t(d.output_scanline) * p.width * p.channels;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

/// Tags of a TIFF written by libtiff.
struct TiffLayout {
    int width = 0, height = 0;
    uint16_t spp = 1, bps = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::vector<uint16_t> colormap;  ///< 3 x 2^bps entries for palettes
    std::string datetime;            ///< TIFFTAG_DATETIME when not empty
};

/// Writes a TIFF with libtiff; `rows[p][y]` are the packed rows of plane p (one plane
/// for contiguous data).
inline void tiff_file(const std::string& path, const TiffLayout& s,
                      const std::vector<std::vector<std::vector<uint8_t>>>& planes) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
    if (s.spp == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!s.colormap.empty()) {
        size_t n = s.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                     s.colormap.data() + 2 * n);
    }
    if (!s.datetime.empty()) TIFFSetField(t, TIFFTAG_DATETIME, s.datetime.c_str());
    for (size_t p = 0; p < planes.size(); ++p)
        for (int y = 0; y < s.height; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t*>(planes[p][size_t(y)].data()), uint32_t(y),
                              uint16_t(p));
    TIFFClose(t);
}

/// Little-endian helpers for hand-made headers.
inline void le16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

/// A BMP file: info header (40 bytes) or core header (12), colour table, pixel bytes as
/// given (rows already padded and ordered).
inline std::string bmp_file(int w, int h, int bpp, uint32_t compression,
                            const std::vector<uint32_t>& table, const std::string& pixels,
                            const std::vector<uint32_t>& masks = {}, bool core = false) {
    std::string head;
    const uint32_t info = core ? 12 : 40;
    const uint32_t table_bytes = uint32_t(table.size()) * (core ? 3 : 4);
    const uint32_t offset = 14 + info + uint32_t(masks.size()) * 4 + table_bytes;
    head += "BM";
    le32(head, offset + uint32_t(pixels.size()));
    le32(head, 0);
    le32(head, offset);
    le32(head, info);
    if (core) {
        le16(head, unsigned(w));
        le16(head, unsigned(h));
        le16(head, 1);
        le16(head, unsigned(bpp));
    } else {
        le32(head, uint32_t(w));
        le32(head, uint32_t(h));
        le16(head, 1);
        le16(head, unsigned(bpp));
        le32(head, compression);
        le32(head, uint32_t(pixels.size()));
        le32(head, 2835);
        le32(head, 2835);
        le32(head, uint32_t(table.size()));
        le32(head, 0);
    }
    for (uint32_t m : masks) le32(head, m);
    for (uint32_t c : table) {
        head += char(c & 0xFF);          // blue
        head += char((c >> 8) & 0xFF);   // green
        head += char((c >> 16) & 0xFF);  // red
        if (!core) head += '\0';
    }
    return head + pixels;
}

}  // namespace kv::test
