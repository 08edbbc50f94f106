/*
 * Reads BMP files into 8-bit RGB pictures and writes 8-bit grey or RGB pictures as BMP. decode_bmp
 * first has read_header check the signature, header version, depth and compression pairing, colour
 * table and pixel offset. It then checks that the pixel data can fill the picture, allocates it
 * and hands it to decode_uncompressed or decode_rle. Both write rows top row first, three bytes
 * per pixel, through put_index for palette depths or Channel for bit-field depths. encode_bmp
 * writes a 40-byte info header, a grey colour table for one-channel pictures, and bottom-up rows
 * padded to four bytes.
 */
#include "io/bmp_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kv {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Little-endian read of f[at..at+3] without bounds checks; read_header only calls it at offsets
// its size checks cover.
uint32_t get_u32(std::string_view f, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(f[at + size_t(i)]);
    return v;
}
// Little-endian 16-bit read, likewise unchecked.
uint16_t get_u16(std::string_view f, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) |
                                 (static_cast<uint8_t>(f[at + 1]) << 8));
}

// Every damage report is Error::format with a common prefix.
Status damaged(const std::string& what) {
    return {Error::format, "BMP file: " + what};
}

// One colour channel described by a bit mask, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    // Position of the mask's lowest set bit.
    int shift = 0;
    // Largest channel value once shifted down, e.g. 31 for the 5-bit mask 0x7C00 with shift 10.
    uint32_t max = 0;

    // A zero mask leaves max at 0, so the channel reads as 0. A contiguous mask passes the test
    // (max & (max + 1)) == 0, a full 32-bit one too since max + 1 wraps to 0; a mask with holes
    // such as 0b1011 keeps its low run of ones, max 3.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        max = m >> shift;
        // A mask with holes is not a channel anyone writes; use its low run only.
        max = (max & (max + 1)) == 0 ? max : ((1u << std::countr_one(max)) - 1);
    }
    // Scales to 0..255 with rounding: (v * 510 + max) / (2 max) is v * 255 / max rounded half up,
    // so with max 31, v 16 gives 8191 / 62 = 132.
    uint8_t operator()(uint32_t pixel) const {
        if (max == 0) return 0;
        // In 64 bits: a channel may be up to 32 bits wide.
        const uint64_t v = (pixel >> shift) & max;
        return static_cast<uint8_t>((v * 255u * 2 + max) / (uint64_t{2} * max));
    }
};

// What read_header learns: the picture size with rows always counted positive, the depth,
// compression, file offset of the pixels, bit-field masks and the colour table already in RGB
// order.
struct Header {
    int64_t width = 0, height = 0;
    bool top_down = false;
    int bpp = 0;
    uint32_t compression = kRgb;
    size_t pixel_offset = 0;
    std::array<uint32_t, 3> masks{};
    std::vector<std::array<uint8_t, 3>> palette;  // R, G, B
};

// Validates the header and reads the colour table; every failure is a Status, so decode_bmp
// allocates only from checked numbers.
Result<Header> read_header(std::string_view f) {
    // 26 bytes cover the 14-byte file header and the 12-byte core header, the smallest readable.
    if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') return damaged("no bitmap signature");
    Header h;
    h.pixel_offset = get_u32(f, 10);
    const uint32_t info_size = get_u32(f, 14);
    // The colour table, or the masks of a 40-byte header, follow the info header directly.
    size_t palette_at = 14 + size_t(info_size);
    int palette_entry = 4;
    uint32_t colours_used = 0;
    // Core header: 16-bit unsigned sides, rows always bottom-up, and 3-byte table entries without
    // a reserved byte.
    if (info_size == 12) {
        h.width = get_u16(f, 18);
        h.height = get_u16(f, 20);
        h.bpp = get_u16(f, 24);
        palette_entry = 3;
    } else if (info_size >= 40 && info_size <= 4096) {
        if (f.size() < 14 + size_t(info_size)) return damaged("truncated header");
        h.width = static_cast<int32_t>(get_u32(f, 18));
        // A negative height marks top-down rows: -480 gives height 480 with top_down set. Negating
        // in 64 bits keeps INT32_MIN from overflowing.
        int32_t height = static_cast<int32_t>(get_u32(f, 22));
        h.top_down = height < 0;
        h.height = h.top_down ? -int64_t(height) : height;
        h.bpp = get_u16(f, 28);
        h.compression = get_u32(f, 30);
        colours_used = get_u32(f, 46);
        // Headers of 52 bytes or more hold the masks at offset 54; a 40-byte header has them after
        // it, which moves the colour table back by 12 bytes, or 16 when an alpha mask is stored
        // too.
        if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
            if (info_size >= 52) {
                h.masks = {get_u32(f, 54), get_u32(f, 58), get_u32(f, 62)};
            } else {
                if (f.size() < palette_at + 12) return damaged("truncated bit masks");
                h.masks = {get_u32(f, palette_at), get_u32(f, palette_at + 4),
                           get_u32(f, palette_at + 8)};
                palette_at += h.compression == kAlphaBitFields ? 16 : 12;
            }
        }
    } else {
        return damaged("unknown header size " + std::to_string(info_size));
    }
    if (h.compression == 4 || h.compression == 5)
        return Status{Error::unsupported, "BMP file with embedded JPEG or PNG data"};
    if (Status s = check_picture_size(h.width, h.height); !s) return s;
    switch (h.bpp) {
        case 1:
        case 4:
        case 8:
            // Palette depths take no compression, or RLE8 only at 8 bits and RLE4 only at 4.
            if (h.compression != kRgb && !(h.compression == kRle8 && h.bpp == 8) &&
                !(h.compression == kRle4 && h.bpp == 4))
                return damaged("compression does not fit the depth");
            break;
        case 16:
        case 32:
            // Without masks, 16 bits means 5 bits each for red, green and blue, and 32 bits means
            // 8 each in the low three bytes.
            if (h.compression == kRgb)
                h.masks = h.bpp == 16 ? std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                                      : std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
            else if (h.compression != kBitFields && h.compression != kAlphaBitFields)
                return damaged("compression does not fit the depth");
            break;
        case 24:
            if (h.compression != kRgb) return damaged("compression does not fit the depth");
            break;
        default:
            return damaged("unsupported depth " + std::to_string(h.bpp));
    }
    // decode_rle counts rows from the bottom, so top-down run-length data is refused.
    if ((h.compression == kRle8 || h.compression == kRle4) && h.top_down)
        return damaged("run-length coded rows must be bottom-up");
    if (h.bpp <= 8) {
        // The table length is the colours-used field, or 2^bpp when that is 0, at most 256, then
        // cut where the pixels start: an 8-bit file with a 40-byte header and pixels at 118 holds
        // min(256, (118 - 54) / 4) = 16 entries.
        size_t count = colours_used ? colours_used : (size_t{1} << h.bpp);
        if (count > 256) count = 256;
        // Writers often store a shorter table than the depth allows; the table then
        // ends where the pixels begin.
        if (h.pixel_offset > palette_at)
            count = std::min(count, (h.pixel_offset - palette_at) / size_t(palette_entry));
        // Checked before any entry is read.
        if (palette_at + count * size_t(palette_entry) > f.size())
            return damaged("truncated colour table");
        h.palette.resize(count);
        for (size_t i = 0; i < count; ++i) {
            size_t at = palette_at + i * size_t(palette_entry);
            // Entries are stored blue, green, red.
            h.palette[i] = {static_cast<uint8_t>(f[at + 2]), static_cast<uint8_t>(f[at + 1]),
                            static_cast<uint8_t>(f[at])};
        }
    }
    // This also keeps file.size() - pixel_offset in decode_bmp from wrapping.
    if (h.pixel_offset < 14 + size_t(info_size) || h.pixel_offset > f.size())
        return damaged("pixel data offset outside the file");
    return h;
}

// Copies the RGB of a table entry to dst.
void put_index(const Header& h, uint8_t* dst, unsigned index) {
    if (index < h.palette.size()) {
        std::memcpy(dst, h.palette[index].data(), 3);
    } else {
        dst[0] = dst[1] = dst[2] = 0;  // an index beyond the table draws black
    }
}

// Bytes per stored row, padded to a multiple of 4: 5 pixels at 24 bits take 120 bits, rounded up
// to 128, so 16 bytes.
size_t row_stride(const Header& h) {
    return ((size_t(h.width) * size_t(h.bpp) + 31) / 32) * 4;
}

Status decode_uncompressed(std::string_view f, const Header& h, Picture& pic) {
    const size_t stride = row_stride(h);
    // The masks are zero for palette and 24-bit depths, where these channels go unused.
    const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]);
    const auto* base = reinterpret_cast<const uint8_t*>(f.data()) + h.pixel_offset;
    const size_t w = size_t(h.width);
    for (int64_t y = 0; y < h.height; ++y) {
        // Bottom-up files store the top output row last.
        const uint8_t* src = base + stride * size_t(h.top_down ? y : h.height - 1 - y);
        uint8_t* dst = pic.data.data() + size_t(y) * w * 3;
        switch (h.bpp) {
            case 1:
                for (size_t x = 0; x < w; ++x)
                    put_index(h, dst + 3 * x, (src[x >> 3] >> (7 - (x & 7))) & 1);
                break;
            case 4:
                for (size_t x = 0; x < w; ++x)
                    put_index(h, dst + 3 * x, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
                break;
            case 8:
                for (size_t x = 0; x < w; ++x) put_index(h, dst + 3 * x, src[x]);
                break;
            case 24:
                for (size_t x = 0; x < w; ++x, src += 3, dst += 3) {
                    // 24-bit pixels are stored blue, green, red.
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                }
                break;
            case 16:
                for (size_t x = 0; x < w; ++x, src += 2, dst += 3) {
                    // Assembled little-endian so that the masks apply to the value as the header
                    // describes it.
                    uint32_t px = uint32_t(src[0]) | (uint32_t(src[1]) << 8);
                    dst[0] = r(px);
                    dst[1] = g(px);
                    dst[2] = b(px);
                }
                break;
            case 32:
                for (size_t x = 0; x < w; ++x, src += 4, dst += 3) {
                    uint32_t px = uint32_t(src[0]) | (uint32_t(src[1]) << 8) |
                                  (uint32_t(src[2]) << 16) | (uint32_t(src[3]) << 24);
                    dst[0] = r(px);
                    dst[1] = g(px);
                    dst[2] = b(px);
                }
                break;
        }
    }
    return Status::success();
}

// Run-length coded 8- and 4-bit data. Pixels the codes skip keep colour index 0, as the
// platform decoder draws them; codes that leave the picture end the data.
Status decode_rle(std::string_view f, const Header& h, Picture& pic) {
    // p walks the run codes; every read is checked against end first.
    const auto* p = reinterpret_cast<const uint8_t*>(f.data()) + h.pixel_offset;
    const auto* end = reinterpret_cast<const uint8_t*>(f.data()) + f.size();
    const int64_t w = h.width;
    const bool four = h.compression == kRle4;
    int64_t x = 0, y = 0;  // y counts from the bottom row
    // Pixels outside the picture are dropped but still advance x, so a run that overflows its row
    // is cut off rather than wrapped.
    auto put = [&](unsigned index) {
        if (x < w && y < h.height)
            put_index(h, pic.data.data() + (size_t(h.height - 1 - y) * size_t(w) + size_t(x)) * 3,
                      index);
        ++x;
    };
    // Every pixel starts as table index 0, which stays wherever the codes skip.
    for (int64_t i = 0; i < w * h.height; ++i) put_index(h, pic.data.data() + size_t(i) * 3, 0);
    for (;;) {
        if (end - p < 2) return damaged("run-length data truncated");
        uint8_t count = p[0], value = p[1];
        p += 2;
        // Encoded run: count pixels of one value; at 4 bits the two nibbles alternate, so count 5
        // with 0x12 draws 1, 2, 1, 2, 1.
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        // Escape codes: 0 ends the line, 1 ends the bitmap, 2 moves right and up by the next two
        // bytes.
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return Status::success();
        } else if (value == 2) {
            if (end - p < 2) return damaged("run-length data truncated");
            x += p[0];
            y += p[1];
            p += 2;
        } else {
            // Absolute run: value literal pixels whose bytes are padded to an even count; 5
            // four-bit pixels use 3 bytes plus 1 of padding.
            size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            size_t padded = (bytes + 1) & ~size_t{1};
            if (size_t(end - p) < padded) return damaged("run-length data truncated");
            for (int i = 0; i < value; ++i)
                put(four ? ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            p += padded;
        }
        // A code that moves past the top row ends decoding successfully.
        if (y >= h.height) return Status::success();
    }
}

// Little-endian writers matching the file layout.
void put_u16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Allocates only after read_header and the size checks have passed.
Result<Picture> decode_bmp(std::string_view file) {
    Result<Header> header = read_header(file);
    if (!header) return header.status();
    const Header& h = *header;
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    // Uncompressed rows must all be in the file; checked before the picture is allocated.
    if (!rle && row_stride(h) * size_t(h.height) > file.size() - h.pixel_offset)
        return damaged("pixel data truncated");
    // A run code of two bytes draws at most 255 pixels, and encoders write codes for every
    // pixel; a picture far larger than its codes can draw is not a picture (and would
    // cost its full size in memory). Up to 256 x 256 pixels pass regardless.
    if (rle) {
        // file.size() - pixel_offset cannot wrap, since read_header keeps pixel_offset within the
        // file.
        if (Status s = check_picture_fill(h.width, h.height, file.size() - h.pixel_offset, 128,
                                          int64_t{1} << 16);
            !s)
            return damaged("run-length data too short for the picture size");
    }
    // A 3-channel 8-bit picture of the header's size; allocate_picture provides pic.data for the
    // decoders.
    Picture pic;
    pic.width = int(h.width);
    pic.height = int(h.height);
    pic.channels = 3;
    pic.bits = 8;
    if (Status s = allocate_picture(pic); !s) return s;
    Status s = rle ? decode_rle(file, h, pic) : decode_uncompressed(file, h, pic);
    if (!s) return s;
    return pic;
}

std::string encode_bmp(const Picture& pic) {
    const bool grey = pic.channels == 1;
    const size_t w = size_t(pic.width), h = size_t(pic.height);
    // Rows padded to 4 bytes, at 8 bits per pixel for grey and 24 for RGB.
    const size_t stride = ((w * (grey ? 8 : 24) + 31) / 32) * 4;
    const uint32_t table = grey ? 256 * 4 : 0;
    // Pixels start after the 14-byte file header, the 40-byte info header and, for grey, the
    // 1024-byte table.
    const uint32_t offset = 14 + 40 + table;
    const size_t image_bytes = stride * h;
    std::string out;
    out.reserve(offset + image_bytes);
    out += "BM";
    put_u32(out, uint32_t(offset + image_bytes));
    put_u32(out, 0);
    put_u32(out, offset);
    put_u32(out, 40);
    put_u32(out, uint32_t(w));
    // A positive height declares bottom-up rows, which the loop below writes from the last row.
    put_u32(out, uint32_t(h));
    put_u16(out, 1);
    put_u16(out, grey ? 8 : 24);
    put_u32(out, kRgb);
    put_u32(out, uint32_t(image_bytes));
    put_u32(out, 2835);  // 72 dpi
    put_u32(out, 2835);
    // Colours used: the full 256-entry grey table.
    put_u32(out, grey ? 256 : 0);
    put_u32(out, 0);
    if (grey)
        for (int i = 0; i < 256; ++i) put_u32(out, uint32_t(i) * 0x010101u);
    // Zero-filled once; only the pixel bytes are overwritten, so the row padding stays zero.
    std::string row(stride, '\0');
    for (size_t y = h; y-- > 0;) {
        const uint8_t* src = pic.data.data() + y * w * size_t(pic.channels);
        if (grey) {
            std::memcpy(row.data(), src, w);
        } else {
            for (size_t x = 0; x < w; ++x) {
                // RGB to the file's blue, green, red order.
                row[3 * x] = char(src[3 * x + 2]);
                row[3 * x + 1] = char(src[3 * x + 1]);
                row[3 * x + 2] = char(src[3 * x]);
            }
        }
        out += row;
    }
    return out;
}

}  // namespace kv
