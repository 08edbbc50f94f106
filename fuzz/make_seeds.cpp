// Writes the fuzz targets' seed corpora: small valid files of every variant each parser
// takes, made with the real libraries (libpng, libjpeg, libtiff), the engine's writers
// or byte by byte. Run by hand when a parser learns a new variant:
//   build/fuzz/fuzz/kelvarin-fuzz-seeds fuzz/corpus
// Files named "regress-*" are inputs that once crashed a parser; they are kept as they
// are and never written here.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "colour/debayer.h"
#include "core/atomic_file.h"
#include "core/settings_file.h"
#include "image/header_cards.h"
#include "image/image.h"
#include "io/bmp_format.h"
#include "io/fits.h"
#include "io/tiff_format.h"
#include "stack/shift_list.h"
#include "stack/stack_partial.h"
#include "picture_files.h"
#include "view/slot_view.h"
#include "workbench/histogram_presets.h"

namespace {

using namespace kv;
using namespace kv::test;
namespace fs = std::filesystem;

// Corpus folder from the command line, set in main before any seed function runs; put and the
// partial-stack writer both build their paths below it.
fs::path g_root;

// Each target gets its own subfolder, made on first use; create_directories does nothing when the
// folder already exists.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_root / target);
    write_bytes((g_root / target / name).string(), bytes);
}

// ------------------------------------------------------------------ FITS

std::string card(const std::string& text) {
    // Every FITS card is exactly 80 characters: longer text is cut, shorter text is padded with
    // spaces.
    std::string c = text.substr(0, 80);
    c.resize(80, ' ');
    return c;
}

// The key is padded to 8 characters, then "= ", then the value right-aligned in 20 characters, so
// value "T" ends in column 30; a value of 20 characters or more is kept whole and shifts nothing
// to the left.
std::string value_card(const std::string& key, const std::string& value) {
    std::string k = key;
    k.resize(8, ' ');
    std::string v = value;
    if (v.size() < 20) v = std::string(20 - v.size(), ' ') + v;
    return card(k + "= " + v);
}

// A FITS file: the cards, END, padding to a block, the data, padding.
std::string fits_file(const std::vector<std::string>& cards, const std::string& data) {
    std::string out;
    for (const std::string& c : cards) out += c;
    out += card("END");
    // Header padded with spaces to a multiple of 2880, e.g. 5 cards plus END are 480 bytes and
    // become 2880; the data is then padded with zero bytes the same way.
    out.resize((out.size() + 2879) / 2880 * 2880, ' ');
    out += data;
    out.resize((out.size() + 2879) / 2880 * 2880, '\0');
    return out;
}

// Makes count samples of |bitpix| / 8 bytes each, most significant byte first; integer depths take
// a hashed value of index and seed, while -32 and -64 store small floats and doubles by their bit
// patterns.
std::string big_endian_samples(int bitpix, int count, int seed) {
    std::string d;
    const int bytes = std::abs(bitpix) / 8;
    for (int i = 0; i < count; ++i) {
        // The product wraps in unsigned arithmetic; for narrow depths only the low bytes of v are
        // written below, e.g. bitpix 8 keeps only the lowest byte.
        uint64_t v = uint64_t(i * 2654435761u + unsigned(seed) * 40503u);
        if (bitpix == -32) {
            float f = float(i % 17) * 3.5f - 10.0f;
            uint32_t u;
            // memcpy moves the float's bits into u, so the byte loop writes the IEEE pattern
            // big-endian.
            std::memcpy(&u, &f, 4);
            v = u;
        } else if (bitpix == -64) {
            double f = double(i % 23) * 1.25 - 7.0;
            std::memcpy(&v, &f, 8);
        }
        // Bytes go from the highest byte of the sample's width downwards, e.g. a 16-bit value
        // 0x1234 becomes 0x12 then 0x34.
        for (int b = bytes - 1; b >= 0; --b) d += char((v >> (8 * b)) & 0xFF);
    }
    return d;
}

// Cards of a primary image header without END, which fits_file adds; NAXIS3 is only added when
// naxis is 3, and callers append further keywords to the returned list.
std::vector<std::string> image_cards(int bitpix, int naxis, int w, int h, int n3 = 0) {
    std::vector<std::string> c = {value_card("SIMPLE", "T"),
                                  value_card("BITPIX", std::to_string(bitpix)),
                                  value_card("NAXIS", std::to_string(naxis)),
                                  value_card("NAXIS1", std::to_string(w)),
                                  value_card("NAXIS2", std::to_string(h))};
    if (naxis == 3) c.push_back(value_card("NAXIS3", std::to_string(n3)));
    return c;
}

void fits_seeds() {
    const int w = 7, h = 5;
    // One plain file per BITPIX; the bitpix itself is the seed, so each depth gets different
    // samples.
    for (int bitpix : {8, 16, 32, -32, -64}) {
        auto cards = image_cards(bitpix, 2, w, h);
        put("fits", "plain" + std::to_string(bitpix) + ".fit",
            fits_file(cards, big_endian_samples(bitpix, w * h, bitpix)));
    }
    {
        auto cards = image_cards(16, 2, w, h);
        // 16-bit data with BZERO, BSCALE and BLANK as keywords.
        cards.push_back(value_card("BZERO", "32768"));
        cards.push_back(value_card("BSCALE", "1"));
        cards.push_back(value_card("BLANK", "-32768"));
        put("fits", "bzero-blank16.fit", fits_file(cards, big_endian_samples(16, w * h, 3)));
    }
    {
        auto cards = image_cards(32, 2, w, h);
        // BZERO written with a decimal comma, and BLANK and another value carried in COMMENT cards
        // rather than as keywords, so the corpus holds these spellings too.
        cards.push_back(value_card("BZERO", "1,5"));
        cards.push_back(value_card("BSCALE", "0.25"));
        cards.push_back(card("COMMENT BLANK               -12.5"));
        cards.push_back(card("COMMENT MDarkRMS    3.25"));
        put("fits", "scaled-comments32.fit", fits_file(cards, big_endian_samples(32, w * h, 4)));
    }
    {
        // Three -32 planes, so the data is w * h * 3 samples, with a CTYPE3 keyword and a
        // KVHistPar comment card.
        auto cards = image_cards(-32, 3, w, h, 3);
        cards.push_back(value_card("CTYPE3", "'YUV'"));
        cards.push_back(card("COMMENT KVHistPar Min      100 Max     2000 Gam 1.20 Typ 1"));
        put("fits", "colour3-yuv.fit", fits_file(cards, big_endian_samples(-32, w * h * 3, 5)));
    }
    {
        // 8-bit data with NAXIS3 of 2: two planes of w * h samples.
        auto cards = image_cards(8, 3, w, h, 2);
        put("fits", "colour2.fit", fits_file(cards, big_endian_samples(8, w * h * 2, 6)));
    }
    {
        // 36 cards: the data start at 2880 exactly.
        auto cards = image_cards(16, 2, w, h);
        while (cards.size() < 35) cards.push_back(card("HISTORY filler"));
        // Five image cards, 30 HISTORY cards and END make 36 cards of 80 bytes, so the header
        // fills one block with no space padding.
        put("fits", "cards36.fit", fits_file(cards, big_endian_samples(16, w * h, 7)));
    }
    {
        auto cards = image_cards(-64, 2, w, h);
        // Floating-point data combined with BSCALE and BLANK keywords.
        cards.push_back(value_card("BSCALE", "2"));
        cards.push_back(value_card("BLANK", "5"));
        put("fits", "scaled-blank-64.fit", fits_file(cards, big_endian_samples(-64, w * h, 8)));
    }
    // What the writer makes, at each depth it writes.
    Image im;
    // A 6 by 4 three-plane image for the writer; pixel 5 of each plane is transparent, the others
    // are i * p * 10.5, e.g. pixel 2 of plane 3 is 63.
    im.width = 6;
    im.height = 4;
    im.plane_count = 3;
    im.is_colour = true;
    im.allocate(3);
    for (int p = 1; p <= 3; ++p)
        for (size_t i = 0; i < im.plane(p).size(); ++i)
            im.plane(p)[i] = i == 5 ? kTransparent : float(i * p) * 10.5f;
    // write_fits takes a path, so each depth is written to one temporary file and read back into
    // the corpus; only depths where the writer succeeds are kept, and the file is removed after
    // the loop.
    const fs::path tmp = fs::temp_directory_path() / "kv_seed.fit";
    for (int bitpix : {16, 32, -32}) {
        HeaderCards cards;
        cards.make_minimal(im.width, im.height, true, 0);
        FitsWriteOptions o;
        o.bitpix = bitpix;
        // Every written file carries the same stored display values.
        o.display = StoredDisplay{10, 300, 1.5f, 0};
        if (write_fits(tmp.string(), im, cards, o))
            put("fits", "written" + std::to_string(bitpix) + ".fit", read_bytes(tmp.string()));
    }
    fs::remove(tmp);
}

// ------------------------------------------------------------------ BMP

std::string padded_rows(int w, int h, int bpp, unsigned seed) {
    // Row length in bytes rounded up to a multiple of 4: 9 pixels at 24 bits are 216 bits, (216 +
    // 31) / 32 = 7 words, 28 bytes, of which the first 27 get pattern bytes and the last stays
    // zero.
    const size_t stride = ((size_t(w) * size_t(bpp) + 31) / 32) * 4;
    std::string out;
    for (int y = 0; y < h; ++y) {
        std::string row(stride, '\0');
        for (size_t i = 0; i < (size_t(w) * size_t(bpp) + 7) / 8; ++i)
            row[i] = char(pattern(int(i), y, int(seed), 255));
        out += row;
    }
    return out;
}

// n entries spread from 0 to 255, each level repeated in three bytes plus i, so for n 16 entry 1
// is 17 * 0x010101 + 1 = 0x111112; n must be at least 2, or the division is by zero.
std::vector<uint32_t> grey_table(int n) {
    std::vector<uint32_t> t;
    for (int i = 0; i < n; ++i) t.push_back(uint32_t(i * 255 / (n - 1)) * 0x010101u + uint32_t(i));
    return t;
}

void bmp_seeds() {
    const int w = 9, h = 4;
    // Width 9 leaves every depth with row padding, e.g. 9 one-bit pixels take 2 bytes of a 4-byte
    // row.
    put("bmp", "pal1.bmp", bmp_file(w, h, 1, 0, {0x000000, 0xFF8000}, padded_rows(w, h, 1, 1)));
    put("bmp", "pal4.bmp", bmp_file(w, h, 4, 0, grey_table(16), padded_rows(w, h, 4, 2)));
    put("bmp", "pal8.bmp", bmp_file(w, h, 8, 0, grey_table(256), padded_rows(w, h, 8, 3)));
    // An 8-bit image with a palette of only four entries.
    put("bmp", "pal8-short-table.bmp", bmp_file(w, h, 8, 0, grey_table(4), padded_rows(w, h, 8, 3)));
    put("bmp", "core8.bmp",
        bmp_file(w, h, 8, 0, grey_table(256), padded_rows(w, h, 8, 4), {}, true));
    put("bmp", "rgb24.bmp", bmp_file(w, h, 24, 0, {}, padded_rows(w, h, 24, 5)));
    // A negative height with the rows given in the same order as the bottom-up file.
    put("bmp", "rgb24-topdown.bmp", bmp_file(w, -h, 24, 0, {}, padded_rows(w, h, 24, 6)));
    put("bmp", "rgb16-555.bmp", bmp_file(w, h, 16, 0, {}, padded_rows(w, h, 16, 7)));
    // The 16-bit and 32-bit variants with compression argument 3 pass their three masks as the
    // last argument.
    put("bmp", "rgb16-565.bmp",
        bmp_file(w, h, 16, 3, {}, padded_rows(w, h, 16, 8), {0xF800, 0x07E0, 0x001F}));
    put("bmp", "rgb32.bmp", bmp_file(w, h, 32, 0, {}, padded_rows(w, h, 32, 9)));
    put("bmp", "rgb32-fields.bmp",
        bmp_file(w, h, 32, 3, {}, padded_rows(w, h, 32, 10), {0xFF000000, 0xFF0000, 0xFF00}));
    // Run-length data: runs, an absolute run, a delta, end of line, end of bitmap.
    const std::string rle8("\x03\x05" "\x00\x03\x01\x02\x03\x00" "\x00\x02\x01\x01"
                           "\x00\x00" "\x09\x07" "\x00\x00" "\x00\x01",
                           20);
    // Run-length data goes in as hand-made byte strings with compression arguments 1 and 2 and a
    // 16-entry table, not as padded rows.
    put("bmp", "rle8.bmp", bmp_file(w, h, 8, 1, grey_table(16), rle8));
    const std::string rle4("\x04\x12\x00\x05\x34\x56\x70\x00\x00\x00\x09\xab\x00\x01", 14);
    put("bmp", "rle4.bmp", bmp_file(w, h, 4, 2, grey_table(16), rle4));
    // A file long enough for the recording-date scan, with a date near its start.
    std::string dated = bmp_file(20, 18, 24, 0, {}, padded_rows(20, 18, 24, 11));
    // The 21 replaced bytes are the date text between two NUL bytes.
    dated.replace(200, 21, std::string("\0" "2024:03:15 22:41:07\0", 21));
    put("bmp", "rgb24-dated.bmp", dated);
    // A 5 by 3 one-channel picture encoded by the engine's own BMP writer; each byte is i * 17,
    // wrapping in uint8_t past 255.
    Picture grey;
    grey.width = 5;
    grey.height = 3;
    grey.channels = 1;
    (void)allocate_picture(grey);
    for (size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = uint8_t(i * 17);
    put("bmp", "written-grey.bmp", encode_bmp(grey));
}

// ------------------------------------------------------------------ PPM

void ppm_seeds() {
    // Text header of magic, size and maximum; P6 means three samples per pixel, anything else one;
    // a maximum above 255 takes two bytes per sample; keep bytes are cut from the end, e.g. p6-cut
    // has an 11-byte header plus 72 data bytes, 83, minus 20 = 63.
    auto ppm = [](const char* magic, int w, int h, int max, size_t keep) {
        std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) +
                        "\n" + std::to_string(max) + "\n";
        const int channels = magic[1] == '6' ? 3 : 1;
        const int bytes = max > 255 ? 2 : 1;
        for (int i = 0; i < w * h * channels * bytes; ++i) s += char(pattern(i, i / 7, 0, 255));
        return s.substr(0, s.size() - keep);
    };
    put("ppm", "p5-8.pgm", ppm("P5", 6, 4, 255, 0));
    put("ppm", "p5-16.pgm", ppm("P5", 6, 4, 65535, 0));
    put("ppm", "p6-8.ppm", ppm("P6", 6, 4, 255, 0));
    put("ppm", "p6-12bit.ppm", ppm("P6", 6, 4, 4095, 0));
    put("ppm", "p6-cut.ppm", ppm("P6", 6, 4, 255, 20));
}

// ------------------------------------------------------------------ PNG

std::vector<std::vector<uint8_t>> packed_rows(int w, int h, int samples, int depth, int seed) {
    // Each row is the packed bit width rounded up to bytes, e.g. 7 grey pixels at 2 bits are 14
    // bits, 2 bytes; the pattern fills every byte, the unused bits of the last one included.
    const size_t bytes = (size_t(w) * size_t(samples) * size_t(depth) + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(bytes, 0));
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < bytes; ++i) rows[size_t(y)][i] = uint8_t(pattern(int(i), y, seed, 255));
    return rows;
}

void png_seeds() {
    const int w = 7, h = 5;
    // Grey images at each bit depth listed, with the depth as the seed.
    for (int depth : {1, 2, 4, 8, 16})
        put("png", "grey" + std::to_string(depth) + ".png",
            png_file(w, h, PNG_COLOR_TYPE_GRAY, depth, packed_rows(w, h, 1, depth, depth)));
    put("png", "grey-alpha8.png",
        png_file(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, packed_rows(w, h, 2, 8, 1)));
    put("png", "rgb8.png", png_file(w, h, PNG_COLOR_TYPE_RGB, 8, packed_rows(w, h, 3, 8, 2)));
    put("png", "rgb16.png", png_file(w, h, PNG_COLOR_TYPE_RGB, 16, packed_rows(w, h, 3, 16, 3)));
    put("png", "rgba8.png", png_file(w, h, PNG_COLOR_TYPE_RGBA, 8, packed_rows(w, h, 4, 8, 4)));
    put("png", "rgb8-interlaced.png",
        png_file(w, h, PNG_COLOR_TYPE_RGB, 8, packed_rows(w, h, 3, 8, 5), {}, true));
    // A 16-entry palette for 4-bit indices; the 2-bit file takes its first four entries, as many
    // as 2-bit indices can reach.
    std::vector<png_color> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back({png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7)});
    put("png", "palette4.png",
        png_file(w, h, PNG_COLOR_TYPE_PALETTE, 4, packed_rows(w, h, 1, 4, 6), palette));
    put("png", "palette2-trns.png",
        png_file(w, h, PNG_COLOR_TYPE_PALETTE, 2, packed_rows(w, h, 1, 2, 7),
                 {palette.begin(), palette.begin() + 4}, false, {0, 128}));
}

// ------------------------------------------------------------------ JPEG

std::vector<uint8_t> samples(int w, int h, int channels) {
    // w * h * channels bytes in one interleaved buffer; the pattern's row argument is the index
    // divided by 31, not the image row.
    std::vector<uint8_t> s(size_t(w) * size_t(h) * size_t(channels));
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(pattern(int(i), int(i) / 31, 0, 255));
    return s;
}

// An APP1 segment with a small EXIF block: IFD0 with DateTime and a pointer to an EXIF
// IFD holding DateTimeOriginal.
std::string with_exif(const std::string& jpeg) {
    // A little-endian TIFF block with IFD0 at offset 8: its count, two 12-byte entries and the
    // next-IFD word end at 38; the DateTime entry holds 20 ASCII bytes at offset 44 and the
    // pointer entry the EXIF IFD's offset 64.
    std::string tiff = "II";
    le16(tiff, 42);
    le32(tiff, 8);
    le16(tiff, 2);  // IFD0 at 8: two entries
    le16(tiff, 0x0132), le16(tiff, 2), le32(tiff, 20), le32(tiff, 44);
    le16(tiff, 0x8769), le16(tiff, 4), le32(tiff, 1), le32(tiff, 64);
    le32(tiff, 0);
    // Pads 38 bytes to 44, so the first date text lands where its entry points.
    tiff.resize(44, '\0');
    tiff += std::string("2023:11:02 20:15:00\0", 20);
    // The EXIF IFD at 64: count, one entry and the next-IFD word end at 82, where the second
    // 20-byte text is appended.
    le16(tiff, 1);  // EXIF IFD at 64
    le16(tiff, 0x9003), le16(tiff, 2), le32(tiff, 20), le32(tiff, 82);
    le32(tiff, 0);
    tiff += std::string("2023:11:02 19:59:58\0", 20);
    // TIFF offsets count from the "II", so the 6-byte Exif prefix before it does not shift them.
    std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    // The big-endian segment length includes its own two length bytes but not the FF E1 marker.
    segment += char(((body.size() + 2) >> 8) & 0xFF);
    segment += char((body.size() + 2) & 0xFF);
    // The segment goes right after the first two bytes of the encoded file, ahead of every other
    // segment.
    return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

void jpeg_seeds() {
    const int w = 19, h = 11;
    put("jpeg", "grey.jpg", jpeg_file(w, h, 1, samples(w, h, 1)));
    put("jpeg", "rgb.jpg", jpeg_file(w, h, 3, samples(w, h, 3)));
    put("jpeg", "rgb-exif.jpg", with_exif(jpeg_file(w, h, 3, samples(w, h, 3), 60)));
    put("jpeg", "rgb-progressive.jpg",
        jpeg_encode(w, h, JCS_RGB, 3, samples(w, h, 3), 80, true));
    put("jpeg", "cmyk.jpg", jpeg_encode(w, h, JCS_CMYK, 4, samples(w, h, 4), 80));
    // Same call as cmyk.jpg except for the final true argument, which the progressive seed also
    // passes.
    put("jpeg", "ycck.jpg", jpeg_encode(w, h, JCS_CMYK, 4, samples(w, h, 4), 80, true));
    const std::string whole = jpeg_file(w, h, 3, samples(w, h, 3));
    // Keeps the first two thirds of a complete file, so the data ends part-way.
    put("jpeg", "rgb-cut.jpg", whole.substr(0, whole.size() * 2 / 3));
}

// ------------------------------------------------------------------ TIFF

std::string tiff_bytes(const TiffLayout& layout,
                       const std::vector<std::vector<std::vector<uint8_t>>>& planes) {
    // tiff_file writes to a path, so the bytes go through one fixed temporary name that is removed
    // after reading.
    const fs::path tmp = fs::temp_directory_path() / "kv_seed.tif";
    tiff_file(tmp.string(), layout, planes);
    std::string bytes = read_bytes(tmp.string());
    fs::remove(tmp);
    return bytes;
}

// Written with libtiff directly: 16 by 16 contiguous tiles, every tile holding the same bytes i *
// 7; the loops start a tile wherever one is needed, so 20 by 18 takes 2 by 2 tiles and 17 by 3
// takes 2 by 1, edge tiles included.
std::string tiled_tiff(int w, int h, uint16_t spp, uint16_t bps) {
    const fs::path tmp = fs::temp_directory_path() / "kv_seed_tiled.tif";
    TIFF* t = TIFFOpen(tmp.string().c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(16));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(16));
    // Bytes per tile use bps / 8, so only depths of 8 or more give a non-empty tile; the calls
    // below pass 8 and 16.
    std::vector<uint8_t> tile(16 * 16 * size_t(spp) * (bps / 8));
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(i * 7);
    for (int y = 0; y < h; y += 16)
        for (int x = 0; x < w; x += 16) TIFFWriteTile(t, tile.data(), uint32_t(x), uint32_t(y), 0, 0);
    TIFFClose(t);
    std::string bytes = read_bytes(tmp.string());
    fs::remove(tmp);
    return bytes;
}

void tiff_seeds() {
    const int w = 6, h = 5;
    // Fills only size, samples, depth and photometric; other TiffLayout fields keep their defaults
    // unless a block below sets them.
    auto layout = [&](uint16_t spp, uint16_t bps, uint16_t photometric) {
        TiffLayout l;
        l.width = w;
        l.height = h;
        l.spp = spp;
        l.bps = bps;
        l.photometric = photometric;
        return l;
    };
    // One plane holding all samples interleaved, with the sample count as the seed.
    auto contig = [&](uint16_t spp, uint16_t bps) {
        return std::vector<std::vector<std::vector<uint8_t>>>{packed_rows(w, h, spp, bps, spp)};
    };
    put("tiff", "grey8.tif", tiff_bytes(layout(1, 8, PHOTOMETRIC_MINISBLACK), contig(1, 8)));
    put("tiff", "grey16-white.tif", tiff_bytes(layout(1, 16, PHOTOMETRIC_MINISWHITE), contig(1, 16)));
    put("tiff", "rgb8.tif", tiff_bytes(layout(3, 8, PHOTOMETRIC_RGB), contig(3, 8)));
    put("tiff", "rgb16.tif", tiff_bytes(layout(3, 16, PHOTOMETRIC_RGB), contig(3, 16)));
    put("tiff", "rgba8.tif", tiff_bytes(layout(4, 8, PHOTOMETRIC_RGB), contig(4, 8)));
    put("tiff", "rgba16.tif", tiff_bytes(layout(4, 16, PHOTOMETRIC_RGB), contig(4, 16)));
    put("tiff", "bilevel1.tif", tiff_bytes(layout(1, 1, PHOTOMETRIC_MINISBLACK), contig(1, 1)));
    {
        TiffLayout l = layout(3, 8, PHOTOMETRIC_RGB);
        // Separate planes: three one-sample planes with seeds 1, 2 and 3.
        l.planar = PLANARCONFIG_SEPARATE;
        put("tiff", "rgb8-separate.tif",
            tiff_bytes(l, {packed_rows(w, h, 1, 8, 1), packed_rows(w, h, 1, 8, 2),
                           packed_rows(w, h, 1, 8, 3)}));
    }
    {
        TiffLayout l = layout(1, 4, PHOTOMETRIC_PALETTE);
        // Colormap of 3 * 16 values, one run of 16 per channel, channel c shifted by c * 300, e.g.
        // entry 15 of channel 2 is 60600, within uint16_t.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 16; ++i) l.colormap.push_back(uint16_t(i * 4000 + c * 300));
        put("tiff", "palette4.tif", tiff_bytes(l, contig(1, 4)));
    }
    {
        TiffLayout l = layout(3, 8, PHOTOMETRIC_RGB);
        l.compression = COMPRESSION_LZW;
        l.datetime = "2022:08:01 23:30:00";
        put("tiff", "rgb8-lzw-dated.tif", tiff_bytes(l, contig(3, 8)));
        // Assigning a fresh layout drops the LZW compression and the date, so only the first file
        // here is dated.
        l = layout(1, 16, PHOTOMETRIC_MINISBLACK);
        l.compression = COMPRESSION_ADOBE_DEFLATE;
        put("tiff", "grey16-deflate.tif", tiff_bytes(l, contig(1, 16)));
        l = layout(1, 8, PHOTOMETRIC_MINISBLACK);
        l.compression = COMPRESSION_PACKBITS;
        put("tiff", "grey8-packbits.tif", tiff_bytes(l, contig(1, 8)));
        l = layout(1, 32, PHOTOMETRIC_MINISBLACK);
        // 32-bit samples marked as IEEE floating point.
        l.sample_format = SAMPLEFORMAT_IEEEFP;
        put("tiff", "float32-refused.tif", tiff_bytes(l, contig(1, 32)));
    }
    put("tiff", "rgb8-tiled.tif", tiled_tiff(20, 18, 3, 8));
    put("tiff", "grey16-tiled.tif", tiled_tiff(17, 3, 1, 16));
    // 90 values of i * 1111 wrapping in uint16_t, e.g. i 59 gives 65549 - 65536 = 13; the grey
    // call reads only the first 30 of them.
    std::vector<uint16_t> s16(size_t(w) * h * 3);
    for (size_t i = 0; i < s16.size(); ++i) s16[i] = uint16_t(i * 1111);
    // Each written TIFF is only kept when the encoder returns bytes.
    if (auto written = encode_tiff16(w, h, 3, s16.data())) put("tiff", "written16-rgb.tif", *written);
    if (auto written = encode_tiff16(w, h, 1, s16.data())) put("tiff", "written16-grey.tif", *written);
}

// ------------------------------------------------------------------ text files

void text_seeds() {
    // Default settings and a copy with many fields changed, non-ASCII UTF-8 text included.
    Settings defaults;
    put("settings", "defaults.ini", settings_text(defaults));
    Settings changed;
    changed.fits_bitpix = 16;
    changed.jpeg_quality = 55;
    changed.histogram_window = false;
    changed.header_window = true;
    changed.recent_files[0] = "/home/sky/M31 \xc3\xa4.fit";
    changed.recent_files[1] = "/home/sky/darks/dark_001.fts";
    changed.main_window = {10, 20, 800, 600};
    changed.histogram_bounds = {5, 6, 300, 200};
    changed.fits_extension = ".fts";
    changed.black_percent = 0.5;
    changed.white_percent = 99.5;
    changed.text_font = "DejaVu Sans";
    changed.text_last = "M42 \xe2\x82\xac";
    changed.global_zoom = 3;
    changed.blink_interval = 20;
    changed.last_commands[0] = "Gauss gl\xc3\xa4tten";
    changed.debayer_function = 2;
    changed.multicore = false;
    std::string text = settings_text(changed);
    put("settings", "changed.ini", text);
    // The same text with every carriage return dropped, for LF-only line ends.
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    put("settings", "changed-lf.ini", lf);

    // CRLF lines, sections 1 to 10 with 3 to 7 empty, section 8 pairing single non-ASCII bytes
    // with replacement text, and a section 9 text that runs onto a second line.
    const std::string language =
        "Kelvarin language file\r\n"
        "[1_Menu\r\n[3.1]&File\r\n[3.10.1]Open\r\n[4]Save\r\n"
        "[2_Dialogs\r\n[1]OK\r\n[2]Cancel\r\n"
        "[3_Empty\r\n[4_Empty\r\n[5_Empty\r\n[6_Empty\r\n[7_Empty\r\n"
        "[8_Header characters\r\n[1]\xc4 Ae\r\n[2]\xe4 ae\r\n[3]\xdf ss\r\n[4]\x80 EUR\r\n"
        "[9_Messages\r\n[53]The header could not be read!\r\n"
        "second line of the text\r\n[54]Error\r\n"
        "[10_More\r\n[3.1]Half size?\r\n[36]No preview\r\n";
    put("language", "sections.txt", language);
    // LF-only line ends, and ids with one, two and three numbers.
    put("language", "lf-only.txt", "[1_A\n[1]one\n[2_B\n[1]two\n[3.0.1]three\n");
    // CR-only line ends, with section 2 before section 1.
    put("language", "out-of-order.txt", "[2_Second\r[1]x\r[1_First\r[1]y\r");

    // Each format_histogram_settings call writes the view as it stands, so the tone-curve file
    // keeps the black, white and range values set above.
    SlotView view;
    view.gamma = 1.4f;
    view.black = 120;
    view.white = 3000;
    view.range_low = -5;
    view.range_high = 65535;
    view.soft_gamma = true;
    put("kvh", "gamma.kvh", format_histogram_settings(view));
    view.gamma = kToneCurveGamma;
    view.smooth_curve = true;
    view.luma_gamma = false;
    // Seven points (i * 500, i * i * 5), from (0, 0) to (3000, 180).
    for (int i = 0; i < 7; ++i) view.curve_points[size_t(i)] = {float(i * 500), float(i * i * 5)};
    put("kvh", "tone-curve.kvh", format_histogram_settings(view));

    // Size-ratio texts of two lines, of four lines with a decimal comma and the AMF word, and with
    // the noAMF word.
    put("kvg", "factors.kvg", "1.5\r\n2\r\n");
    put("kvg", "full.kvg", "2,5\r\n0.5\r\n3\r\nAMF\r\n");
    put("kvg", "method-no-amf.kvg", "1\r\n1\r\n0\r\nnoAMF\r\n");
    {
        // Default settings first, then the same object changed, with rmul written with a decimal
        // comma.
        kv::DebayerSettings s;
        put("fcm", "default.fcm", kv::debayer_settings_text(s));
        s.algorithm = 1;
        s.pix_filter = true;
        s.four_rows = true;
        s.rmul = "1,85";
        put("fcm", "vng.fcm", kv::debayer_settings_text(s));
    }
    put("rawdef", "intel16.ini",
        ".usr\r\n4\r\n4\r\n2\r\n16\r\nIntel\r\nVerwenden\r\nKeine Farbinterpolation\r\n");
    put("rawdef", "win8-fcm.ini",
        ".dump\r\n0\r\n6\r\n3\r\n8\r\nWin\r\nVerwenden\r\nFarbinterpolation\r\n"
        "/home/a/kamera.fcm\r\n");
    put("rawdef", "unused.ini",
        ".raw\r\n512\r\n3000\r\n2000\r\n16\r\nWin\r\nNicht verwenden\r\n"
        "Keine Farbinterpolation\r\n");
    put("rawdef", "negative-width.ini",
        ".neg\r\n0\r\n-100\r\n50\r\n8\r\nWin\r\nVerwenden\r\nKeine Farbinterpolation\r\n");
    // An LF-only text cut after three lines.
    put("rawdef", "cut-short.ini", ".fit\n0\n2\n");
    // These recipes hold single CP1252 bytes, matching the kvb target, which converts its input
    // from that code page.
    put("kvb", "series.kvb",
        "1. DATEIEN FESTLEGEN\r\nAnfangsdatei   /data/a1.fit\r\nZieldatei   out/c.fit\r\n"
        "Fehlende Dateien der Serie \xfc" "berspringen\r\n\r\n2. BILD SUBTRAHIEREN\r\n"
        "Dateiname   dark.fit\r\nHotpixelkorrektur\r\nTemperaturausgleich\r\n\r\n"
        "3. BILDGR\xd6SSE \xc4NDERN\r\nX-Faktor   0.5\r\nY-Faktor   0.5\r\n"
        "Anti Moir\xe9 Filter\r\nInterpolation   Lanczos3\r\n\r\n"
        "4. AUSSCHNEIDEN\r\nOben minus   1\r\nUnten minus   2\r\nLinks minus   3\r\n"
        "Rechts minus   4\r\n\r\n\r\n");
    put("kvb", "list.kvb",
        "1. DATEIEN FESTLEGEN\r\nAnfangsdatei   \r\nZieldatei   *.png\r\n"
        "Alle Dateien im Ordner\r\n\r\n2. ZUR ZIELDATEI ADDIEREN\r\nSternanzahl   2\r\n\r\n"
        "VDiffBerechnet\r\n1.5\r\n-2\r\n0.25\r\n0\r\nEingangsliste\r\n/a/one.fit\r\n"
        "/b/two.fit\r\n\r\n");
    put("kvb", "stacking.kvb",
        "1. DATEIEN FESTLEGEN\r\nAnfangsdatei   /night/m31_001.fit\r\nZieldatei   M31.fit\r\n"
        "\r\n2. ZUR ZIELDATEI ADDIEREN\r\n+ Verschiebung X   1.25\r\n"
        "+ Verschiebung Y   -0.5\r\nPro Minute\r\nRanderkennung   42.5\r\nFunktion   Sigma\r\n"
        "Interpolation   Lanczos3\r\nVListe   VList_1Stars_40files.fvl\r\nSternanzahl   1\r\n"
        "\r\n");
}

// ------------------------------------------------------------------ stacking

void stack_seeds() {
    // Two frames copied from one, the second given its own path and quality.
    ShiftList list;
    FrameShift f;
    f.path = "/night/m31_001.fit";
    f.pair = {{120.5f, 80.25f}, {300, 410}, {121.75f, 79.5f}, {301, 409.5f}, 1};
    f.quality = 99;
    list.frames = {f, f};
    list.frames[1].path = "/night/m31_002.fit";
    list.frames[1].quality = 12.5f;
    put("fvl", "one-mark.fvl", shift_list_text(list));
    // Each put writes the list as it stands, so later files keep the earlier changes; here every
    // frame's count follows marks.
    list.marks = 2;
    for (FrameShift& g : list.frames) g.pair.count = 2;
    put("fvl", "two-marks.fvl", shift_list_text(list));
    list.marks = 3;
    // Only frame 0 gets points; frame 1 keeps none.
    list.frames[0].points = {{{1, 2}, {3, 4}}, {{50.5f, 60}, {51, 61.25f}}, {{-7, 8}, {9, -10}}};
    put("fvl", "multipoint.fvl", shift_list_text(list));
    // A hand-written list with a CP1252 byte in the path, exponent numbers with no space between
    // them and a decimal comma.
    put("fvl", "other-program.fvl",
        "1\n1\nC:\\Bilder\\M\xFC" "cke.fit\n  1.50000000000000E+01-2.5E+00\n  3,5   4\n99\n\n");

    // Partial stacks of every kind, a few pixels each.
    fs::create_directories(g_root / "kvp");
    // A failed save aborts the whole run, so a missing partial cannot go unnoticed.
    auto partial = [](const std::string& name, StackPartial p) {
        if (!save_stack_partial((g_root / "kvp" / name).string(), p)) std::abort();
    };
    StackPartial sum;
    // 3 by 2 with six values and six coverage counts; the first shift's points are cleared.
    sum.width = 3, sum.height = 2, sum.rows = 2, sum.frames = 2;
    sum.values = {1, 2, 3, 4, 5, 6};
    sum.coverage = {2, 2, 1, 0, 2, 2};
    sum.temperature_sum = -21, sum.temperature_count = 2;
    sum.shifts = {list.frames[0], list.frames[1]};
    sum.shifts[0].points.clear();
    sum.attributes.channel_multipliers = {2.1f, 1, 1.4f, 1};
    // A two-card header of SIMPLE and END.
    sum.header.grow_to(2);
    sum.header.set(0, "SIMPLE  =                    T");
    sum.header.set(1, "END");
    partial("sum.kvp", sum);
    // A copy of sum with one frame whose shift keeps its points, and no temperatures.
    StackPartial multipoint = sum;
    multipoint.shifts = {list.frames[0]};
    multipoint.frames = 1, multipoint.temperature_count = 0, multipoint.temperature_sum = 0;
    partial("multipoint.kvp", multipoint);
    StackPartial maximum = sum;
    // Three planes of 6 pixels give 18 values; coverage is cleared and value 4 is transparent.
    maximum.kind = StackPartial::Kind::maximum;
    maximum.planes = 3;
    maximum.coverage.clear();
    maximum.values.assign(18, 7.5);
    maximum.values[4] = kTransparent;
    maximum.attributes.is_colour = true;
    maximum.attributes.cfa_pattern = 0x94949494u;
    partial("maximum-colour.kvp", maximum);
    StackPartial band;
    band.kind = StackPartial::Kind::band;
    // Two rows of a 2-wide band starting at row 1 give 2 * 2 = 4 values.
    band.width = 2, band.height = 5, band.first_row = 1, band.rows = 2, band.frames = 9;
    band.values = {1, 2, 3, 4};
    partial("band.kvp", band);
}

// ------------------------------------------------------------------ dispatcher

// The dispatcher target takes one byte (extension and options) before the file. Each
// kind goes in with its own extension, with one that lies, and into the preview.
void load_seeds() {
    // Source folder and file, the byte with the file's own extension index and the byte with a
    // wrong one.
    struct Kind {
        const char* target;
        const char* file;
        uint8_t own, lie;
    };
    // Extension indices (low four bits): .fit 0, .fts 1, .fits 2, .bmp 3, .jpg 4, .tif 5,
    // .tiff 6, .png 7, .ppm 8, .cr2 9; bit 0x20 previews instead of loading, 0x40 keeps
    // colour, 0x80 switches the orientation option off.
    const Kind kinds[] = {
        {"fits", "colour3-yuv.fit", 0, 7},   {"fits", "bzero-blank16.fit", 0x82, 8},
        {"bmp", "pal8.bmp", 3, 4},           {"bmp", "rgb24-dated.bmp", 0x43, 0},
        {"jpeg", "rgb-exif.jpg", 4, 5},      {"jpeg", "grey.jpg", 0x44, 9},
        {"tiff", "rgb16.tif", 5, 3},         {"tiff", "palette4.tif", 0x46, 7},
        {"png", "rgb16.png", 7, 8},          {"png", "palette4.png", 0x47, 1},
        {"ppm", "p6-8.ppm", 8, 6},           {"ppm", "p5-16.pgm", 0x88, 2},
    };
    // Reads the files the format seed functions put, so load_seeds must run after them.
    for (const Kind& k : kinds) {
        const std::string file = read_bytes((g_root / k.target / k.file).string());
        put("load", std::string(k.target) + "-" + k.file, std::string(1, char(k.own)) + file);
        put("load", std::string(k.target) + "-lying-" + k.file, std::string(1, char(k.lie)) + file);
        // own & 0x8F keeps the extension bits and 0x80, clears 0x40 and sets 0x20, e.g. 0x82
        // becomes 0xA2 and 0x43 becomes 0x23.
        put("load", std::string(k.target) + "-preview-" + k.file,
            std::string(1, char((k.own & 0x8F) | 0x20)) + file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder; anything else prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvarin-fuzz-seeds CORPUS_FOLDER\n");
        return 2;
    }
    g_root = argv[1];
    // load_seeds comes after every format it reads back; stack_seeds writes only its own files and
    // has no such order.
    fits_seeds();
    bmp_seeds();
    ppm_seeds();
    png_seeds();
    jpeg_seeds();
    tiff_seeds();
    text_seeds();
    load_seeds();
    stack_seeds();
    return 0;
}
