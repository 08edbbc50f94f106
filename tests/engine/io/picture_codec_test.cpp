// The picture codecs against files made by the real libraries (or byte by byte for
// BMP and PPM), damaged files and absurd sizes.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>

#include "io/bmp_format.h"
#include "io/jpeg_format.h"
#include "io/png_format.h"
#include "io/ppm_format.h"
#include "io/tiff_format.h"
#include "picture_files.h"

namespace kv {
namespace {

using test::pattern;

::testing::AssertionResult same_picture(const Picture& a, const Picture& b) {
    // Compares the layout fields first, so the sample loop below never reads b at coordinates that
    // exist only in a; on a mismatch the message prints both layouts as width x height x channels
    // @ bits.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bits != b.bits)
        return ::testing::AssertionFailure()
               << "layout " << a.width << "x" << a.height << "x" << a.channels << "@" << a.bits
               << " vs " << b.width << "x" << b.height << "x" << b.channels << "@" << b.bits;
    // Walks the samples in row-major order and returns at the first difference, so a failure names
    // the earliest differing pixel and channel with both values instead of flooding the log.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c)
                if (a.sample(x, y, c) != b.sample(x, y, c))
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") channel " << c << ": "
                           << a.sample(x, y, c) << " vs " << b.sample(x, y, c);
    return ::testing::AssertionSuccess();
}

// The four layout fields must be set before allocate_picture, which sizes the buffer from them; a
// failed allocation is only an EXPECT, so the test goes on with the picture as allocate_picture
// left it.
Picture make_picture(int w, int h, int channels, int bits) {
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.bits = bits;
    EXPECT_TRUE(allocate_picture(p).ok());
    return p;
}

void set_sample(Picture& p, int x, int y, int c, unsigned v) {
    // Samples are interleaved: index ((y * width + x) * channels + c); e.g. width 13, 3 channels,
    // pixel (2, 1), channel 1 gives (1 * 13 + 2) * 3 + 1 = 46; for 16-bit pictures this counts
    // words in samples16(), otherwise bytes in data, and the casts truncate v to that width.
    size_t i = (size_t(y) * p.width + x) * p.channels + c;
    if (p.bits == 16)
        p.samples16()[i] = uint16_t(v);
    else
        p.data[i] = uint8_t(v);
}

// ---------------------------------------------------------------- PNG

struct PngCase {
    // Used as the instance name by the naming lambda of the suite, so it may hold only letters and
    // digits.
    const char* name;
    int colour_type;
    // Bits per stored sample (or per palette index) as written to the file: 1, 2, 4, 8 or 16.
    int depth;
    bool interlaced;
};

// Empty fixture; every instance gets its case through GetParam().
class PngRead : public ::testing::TestWithParam<PngCase> {};

// Every colour type and depth libpng writes; the expected picture is built from the
// same pattern with the decoding rules (low grey depths scaled to 0..255, palette and
// alpha dropped to RGB, 16 bits kept).
TEST_P(PngRead, MatchesWhatLibpngWrote) {
    const PngCase& c = GetParam();
    const int w = 13, h = 7, d = c.depth;
    // Largest sample value at this depth, e.g. 15 for depth 4, 65535 for depth 16; for palettes it
    // is also the highest index, so the table below gets max + 1 entries.
    const unsigned max = (1u << d) - 1;
    const bool palette = c.colour_type == PNG_COLOR_TYPE_PALETTE;
    // The palette colour type carries the colour bit, so palette cases count as colour here and
    // expect three channels.
    const bool grey = (c.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    // Samples stored per pixel in the file: grey 1, grey with alpha 2, palette 1 (the index), RGB
    // 3, RGBA 4.
    const int stored = c.colour_type == PNG_COLOR_TYPE_GRAY         ? 1
                       : c.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : palette                                    ? 1
                       : c.colour_type == PNG_COLOR_TYPE_RGB        ? 3
                                                                    : 4;
    std::vector<png_color> table;
    // One entry per possible index so every value the pattern yields has a colour; the png_byte
    // casts wrap, e.g. 250 - i * 5 for i = 60 gives 250 - 300 + 256 = 206.
    if (palette)
        for (unsigned i = 0; i <= max; ++i)
            table.push_back({png_byte(i * 7 + 3), png_byte(250 - i * 5), png_byte(i * 13 % 256)});
    std::vector<std::vector<uint8_t>> rows;
    // Alpha has no channel in the expected picture and palettes expand to RGB; only depth 16 keeps
    // 16-bit samples, all lower depths become 8-bit.
    Picture expected = make_picture(w, h, grey ? 1 : 3, d == 16 ? 16 : 8);
    for (int y = 0; y < h; ++y) {
        // Bytes per row round the bit count up: grey1 needs 13 bits, so 2 bytes; rgba16 needs 13 *
        // 4 * 16 / 8 = 104 bytes.
        std::vector<uint8_t> row((size_t(w) * stored * d + 7) / 8);
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < stored; ++s) {
                unsigned v = pattern(x, y, s, max);
                // Bit offset of this sample from the row start, counting all stored samples (alpha
                // included) of the earlier pixels.
                size_t bit = (size_t(x) * stored + s) * d;
                // PNG stores 16-bit samples most significant byte first.
                if (d == 16) {
                    row[bit / 8] = uint8_t(v >> 8);
                    row[bit / 8 + 1] = uint8_t(v);
                } else {
                    // Sub-byte samples fill each byte from its top bit: for depth 2 at bit 2 the
                    // shift is 8 - 2 - 2 = 4, placing v in bits 5..4; for depth 8 the shift is 0
                    // and the OR lands on a zero byte.
                    row[bit / 8] |= uint8_t(v << (8 - d - bit % 8));
                }
                // stored is 1 for palettes, so this runs once per pixel and spreads the index into
                // all three expected channels.
                if (palette) {
                    set_sample(expected, x, y, 0, table[v].red);
                    set_sample(expected, x, y, 1, table[v].green);
                    set_sample(expected, x, y, 2, table[v].blue);
                } else if (s < expected.channels) {
                    // Depths below 8 scale to the full byte range: at depth 2, v = 2 gives 2 * 255
                    // / 3 = 170; depths 8 and 16 are expected unchanged.
                    set_sample(expected, x, y, s, d < 8 ? v * 255 / max : v);
                }
            }
        rows.push_back(row);
    }
    std::string file = test::png_file(w, h, c.colour_type, d, rows, table, c.interlaced);
    auto pic = decode_png(file);
    // Fatal, so same_picture never runs on an error result; the status detail names the decoder's
    // reason.
    ASSERT_TRUE(pic.ok()) << pic.status().detail();
    EXPECT_TRUE(same_picture(*pic, expected));
}

// The third argument names each instance after PngCase::name, so failures report e.g.
// AllTypes/PngRead.MatchesWhatLibpngWrote/palette4.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, PngRead,
    ::testing::Values(PngCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
                      PngCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
                      PngCase{"grey4", PNG_COLOR_TYPE_GRAY, 4, false},
                      PngCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
                      PngCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
                      PngCase{"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
                      PngCase{"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
                      PngCase{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
                      PngCase{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false},
                      PngCase{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
                      PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
                      PngCase{"rgb8interlaced", PNG_COLOR_TYPE_RGB, 8, true},
                      PngCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
                      PngCase{"rgba8", PNG_COLOR_TYPE_RGBA, 8, false},
                      PngCase{"rgba16interlaced", PNG_COLOR_TYPE_RGBA, 16, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What we write, libpng reads back as 8-bit RGB with the same pixels, with and without
// interlacing and at both ends of the compression range.
TEST(PngWrite, LibpngReadsOurFiles) {
    // Two 17 x 9 sources share the pattern in channel 0, so the grey picture matches the red
    // channel of the RGB one.
    Picture rgb = make_picture(17, 9, 3, 8), grey = make_picture(17, 9, 1, 8);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
            for (int c = 0; c < 3; ++c) set_sample(rgb, x, y, c, pattern(x, y, c, 255));
            set_sample(grey, x, y, 0, pattern(x, y, 0, 255));
        }
    for (const Picture* src : {&rgb, &grey})
        for (PngOptions o : {PngOptions{0, false}, PngOptions{9, true}, PngOptions{5, false}}) {
            auto file = encode_png(*src, o);
            ASSERT_TRUE(file.ok());
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            // libpng's simplified API parses the header from memory and fills width, height and
            // the stored format.
            ASSERT_TRUE(png_image_begin_read_from_memory(&image, file->data(), file->size()));
            // Checked for the grey source too, so a one-channel picture must come out of
            // encode_png stored as colour.
            EXPECT_EQ(image.format & PNG_FORMAT_FLAG_COLOR, PNG_FORMAT_FLAG_COLOR);
            // Asking for PNG_FORMAT_RGB makes libpng convert whatever is stored to 8-bit RGB, and
            // PNG_IMAGE_SIZE then gives 17 * 9 * 3 bytes.
            image.format = PNG_FORMAT_RGB;
            std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
            // A row stride of 0 lets libpng use the natural stride of 17 * 3 bytes, matching the
            // index used below.
            ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 17; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(px[(size_t(y) * 17 + x) * 3 + c],
                                  src->sample(x, y, src->channels == 3 ? c : 0))
                            << "compression " << o.compression << " at " << x << "," << y;
        }
}

// ---------------------------------------------------------------- JPEG

Picture smooth_picture(int w, int h, int channels) {
    // Samples follow (3x + 2y + 20c) mod 256, e.g. pixel (10, 5) channel 1 gives 30 + 10 + 20 =
    // 60; the gradient wraps back to 0 once the sum passes 255.
    Picture p = make_picture(w, h, channels, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                set_sample(p, x, y, c, unsigned((x * 3 + y * 2 + c * 20) % 256));
    return p;
}

// Our decoder gives exactly what libjpeg gives, at every scale, grey and colour.
TEST(JpegRead, SameAsLibjpegAtEveryScale) {
    for (int channels : {1, 3}) {
        Picture src = smooth_picture(53, 37, channels);
        // The reference file is built from the interleaved 8-bit bytes of src.
        std::string file = test::jpeg_file(53, 37, channels, src.data);
        // Only the header is parsed here; width and component count must match before any scaled
        // decode is tried.
        auto info = read_jpeg_info(file);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info->width, 53);
        EXPECT_EQ(info->components, channels);
        // Sizes are taken from the reference decode rather than computed, since libjpeg rounds
        // scaled sizes up: 53 / 8 gives 7 pixels, not 6.
        for (int denominator : {1, 2, 4, 8}) {
            auto pic = decode_jpeg(file, denominator);
            ASSERT_TRUE(pic.ok()) << pic.status().detail();
            test::JpegPixels ref = test::jpeg_decode_reference(file, denominator);
            ASSERT_EQ(pic->width, ref.width);
            ASSERT_EQ(pic->height, ref.height);
            ASSERT_EQ(pic->channels, channels);
            // Whole vectors are compared, so every sample must be bit-exact with libjpeg at each
            // scale, with no tolerance.
            EXPECT_EQ(pic->data, ref.samples) << "scale 1/" << denominator;
        }
    }
}

// CMYK files (as print tools write them, with an Adobe marker and inverted inks) come
// out as RGB.
TEST(JpegRead, CmykBecomesRgb) {
    const int w = 16, h = 8;
    std::vector<uint8_t> inks;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // left half: inverted inks (255, 0, 255) with no black: magenta;
            // right half: half-tone grey 128 under inverted black 255
            const bool left = x < w / 2;
            // Four samples per pixel in C, M, Y, K order, stored inverted so 255 means no ink: the
            // left half gives R = G = B of 255, 0, 255, the right half 128 grey, since a black of
            // 255 leaves the other three unchanged.
            for (uint8_t v : {uint8_t(left ? 255 : 128), uint8_t(left ? 0 : 128),
                              uint8_t(left ? 255 : 128), uint8_t(255)})
                inks.push_back(v);
        }
    // Four components at quality 100; the tolerance of 3 below allows for lossy rounding, and each
    // half fills its own 8-pixel block column, so the sampled pixels do not straddle the colour
    // edge at x = 8.
    const std::string file = test::jpeg_encode(w, h, JCS_CMYK, 4, inks, 100);
    auto pic = decode_jpeg(file);
    ASSERT_TRUE(pic.ok()) << pic.status().detail();
    ASSERT_EQ(pic->channels, 3);
    EXPECT_NEAR(int(pic->sample(2, 3, 0)), 255, 3);
    EXPECT_NEAR(int(pic->sample(2, 3, 1)), 0, 3);
    EXPECT_NEAR(int(pic->sample(2, 3, 2)), 255, 3);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(int(pic->sample(13, 3, ch)), 128, 3);
}

TEST(JpegWrite, QualityAndGreyness) {
    for (int channels : {1, 3}) {
        Picture src = smooth_picture(40, 24, channels);
        // A quality of 250 must produce exactly the bytes of quality 100, i.e. it is clamped to
        // the top of the range rather than refused.
        auto best = encode_jpeg(src, 100), worst = encode_jpeg(src, 1);
        auto clamped = encode_jpeg(src, 250);
        ASSERT_TRUE(best.ok() && worst.ok() && clamped.ok());
        EXPECT_EQ(*clamped, *best);
        // The lowest quality must give a strictly smaller file than the highest.
        EXPECT_LT(worst->size(), best->size());
        test::JpegPixels back = test::jpeg_decode_reference(*best);
        ASSERT_EQ(back.channels, channels);
        int worst_error = 0;
        for (size_t i = 0; i < back.samples.size(); ++i)
            worst_error = std::max(worst_error, std::abs(int(back.samples[i]) - src.data[i]));
        EXPECT_LE(worst_error, 4);
    }
}

// A drawn bitmap encodes to the very bytes of the RGB picture with its samples: noisy
// pixels (every colour conversion rounding shows), widths that are no multiple of the
// library's vector or block width, several qualities.
TEST(JpegWrite, BitmapGivesTheSameFileAsItsPicture) {
    // Fixed seed and a plain linear congruential step give the same noise each run; state carries
    // on between cases, so each size and quality sees different pixels.
    uint32_t state = 12345;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{37, 19}, std::pair{129, 66}})
        for (int quality : {1, 75, 100}) {
            Bitmap bmp;
            bmp.resize(w, h);
            Picture pic;
            pic.width = w;
            pic.height = h;
            pic.channels = 3;
            pic.data.resize(size_t(w) * h * 3);
            for (size_t i = 0; i < bmp.pixels.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                // The top 24 bits of the state serve as the colour; the bitmap gets it with an
                // opaque top byte, the picture its three channel bytes, so both inputs hold the
                // same colours.
                const uint32_t rgb = state >> 8;
                bmp.pixels[i] = 0xff000000u | rgb;
                pic.data[3 * i] = uint8_t(red_of(rgb));
                pic.data[3 * i + 1] = uint8_t(green_of(rgb));
                pic.data[3 * i + 2] = uint8_t(blue_of(rgb));
            }
            auto from_bitmap = encode_jpeg(bmp, quality), from_picture = encode_jpeg(pic, quality);
            ASSERT_TRUE(from_bitmap.ok() && from_picture.ok());
            // Byte equality of whole files, so the bitmap path must reproduce every conversion and
            // rounding step of the picture path.
            EXPECT_TRUE(*from_bitmap == *from_picture) << w << " x " << h << " q " << quality;
        }
    Bitmap broken;
    // Width and height are set directly instead of through resize, so the pixel storage does not
    // match the declared size; the encoder must refuse with bad_parameter.
    broken.width = 4;
    broken.height = 4;
    EXPECT_EQ(encode_jpeg(broken, 90).status().code(), Error::bad_parameter);
}

// ---------------------------------------------------------------- TIFF

struct TiffCase {
    const char* name;
    // Passed unchanged to test::tiff_file, which writes the file with these tags.
    test::TiffLayout layout;
    bool direct;   // samples taken as stored
    int channels;  // of the result
};

// Empty fixture parameterised over TiffCase.
class TiffRead : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffRead, MatchesWhatLibtiffWrote) {
    const TiffCase& c = GetParam();
    const test::TiffLayout& s = c.layout;
    test::TempDir dir;
    const std::string path = dir.file("t.tif");
    // Separate planes hold one sample per pixel each, spp planes in total; contiguous files hold
    // one plane with all spp samples per pixel.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    const int per_row = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.spp;
    const unsigned max = (1u << s.bps) - 1;
    // Indexed [plane][row] and holding packed row bytes, the shape test::tiff_file takes.
    std::vector<std::vector<std::vector<uint8_t>>> data(static_cast<size_t>(planes));
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < s.height; ++y) {
            std::vector<uint8_t> row((size_t(s.width) * per_row * s.bps + 7) / 8);
            for (int x = 0; x < s.width; ++x)
                for (int k = 0; k < per_row; ++k) {
                    // The pattern channel is p + k: contiguous layouts run k over channels with p
                    // = 0, separate ones run p with k = 0, so both layouts carry the same values
                    // per channel.
                    unsigned v = pattern(x, y, p + k, max);
                    size_t i = size_t(x) * per_row + k;
                    if (s.bps == 16) {
                        uint16_t w = uint16_t(v);
                        std::memcpy(&row[2 * i], &w, 2);  // libtiff takes native words
                    } else if (s.bps == 8) {
                        row[i] = uint8_t(v);
                    } else {
                        // One-bit samples pack from the top bit of each byte; only the lowest bit
                        // of the pattern value is kept, e.g. i = 9 sets bit 6 of byte 1.
                        row[i / 8] |= uint8_t((v & 1) << (7 - i % 8));
                    }
                }
            data[size_t(p)].push_back(row);
        }
    test::tiff_file(path, s, data);
    auto tiff = decode_tiff(test::read_bytes(path));
    ASSERT_TRUE(tiff.ok()) << tiff.status().detail();
    // direct must match the table: only layouts whose samples the decoder takes as stored report
    // true.
    EXPECT_EQ(tiff->direct, c.direct);
    const Picture& pic = tiff->picture;
    ASSERT_EQ(pic.channels, c.channels);
    ASSERT_EQ(pic.width, s.width);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int ch = 0; ch < c.channels; ++ch) {
                // Single-sample files feed every result channel from pattern channel 0, which
                // covers bilevel files expanded to three channels.
                unsigned v = pattern(x, y, s.spp == 1 ? 0 : ch, max);
                unsigned expected = v;
                // Min-is-white stores inverted values, so the reader must return max - v.
                if (s.photometric == PHOTOMETRIC_MINISWHITE) expected = max - v;
                if (s.photometric == PHOTOMETRIC_PALETTE)
                    expected = s.colormap[size_t(ch) * (max + 1) + v] >> 8;
                if (s.bps == 1)
                    expected =
                        (s.photometric == PHOTOMETRIC_MINISWHITE ? 1 - (v & 1) : v & 1) * 255;
                ASSERT_EQ(pic.sample(x, y, ch), expected) << x << "," << y << " ch " << ch;
            }
    // From the disk into planes row by row: the same values as the picture gives, or
    // the file left to the whole-file decoder.
    auto read = read_tiff_planes(path);
    ASSERT_TRUE(read.ok()) << read.status().detail();
    ASSERT_EQ(read->handled, c.direct);
    // Layouts that are not direct (RGBA, palette, bilevel) must be reported as not handled,
    // leaving them to decode_tiff, and the check ends there.
    if (!read->handled) return;
    Image expected;
    // The expected planes come from converting the decoded picture, colour when it has three
    // channels.
    picture_to_image(pic, c.channels == 3, expected, kv::Run{});
    const Image& got = read->image;
    EXPECT_EQ(read->bits, s.bps);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    ASSERT_EQ(got.is_colour, expected.is_colour);
    ASSERT_EQ(got.plane_count, expected.plane_count);
    // Planes are numbered from 1; memcmp compares the float bit patterns, so reading row by row
    // must yield exactly the values the whole-picture conversion gives, not merely close ones.
    for (int p = 1; p <= got.plane_count; ++p)
        EXPECT_EQ(std::memcmp(got.plane(p).data(), expected.plane(p).data(),
                              expected.pixel_count() * sizeof(float)),
                  0)
            << "plane " << p;
}

test::TiffLayout layout(uint16_t spp, uint16_t bps, uint16_t photometric,
                        uint16_t planar = PLANARCONFIG_CONTIG, uint16_t compression = 1) {
    test::TiffLayout s;
    s.width = 11;
    s.height = 7;
    s.spp = spp;
    s.bps = bps;
    s.photometric = photometric;
    s.planar = planar;
    s.compression = compression;
    return s;
}

test::TiffLayout palette_layout() {
    test::TiffLayout s = layout(1, 8, PHOTOMETRIC_PALETTE);
    // Colour map of 3 * 256 entries ordered red, green, blue; entry i of channel c is (i * (c +
    // 3)) % 256 in the high byte, so its 8-bit value is exactly that number.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) s.colormap.push_back(uint16_t(((i * (c + 3)) % 256) << 8));
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffRead,
    ::testing::Values(
        TiffCase{"grey8", layout(1, 8, PHOTOMETRIC_MINISBLACK), true, 1},
        TiffCase{"grey16", layout(1, 16, PHOTOMETRIC_MINISBLACK), true, 1},
        TiffCase{
            "grey16deflate",
            layout(1, 16, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE),
            true, 1},
        TiffCase{"grey16miniswhite", layout(1, 16, PHOTOMETRIC_MINISWHITE), true, 1},
        TiffCase{"rgb8", layout(3, 8, PHOTOMETRIC_RGB), true, 3},
        TiffCase{"rgb16", layout(3, 16, PHOTOMETRIC_RGB), true, 3},
        TiffCase{"rgb16lzw", layout(3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW),
                 true, 3},
        TiffCase{"rgb16separate", layout(3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE), true, 3},
        TiffCase{"rgba8", layout(4, 8, PHOTOMETRIC_RGB), false, 3},
        TiffCase{"palette8", palette_layout(), false, 3},
        TiffCase{"bilevel", layout(1, 1, PHOTOMETRIC_MINISWHITE), false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Tiled files with partial edge tiles, interleaved and one plane per colour.
TEST(TiffRead, TiledLayouts) {
    test::TempDir dir;
    // 37 x 21 in 16-pixel tiles gives 3 x 2 tiles; the right column covers x 32..47 and the bottom
    // row y 16..31, so edge tiles reach past the picture.
    const uint32_t w = 37, h = 21, tile = 16;
    for (uint16_t spp : {uint16_t(1), uint16_t(3)})
        for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)}) {
            // With one sample per pixel, separate and contiguous layouts store the same data, so
            // that pair is skipped.
            if (spp == 1 && planar == PLANARCONFIG_SEPARATE) continue;
            const std::string path = dir.file("tiled.tif");
            TIFF* t = TIFFOpen(path.c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                         spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
            const bool contig = planar == PLANARCONFIG_CONTIG;
            const int per_pixel = contig ? spp : 1;
            std::vector<uint16_t> buffer(size_t(tile) * tile * per_pixel);
            // Separate layouts write one full set of tiles per sample plane, passing the plane as
            // the last argument of TIFFWriteTile; contiguous layouts make one pass with all
            // samples per position.
            for (int p = 0; p < (contig ? 1 : spp); ++p)
                for (uint32_t y0 = 0; y0 < h; y0 += tile)
                    for (uint32_t x0 = 0; x0 < w; x0 += tile) {
                        for (uint32_t y = 0; y < tile; ++y)
                            for (uint32_t x = 0; x < tile; ++x)
                                for (int k = 0; k < per_pixel; ++k)
                                    buffer[(size_t(y) * tile + x) * per_pixel + k] = uint16_t(
                                        pattern(int(x0 + x), int(y0 + y), p + k, 65535) * 13);
                        TIFFWriteTile(t, buffer.data(), x0, y0, 0, uint16_t(p));
                    }
            TIFFClose(t);
            auto tiff = decode_tiff(test::read_bytes(path));
            ASSERT_TRUE(tiff.ok()) << tiff.status().detail();
            const Picture& pic = tiff->picture;
            ASSERT_EQ(pic.channels, spp);
            for (int y = 0; y < int(h); ++y)
                for (int x = 0; x < int(w); ++x)
                    for (int c = 0; c < spp; ++c)
                        ASSERT_EQ(pic.sample(x, y, c), uint16_t(pattern(x, y, c, 65535) * 13))
                            << "spp " << spp << " planar " << planar << " at " << x << "," << y;
        }
}

TEST(TiffRead, RefusesLayoutsItCannotTake) {
    test::TempDir dir;
    struct Refused {
        const char* name;
        test::TiffLayout layout;
    };
    test::TiffLayout float32 = layout(1, 32, PHOTOMETRIC_MINISBLACK);
    // A 32-bit float sample format, two samples per pixel, and 12-bit grey must each fail with
    // unsupported, not with a generic error.
    float32.sample_format = SAMPLEFORMAT_IEEEFP;
    for (const Refused& r :
         {Refused{"float32", float32}, Refused{"two samples", layout(2, 8, PHOTOMETRIC_MINISBLACK)},
          Refused{"grey12", layout(1, 12, PHOTOMETRIC_MINISBLACK)}}) {
        const test::TiffLayout& s = r.layout;
        std::vector<std::vector<std::vector<uint8_t>>> data(1);
        for (int y = 0; y < s.height; ++y)
            data[0].emplace_back((size_t(s.width) * s.spp * s.bps + 7) / 8, uint8_t(7));
        // The same file name is rewritten in each iteration.
        test::tiff_file(dir.file("r.tif"), s, data);
        auto tiff = decode_tiff(test::read_bytes(dir.file("r.tif")));
        ASSERT_FALSE(tiff.ok()) << r.name;
        EXPECT_EQ(tiff.status().code(), Error::unsupported) << r.name;
    }
}

// The writer's fixed layout: directory at 8 with 15 (RGB) or 14 (grey) entries in tag
// order, out-of-line values where the template has them, pixels at 536 or 380; and
// libtiff reads the same values back.
TEST(TiffWrite, LayoutAndValuesReadByLibtiff) {
    test::TempDir dir;
    for (int channels : {3, 1}) {
        const int w = 9, h = 4;
        std::vector<uint16_t> samples(size_t(w) * h * channels);
        // Multiplying by 2021 makes both bytes of neighbouring samples differ, so byte order and
        // sample position both show in the comparisons.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i * 2021 % 65536);
        auto file = encode_tiff16(w, h, channels, samples.data());
        ASSERT_TRUE(file.ok());
        const std::string& f = *file;
        // The header says little-endian, so multi-byte values are assembled low byte first.
        auto u16 = [&](size_t at) {
            return unsigned(uint8_t(f[at])) | unsigned(uint8_t(f[at + 1])) << 8;
        };
        auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
        const bool rgb = channels == 3;
        // Little-endian marker followed by 42 ('*'), then the first directory offset.
        EXPECT_EQ(f.substr(0, 4), std::string("II*\0", 4));
        EXPECT_EQ(u32(4), 8u);
        // The entry count sits at the directory start; entries of 12 bytes follow from offset 10,
        // tag in their first two bytes.
        ASSERT_EQ(u16(8), rgb ? 15u : 14u);
        std::vector<unsigned> tags;
        for (unsigned i = 0; i < u16(8); ++i) tags.push_back(u16(10 + 12 * i));
        std::vector<unsigned> expected_tags = {254, 256, 257, 258, 259, 262, 273,  277,
                                               278, 279, 282, 283, 284, 296, 34377};
        // Index 12 in the list is tag 284, which the grey file does not carry.
        if (!rgb) expected_tags.erase(expected_tags.begin() + 12);
        EXPECT_EQ(tags, expected_tags);
        const size_t data_at = rgb ? 536 : 380;
        // The file must end exactly after the pixels, at 2 bytes per sample.
        EXPECT_EQ(f.size(), data_at + samples.size() * 2);
        // Returns the value field, which holds an offset for out-of-line values; a missing tag
        // yields 0xFFFFFFFF so the comparisons fail.
        auto entry_value = [&](unsigned tag) {
            for (unsigned i = 0; i < u16(8); ++i)
                if (u16(10 + 12 * i) == tag) return u32(10 + 12 * i + 8);
            return 0xFFFFFFFFu;
        };
        EXPECT_EQ(entry_value(273), data_at);
        // RGB directory: 2 + 15 * 12 + 4 bytes end at 194, three BitsPerSample shorts take
        // 194..199, then the two rationals at 200 and 208; grey has one entry less and its single
        // BitsPerSample fits in the entry, hence 18 bytes earlier.
        EXPECT_EQ(entry_value(282), rgb ? 200u : 182u);
        EXPECT_EQ(entry_value(283), rgb ? 208u : 190u);
        EXPECT_EQ(entry_value(34377), rgb ? 216u : 198u);
        if (rgb) {
            EXPECT_EQ(entry_value(258), 194u);
        }
        // XResolution is 283460 / 10000 = 28.346, which libtiff must return below together with
        // the centimetre unit.
        EXPECT_EQ(u32(rgb ? 200 : 182), 283460u);
        EXPECT_EQ(u32(rgb ? 204 : 186), 10000u);

        test::write_bytes(dir.file("w.tif"), f);
        // TIFFOpen needs a path, hence the bytes written to disk first.
        TIFF* t = TIFFOpen(dir.file("w.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint32_t tw = 0, th = 0;
        uint16_t spp = 0, bps = 0, unit = 0;
        float xres = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        EXPECT_EQ(tw, uint32_t(w));
        EXPECT_EQ(th, uint32_t(h));
        EXPECT_EQ(spp, channels);
        EXPECT_EQ(bps, 16);
        EXPECT_EQ(unit, RESUNIT_CENTIMETER);
        EXPECT_NEAR(xres, 28.346, 1e-3);
        std::vector<uint16_t> row(size_t(w) * channels);
        for (int y = 0; y < h; ++y) {
            // TIFFReadScanline returns 1 on success and delivers native-order words, so rows
            // compare directly against the source samples.
            ASSERT_EQ(TIFFReadScanline(t, row.data(), uint32_t(y), 0), 1);
            for (size_t i = 0; i < row.size(); ++i)
                ASSERT_EQ(row[i], samples[size_t(y) * row.size() + i]);
        }
        TIFFClose(t);
        // Our own reader agrees, too.
        auto back = decode_tiff(f);
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(back->direct);
        // The last channel of the last pixel (8, 3) must equal the last sample written, which
        // checks the interleaving end to end.
        EXPECT_EQ(back->picture.sample(8, 3, channels - 1), samples.back());
    }
}

// Widths beyond 65535 do not fit the SHORT the layout normally uses; the entry then
// becomes a LONG so that the file still says the true width.
TEST(TiffWrite, WideImagesKeepTheirWidth) {
    // 70000 exceeds the 65535 a SHORT can hold.
    const int w = 70000, h = 1;
    std::vector<uint16_t> samples(size_t(w), 5);
    auto file = encode_tiff16(w, h, 1, samples.data());
    ASSERT_TRUE(file.ok());
    auto back = decode_tiff(*file);
    ASSERT_TRUE(back.ok()) << back.status().detail();
    EXPECT_EQ(back->picture.width, w);
}

// ---------------------------------------------------------------- BMP

std::string rows_bottom_up(const std::vector<std::string>& top_down) {
    std::string out;
    // Reverses row order because BMP files with a positive height store the bottom row first; rows
    // are joined with their padding as given.
    for (size_t i = top_down.size(); i-- > 0;) out += top_down[i];
    return out;
}

struct BmpCase {
    const char* name;
    // Complete file bytes as built by test::bmp_file.
    std::string file;
    std::vector<uint32_t> expected;  // 0xRRGGBB, rows top to bottom
    // Splits each index of expected into x = i % width and y = i / width.
    int width;
};

std::vector<BmpCase> bmp_cases() {
    std::vector<BmpCase> cases;
    // Five colours, so any index of 5 or more lies outside the table.
    const std::vector<uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
    // 1 bit: 10 pixels wide, rows padded to 4 bytes
    cases.push_back({"bits1",
                     test::bmp_file(10, 2, 1, 0, {0x102030, 0xF0E0D0},
                                    rows_bottom_up({std::string("\xA0\x40\0\0", 4),
                                                    std::string("\x01\x80\0\0", 4)})),
                     {0xF0E0D0, 0x102030, 0xF0E0D0, 0x102030, 0x102030,
                      0x102030, 0x102030, 0x102030, 0x102030, 0xF0E0D0,  //
                      0x102030, 0x102030, 0x102030, 0x102030, 0x102030,
                      0x102030, 0x102030, 0xF0E0D0, 0xF0E0D0, 0x102030},
                     10});
    // Four bits per index, high nibble first: 0x12 0x30 gives indices 1, 2, 3 and 0x44 0x10 gives
    // 4, 4, 1; the nibble after the third pixel is padding.
    cases.push_back({"bits4",
                     test::bmp_file(3, 2, 4, 0, table,
                                    rows_bottom_up({std::string("\x12\x30\0\0", 4),
                                                    std::string("\x44\x10\0\0", 4)})),
                     {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x808080, 0xFF0000},
                     3});
    // Index 9 on the top row is past the five-entry table and must decode as black.
    cases.push_back({"bits8 with an index beyond the table",
                     test::bmp_file(2, 2, 8, 0, table,
                                    rows_bottom_up({std::string("\x01\x09\0\0", 4),
                                                    std::string("\x04\x02\0\0", 4)})),
                     {0xFF0000, 0x000000, 0x808080, 0x00FF00},
                     2});
    // Escapes: 0x00 0x00 ends a row, 0x00 0x03 starts three literal indices padded to an even
    // count, 0x00 0x01 ends the bitmap; the expected list still runs top row first.
    cases.push_back({"rle8",
                     // row 0 (bottom): run of 3 x index 1; row 1: absolute 4,2,3 + padding
                     test::bmp_file(3, 2, 8, 1, table,
                                    std::string("\x03\x01\x00\x00\x00\x03\x04\x02\x03\x00"
                                                "\x00\x01",
                                                12)),
                     {0x808080, 0x00FF00, 0x0000FF, 0xFF0000, 0xFF0000, 0xFF0000},
                     3});
    // Compression 2 is RLE4: a run of 4 alternating the two nibbles of 0x12, giving indices 1, 2,
    // 1, 2, then end of bitmap.
    cases.push_back({"rle4",
                     test::bmp_file(4, 1, 4, 2, table, std::string("\x04\x12\x00\x01", 4)),
                     {0xFF0000, 0x00FF00, 0xFF0000, 0x00FF00},
                     4});
    // Little-endian words 0x7C00 and 0x001F hold full 5-bit red and full blue, which must scale to
    // 255.
    cases.push_back({"bits16 555",
                     test::bmp_file(2, 1, 16, 0, {}, std::string("\x00\x7C\x1F\x00", 4)),
                     {0xFF0000, 0x0000FF},
                     2});
    // Compression 3 takes the masks: 0x07E0 is full green, 0xF800 full red.
    cases.push_back({"bits16 565 masks",
                     test::bmp_file(2, 1, 16, 3, {}, std::string("\xE0\x07\x00\xF8", 4),
                                    {0xF800, 0x07E0, 0x001F}),
                     {0x00FF00, 0xFF0000},
                     2});
    // Samples are stored blue, green, red, so bytes 03 02 01 read as 0x010203; three bytes per row
    // are padded to four.
    cases.push_back({"bits24",
                     test::bmp_file(1, 2, 24, 0, {},
                                    rows_bottom_up({std::string("\x03\x02\x01\0", 4),
                                                    std::string("\x30\x20\x10\0", 4)})),
                     {0x010203, 0x102030},
                     1});
    // The fourth byte of each pixel is ignored: 0xFF and 0x00 there give no difference in colour.
    cases.push_back(
        {"bits32",
         test::bmp_file(2, 1, 32, 0, {}, std::string("\x03\x02\x01\xFF\x33\x22\x11\x00", 8)),
         {0x010203, 0x112233},
         2});
    // A red mask of all 32 bits and zero masks for green and blue: 0xFFFFFFFF gives red 255,
    // 0x80000000 gives about half, 0x80, and both other channels read 0.
    cases.push_back({"bits32 with a channel of all 32 bits",
                     test::bmp_file(2, 1, 32, 3, {}, std::string("\xFF\xFF\xFF\xFF\0\0\0\x80", 8),
                                    {0xFFFFFFFF, 0, 0}),
                     {0xFF0000, 0x800000},
                     2});
    cases.push_back(
        {"top-down",
         test::bmp_file(1, -2, 24, 0, {}, std::string("\x03\x02\x01\0\x30\x20\x10\0", 8)),
         {0x010203, 0x102030},
         1});
    cases.push_back(
        {"core header",
         test::bmp_file(2, 1, 8, 0, {0x0A0B0C, 0x0D0E0F}, std::string("\x01\x00\0\0", 4), {}, true),
         {0x0D0E0F, 0x0A0B0C},
         2});
    return cases;
}

TEST(BmpRead, EveryDepthAndLayout) {
    for (const BmpCase& c : bmp_cases()) {
        auto pic = decode_bmp(c.file);
        ASSERT_TRUE(pic.ok()) << c.name << ": " << pic.status().detail();
        ASSERT_EQ(pic->width, c.width) << c.name;
        // Comparing the pixel count against the expected list checks the height through the area.
        ASSERT_EQ(size_t(pic->width) * pic->height, c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            int x = int(i % size_t(c.width)), y = int(i / size_t(c.width));
            uint32_t got =
                pic->sample(x, y, 0) << 16 | pic->sample(x, y, 1) << 8 | pic->sample(x, y, 2);
            EXPECT_EQ(got, c.expected[i]) << c.name << " pixel " << x << "," << y;
        }
    }
}

TEST(BmpWrite, GreyAndColourRoundTrip) {
    for (int channels : {1, 3}) {
        Picture src = make_picture(5, 3, channels, 8);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < channels; ++c) set_sample(src, x, y, c, pattern(x, y, c, 255));
        // Byte 28 of a BMP is the bits-per-pixel field of the info header.
        std::string file = encode_bmp(src);
        // bits per pixel as the header says: a grey colour table or 24 bits
        EXPECT_EQ(uint8_t(file[28]), channels == 1 ? 8 : 24);
        auto back = decode_bmp(file);
        ASSERT_TRUE(back.ok());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(back->sample(x, y, c), src.sample(x, y, channels == 1 ? 0 : c));
    }
}

// ---------------------------------------------------------------- PPM

TEST(PpmRead, DepthsSeparatorsAndShortFiles) {
    // P5 8-bit with tabs and newlines as separators
    auto grey =
        decode_ppm(std::string("P5\t3\n2 255\n", 11) + std::string("\x01\x02\x03\x04\x05\x06", 6));
    // Tab and newline both separate header fields; sample (2, 1) is the sixth pixel byte, 6.
    ASSERT_TRUE(grey.ok());
    EXPECT_EQ(grey->channels, 1);
    EXPECT_EQ(grey->bits, 8);
    EXPECT_EQ(grey->sample(2, 1, 0), 6u);
    // P6 16-bit: most significant byte first
    auto colour =
        decode_ppm(std::string("P6 1 1 65535 ") + std::string("\x01\x02\x03\x04\x05\x06", 6));
    ASSERT_TRUE(colour.ok());
    EXPECT_EQ(colour->bits, 16);
    // 16-bit samples are read most significant byte first: 01 02 gives 0x0102.
    EXPECT_EQ(colour->sample(0, 0, 0), 0x0102u);
    EXPECT_EQ(colour->sample(0, 0, 2), 0x0506u);
    // a file cut within row 2 of 3: rows 2 and 3 read as 0
    auto cut = decode_ppm(std::string("P5 2 3 255 ") + "\x09\x09\x07");
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->sample(1, 0, 0), 9u);
    // The byte 7 that starts row 2 is not kept: a row the file cuts short reads entirely as 0.
    EXPECT_EQ(cut->sample(0, 1, 0), 0u);
    EXPECT_EQ(cut->sample(1, 2, 0), 0u);
}

TEST(PpmRead, RefusedHeaders) {
    struct Case {
        const char* text;
        Error code;
    };
    for (const Case& c :
         {Case{"P3 1 1 255 x", Error::bad_header}, Case{"P6 1 x 255 x", Error::bad_header},
          Case{"P6 12345678901 1 255 x", Error::bad_header}, Case{"P6 1 1 0 x", Error::bad_header},
          Case{"P6 1 1 70000 x", Error::bad_header}, Case{"P6 1 1", Error::bad_header},
          Case{"P5 40001 1 255 x", Error::too_large}, Case{"P5 0 1 255 x", Error::too_large},
          Case{"P5 1 40001 255 x", Error::too_large}}) {
        auto pic = decode_ppm(c.text);
        ASSERT_FALSE(pic.ok()) << c.text;
        EXPECT_EQ(pic.status().code(), c.code) << c.text;
    }
    // 40000 per side is accepted even though only one data byte follows, since short data is
    // zero-filled.
    EXPECT_TRUE(decode_ppm("P5 40000 1 255 x").ok());
}

// Palette files with a tRNS chunk are common (one colour marked as background). Their
// transparency goes the way of an alpha channel: every pixel loads with its palette
// colour, at every palette depth.
TEST(PngRead, PaletteWithTransparentEntries) {
    const std::vector<png_color> table = {{10, 20, 30}, {200, 100, 50}, {0, 255, 7}, {9, 9, 9}};
    for (int depth : {2, 8}) {
        const int w = 5, h = 3;
        std::vector<std::vector<uint8_t>> rows;
        Picture expected = make_picture(w, h, 3, 8);
        for (int y = 0; y < h; ++y) {
            std::vector<uint8_t> row((size_t(w) * depth + 7) / 8);
            for (int x = 0; x < w; ++x) {
                // Indices cycle through the four entries, so entries 0 and 1, the ones with alpha,
                // appear on every row.
                const unsigned i = unsigned(x + y) % 4;
                const size_t bit = size_t(x) * depth;
                // Same top-bit-first packing as the palette cases above: at depth 2 four indices
                // share a byte.
                row[bit / 8] |= uint8_t(i << (8 - depth - bit % 8));
                set_sample(expected, x, y, 0, table[i].red);
                set_sample(expected, x, y, 1, table[i].green);
                set_sample(expected, x, y, 2, table[i].blue);
            }
            rows.push_back(row);
        }
        // entry 0 fully transparent, entry 1 half, the others opaque (no alpha given)
        const std::string file =
            test::png_file(w, h, PNG_COLOR_TYPE_PALETTE, depth, rows, table, false, {0, 128});
        auto pic = decode_png(file);
        ASSERT_TRUE(pic.ok()) << "depth " << depth << ": " << pic.status().detail();
        EXPECT_TRUE(same_picture(*pic, expected)) << "depth " << depth;
    }
}

// ---------------------------------------------------------------- damaged files

struct Codec {
    const char* name;
    std::string file;
    // Each decoder is wrapped to discard its picture and return only the status, so all codecs run
    // through one loop.
    std::function<Status(std::string_view)> decode;
};

std::vector<Codec> codecs() {
    // One 64 x 48 RGB source feeds the PNG, JPEG, BMP and PPM files.
    Picture src = smooth_picture(64, 48, 3);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < 48; ++y)
        rows.emplace_back(src.data.begin() + y * 64 * 3, src.data.begin() + (y + 1) * 64 * 3);
    // The TIFF file is built from 16-bit words all set to 1234.
    std::vector<uint16_t> words(64 * 48 * 3, 1234);
    return {
        {"png", test::png_file(64, 48, PNG_COLOR_TYPE_RGB, 8, rows),
         [](std::string_view f) { return decode_png(f).status(); }},
        {"jpeg", test::jpeg_file(64, 48, 3, src.data),
         [](std::string_view f) { return decode_jpeg(f).status(); }},
        {"tiff", *encode_tiff16(64, 48, 3, words.data()),
         [](std::string_view f) { return decode_tiff(f).status(); }},
        {"bmp", encode_bmp(src), [](std::string_view f) { return decode_bmp(f).status(); }},
        {"ppm", "P6 64 48 255 " + std::string(src.data.begin(), src.data.end()),
         [](std::string_view f) { return decode_ppm(f).status(); }},
    };
}

// Every refusal names its reason: the user sees "PNG file: " + the detail, and a bare
// prefix tells nothing.
::testing::AssertionResult has_reason(const Status& s) {
    // Looks at the text after the last colon: an empty detail, or one with only spaces after its
    // last colon, fails, e.g. "bad IHDR: " fails and "bad IHDR: width 0" passes; a non-empty
    // detail with no colon passes.
    const std::string& d = s.detail();
    const size_t colon = d.rfind(':');
    if (d.empty() || (colon != std::string::npos && d.find_first_not_of(' ', colon + 1) ==
                                                        std::string::npos))
        return ::testing::AssertionFailure() << "refusal without a reason: \"" << d << "\"";
    return ::testing::AssertionSuccess();
}

// Files cut short anywhere, or with garbage behind a valid signature, give an error;
// never a crash, an overread (the sanitizer build checks) or a picture padded with
// made-up pixels.
TEST(DamagedFiles, EveryCodecFailsCleanly) {
    for (const Codec& c : codecs()) {
        // The undamaged file must decode, so each failure below comes from the damage.
        ASSERT_TRUE(c.decode(c.file).ok()) << c.name;
        // A PPM whose rows stop early loads with zero rows, as it always has; its header
        // must be whole.
        const bool ppm = std::string_view(c.name) == "ppm";
        // Cuts at nothing, one byte, within the first header bytes, halfway and four bytes before
        // the end.
        std::vector<size_t> cuts = {0, 1, 8, 30, c.file.size() / 2, c.file.size() - 4};
        // The PPM header "P6 64 48 255 " is 13 bytes, so every PPM cut ends inside it; a cut of 8
        // keeps "P6 64 48" without the maximum value.
        if (ppm) cuts = {0, 1, 2, 5, 8};
        for (size_t keep : cuts) {
            const Status s = c.decode(std::string_view(c.file).substr(0, keep));
            EXPECT_FALSE(s.ok()) << c.name << " cut to " << keep;
            EXPECT_TRUE(has_reason(s)) << c.name << " cut to " << keep;
        }
        // The first four bytes pass the signature check, then 3000 deterministic bytes from (i *
        // 7919) % 251 follow.
        std::string garbage = c.file.substr(0, 4);
        for (int i = 0; i < 3000; ++i) garbage += char((i * 7919) % 251);
        const Status s = c.decode(garbage);
        EXPECT_FALSE(s.ok()) << c.name << " garbage";
        EXPECT_TRUE(has_reason(s)) << c.name << " garbage";
    }
}

// A chunk that declares more bytes than the file holds is refused before libpng would
// allocate them (a length of 0x73737373 once asked for 1.9 GB).
TEST(DamagedFiles, PngChunkLongerThanTheFile) {
    std::string file = codecs()[0].file;
    // Bytes 8..11, right after the 8-byte signature, are the length of the first chunk; the
    // replaced length is far beyond the file size.
    file.replace(8, 4, "\x73\x73\x73\x73", 4);
    const Status s = decode_png(file).status();
    EXPECT_EQ(s.code(), Error::format);
    EXPECT_TRUE(has_reason(s));
}

// Flipping bytes anywhere in a valid file reaches the libraries' deeper checks (CRCs,
// Huffman tables, directory entries); whatever they refuse comes with a reason.
TEST(DamagedFiles, EveryRefusalHasAReason) {
    for (const Codec& c : codecs()) {
        // Every seventh byte is flipped with XOR 0x5A, one per copy; a decoder may still accept
        // such a file, so only refusals are checked.
        for (size_t at = 0; at < c.file.size(); at += 7) {
            std::string bad = c.file;
            bad[at] = char(bad[at] ^ 0x5A);
            const Status s = c.decode(bad);
            if (!s.ok()) {
                EXPECT_TRUE(has_reason(s)) << c.name << " byte " << at;
            }
        }
    }
}

// ---------------------------------------------------------------- absurd sizes

std::string png_chunk(const char* type, const std::string& body) {
    std::string out;
    // Four-byte big-endian length of the body alone.
    for (int s = 24; s >= 0; s -= 8) out += char((body.size() >> s) & 0xFF);
    std::string typed = std::string(type) + body;
    // The CRC covers type and body, and is computed right so the decoder gets past the checksum to
    // its size checks.
    uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    out += typed;
    for (int s = 24; s >= 0; s -= 8) out += char((crc >> s) & 0xFF);
    return out;
}

std::string be32(uint32_t v) {
    // Most significant byte first, as PNG and JPEG headers store it.
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8) s += char((v >> sh) & 0xFF);
    return s;
}

// A header that declares a huge picture is refused before anything is allocated, so it
// fails at once with "too large" instead of exhausting memory.
TEST(AbsurdSizes, RefusedBeforeAllocation) {
    // PNG: IHDR of 100000 x 100000 RGB
    std::string png =
        "\x89PNG\r\n\x1a\n" +
        png_chunk("IHDR", be32(100000) + be32(100000) + std::string("\x08\x02\0\0\0", 5)) +
        png_chunk("IDAT", std::string(64, 'x')) + png_chunk("IEND", "");
    // JPEG: a real file whose frame header is patched to 65000 x 65000
    Picture small = smooth_picture(8, 8, 3);
    std::string jpeg = test::jpeg_file(8, 8, 3, small.data);
    // After the SOF0 marker come the segment length (2 bytes) and the precision (1 byte), then
    // height and width at sof + 5 and sof + 7, big-endian; 0xFDE8 = 65000 for both.
    size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = jpeg[sof + 7] = char(0xFD);
    jpeg[sof + 6] = jpeg[sof + 8] = char(0xE8);
    // TIFF: our writer's layout for a small picture, the width patched
    std::vector<uint16_t> px(4, 1);
    std::string tiff = *encode_tiff16(2, 2, 1, px.data());
    // The first directory entry (tag 254) starts at 10, so 10 + 12 and 10 + 24 are width and
    // height in the tag order checked above; +2 is the type field, +8 the value.
    tiff[10 + 12 + 8] = char(0xA0);  // width 0x000186A0 = 100000, as a SHORT entry
    tiff[10 + 12 + 9] = char(0x86);
    tiff[10 + 12 + 2] = 4;  // LONG, so the value reads as written
    tiff[10 + 12 + 10] = 1;
    tiff[10 + 24 + 8] = char(0xA0);
    tiff[10 + 24 + 9] = char(0x86);
    tiff[10 + 24 + 2] = 4;
    tiff[10 + 24 + 10] = 1;
    // BMP: info header of 100000 x 100000 at 24 bits
    std::string bmp = test::bmp_file(100000, 100000, 24, 0, {}, std::string(16, '\0'));
    struct Case {
        const char* name;
        Status status;
    };
    // The statuses are computed while the list is built, so the timer spans all five decodes.
    auto start = std::chrono::steady_clock::now();
    for (const Case& c :
         {Case{"png", decode_png(png).status()}, Case{"jpeg", decode_jpeg(jpeg).status()},
          Case{"tiff", decode_tiff(tiff).status()}, Case{"bmp", decode_bmp(bmp).status()},
          Case{"ppm", decode_ppm("P6 40000 40000 255 x").status()}}) {
        EXPECT_EQ(c.status.code(), Error::too_large) << c.name << ": " << c.status.detail();
    }
    // All five refusals together must take less than a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Uncompressed data must be in the file: a small file claiming 20000 x 20000 pixels (within
// the plane limit) fails before gigabytes are allocated.
TEST(AbsurdSizes, UncompressedDataMustBeInTheFile) {
    // 20000 * 20000 * 3 bytes declared, 64 present.
    std::string bmp = test::bmp_file(20000, 20000, 24, 0, {}, std::string(64, '\0'));
    std::vector<uint16_t> px(4, 1);
    std::string tiff = *encode_tiff16(2, 2, 1, px.data());
    for (size_t entry : {size_t(10 + 12), size_t(10 + 24)}) {  // width, height: LONG 20000
        tiff[entry + 2] = 4;
        // 20000 is 0x4E20, written low byte first into the value fields that now have type LONG.
        tiff[entry + 8] = char(20000 & 0xFF);
        tiff[entry + 9] = char(20000 >> 8);
    }
    auto start = std::chrono::steady_clock::now();
    // Both sizes are allowed, so the refusal must be a format error, not too_large.
    EXPECT_EQ(decode_bmp(bmp).status().code(), Error::format);
    EXPECT_EQ(decode_tiff(tiff).status().code(), Error::format);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A header within the size limits whose data could never fill it (a few bytes declaring
// hundreds of megapixels) is refused before the picture is allocated; real files of
// black frames, which compress best, still load.
TEST(AbsurdSizes, CompressedDataMustBeAbleToFillThePicture) {
    // 16384 x 16384 RGB declared, with 64 bytes of junk as the only image data.
    std::string png =
        "\x89PNG\r\n\x1a\n" +
        png_chunk("IHDR", be32(16384) + be32(16384) + std::string("\x08\x02\0\0\0", 5)) +
        png_chunk("IDAT", std::string(64, 'x')) + png_chunk("IEND", "");
    Picture small = smooth_picture(8, 8, 3);
    std::string jpeg = test::jpeg_file(8, 8, 3, small.data);
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // 0x3E80 is 16000 for both height and width.
    jpeg[sof + 5] = jpeg[sof + 7] = char(0x3E);  // 16000 x 16000
    jpeg[sof + 6] = jpeg[sof + 8] = char(0x80);
    std::vector<uint16_t> px(4, 1);
    std::string tiff = *encode_tiff16(2, 2, 1, px.data());
    for (size_t entry : {size_t(10 + 12), size_t(10 + 24)}) {  // width, height: LONG 16384
        tiff[entry + 2] = 4;
        tiff[entry + 8] = 0;
        // 16384 is 0x4000: low byte 0, high byte 0x40.
        tiff[entry + 9] = char(0x40);
    }
    // The entry at 10 + 48 is the fifth one, tag 259 in the checked order.
    tiff[10 + 48 + 8] = 8;  // compression: deflate, so the file size check does not apply
    // RLE8 over 20000 x 20000: a run of 5 pixels of index 1, then end of bitmap, which leaves
    // nearly all pixels undescribed.
    const std::string rle = test::bmp_file(20000, 20000, 8, 1, {0, 0xFFFFFF},
                                           std::string("\x05\x01\x00\x01", 4));
    // At 16 bits, 20000 x 20000 x 3 samples need 2.4 billion bytes, against 4000 present; unlike
    // the cut PPM below, this is refused.
    std::string ppm16 = "P6 20000 20000 65535 " + std::string(4000, '\1');
    struct Case {
        const char* name;
        Status status;
    };
    for (const Case& c : {Case{"png", decode_png(png).status()},
                          Case{"jpeg", decode_jpeg(jpeg).status()},
                          Case{"tiff", decode_tiff(tiff).status()},
                          Case{"bmp rle", decode_bmp(rle).status()},
                          Case{"ppm", decode_ppm(ppm16).status()}}) {
        // Format errors, not too_large, since every declared size is within the limits, and each
        // must name its reason.
        EXPECT_EQ(c.status.code(), Error::format) << c.name << ": " << c.status.detail();
        EXPECT_TRUE(has_reason(c.status)) << c.name;
    }

    // A black 8-bit frame of 1500 x 1000 pixels (beyond the small-picture allowance).
    std::vector<std::vector<uint8_t>> black(1000, std::vector<uint8_t>(1500, 0));
    // 1.5 million zero samples compress to a small file, yet it must load, so the fill check must
    // allow for the best compression real data reaches.
    const std::string black_png = test::png_file(1500, 1000, PNG_COLOR_TYPE_GRAY, 8, black);
    EXPECT_TRUE(decode_png(black_png).ok()) << black_png.size() << " bytes";
    const std::string black_jpeg = test::jpeg_file(1500, 1000, 1, std::vector<uint8_t>(1500000, 0));
    EXPECT_TRUE(decode_jpeg(black_jpeg).ok()) << black_jpeg.size() << " bytes";
    // A PPM cut to a third still loads, its missing rows 0.
    const std::string ppm = "P5 1500 1000 255 " + std::string(500000, '\7');
    auto cut = decode_ppm(ppm);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->data[0], 7);
    // The first sample holds the file's 7 and the last, past the data, is 0.
    EXPECT_EQ(cut->data.back(), 0);
}

}  // namespace
}  // namespace kv
