/*
 * Checks the FITS reader and writer against files built byte by byte. The reader cases cover
 * integer and float depths with BZERO, BSCALE and BLANK, the 2880-byte block layout, row
 * orientation, colour planes, refused headers, image extensions and tile-compressed tables. The
 * writer cases cover scaling, cards, extensions and failures. FitsBuilder assembles headers and
 * big-endian data without using the writer. FitsTest gives each test its own temporary folder and
 * a workbench whose scripted host records messages and questions. FitsWriteTest fills a slot,
 * saves it with save_fits and reads the file back, so every writer test also exercises the reader.
 */
#include "io/fits.h"
#include "workbench/fits_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "io/fits_codec.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// Builds FITS files byte by byte, independent of our writer.
struct FitsBuilder {
    // The header cards in order, each exactly 80 characters; bytes() adds END.
    std::vector<std::string> cards;
    // Data bytes placed after the header, big-endian as FITS stores them.
    std::string data;

    // Pads the text with spaces to 80 characters, or cuts it to 80.
    FitsBuilder& card(const std::string& text) {
        std::string c = text;
        c.resize(80, ' ');
        cards.push_back(c);
        return *this;
    }
    // A fixed-format value card: the key padded to 8, "= ", then the value right-aligned in 20
    // characters so it ends at column 30. Longer values run on unaligned.
    FitsBuilder& value(const std::string& key, const std::string& v) {
        std::string k = key;
        k.resize(8, ' ');
        std::string val = v;
        if (val.size() < 20) val = std::string(20 - val.size(), ' ') + val;
        return card(k + "= " + val);
    }
    // A primary header with SIMPLE, BITPIX and the axes; NAXIS3 is added only for more than one
    // plane.
    static FitsBuilder image(int bitpix, int w, int h, int planes = 1) {
        FitsBuilder b;
        b.value("SIMPLE", "T").value("BITPIX", std::to_string(bitpix));
        b.value("NAXIS", planes > 1 ? "3" : "2");
        b.value("NAXIS1", std::to_string(w)).value("NAXIS2", std::to_string(h));
        if (planes > 1) b.value("NAXIS3", std::to_string(planes));
        return b;
    }
    // A 16-bit big-endian sample; a negative int keeps its low 16 two's-complement bits.
    void be16(int v) {
        data += static_cast<char>((v >> 8) & 0xFF);
        data += static_cast<char>(v & 0xFF);
    }
    void be32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((v >> s) & 0xFF);
    }
    // Stores the float's bits unchanged, so NaN and infinity reach the file as they are.
    void f32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        be32(u);
    }
    // Pads the cards plus END with spaces to a multiple of 2880, then appends the data padded with
    // NULs. For example, 6 cards are 480 bytes, padded to 2880. end false leaves out END, and pad
    // false leaves the data short, for the refusal cases.
    std::string bytes(bool end = true, bool pad = true) const {
        std::string out;
        for (const auto& c : cards) out += c;
        if (end) out += std::string("END") + std::string(77, ' ');
        out.resize((out.size() + 2879) / 2880 * 2880, ' ');
        out += data;
        if (pad) out.resize((out.size() + 2879) / 2880 * 2880, '\0');
        return out;
    }
};

class FitsTest : public ::testing::Test {
protected:
    // One folder per process and test name, so concurrent runs and separate tests never share
    // files.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_fits_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Restores owner permissions first, because FailedSaveLeavesOldFileAndSlotUntouched makes
        // the folder read-only and remove_all would otherwise fail.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string file(const std::string& name, const std::string& content) {
        std::string p = (dir / name).string();
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // flip defaults to true, which keeps file row 0 as image row 0.
    Result<FitsReadInfo> read(const std::string& path, Image& im, HeaderCards& cards,
                              bool flip = true) {
        FitsReadOptions o;
        o.flip = flip;
        return read_fits(path, o, im, cards);
    }
    fs::path dir;
    ScriptedHost host;
    // Built from host, which is declared just before it.
    Workbench wb{host};
};

TEST_F(FitsTest, IntegerDepthsWithScalingAndBlank) {
    struct Case {
        const char* name;
        int bitpix;
        std::vector<std::string> extra;  // extra cards as "KEY=value"
        std::vector<int64_t> raw;
        std::vector<float> expected;
    };
    // Each case is the three samples of a 3 x 1 image: raw file values, and the values expected
    // after scaling and BLANK.
    const Case cases[] = {
        {"u8", 8, {}, {0, 255, 17}, {0, 255, 17}},
        {"i16", 16, {}, {-32768, 32767, 0}, {-32768, 32767, 0}},
        {"i16 bzero", 16, {"BZERO=32768", "BSCALE=1"}, {-32768, 32767, 0}, {0, 65535, 32768}},
        {"i16 bscale comma", 16, {"BSCALE=0,5"}, {4, -4, 1}, {2, -2, 0.5f}},
        {"i16 blank raw", 16, {"BLANK=-32768"}, {-32768, 5, 0}, {kTransparent, 5, 0}},
        {"i16 blank physical", 16, {"BZERO=100", "BLANK=90"}, {-10, -9, 0},
         {kTransparent, 91, 100}},
        {"i16 comment blank", 16, {"COMMENT BLANK  9.0000000000000E+00"}, {9, 10, 0},
         {kTransparent, 10, 0}},
        {"i32", 32, {"BSCALE=2"}, {-2147483647, 2, 0}, {-4294967294.f, 4, 0}},
    };
    // Worked values: -32768 + 32768 = 0. "0,5" reads as 0.5. With BZERO 100, raw -10 becomes 90,
    // which equals BLANK, while raw -9 becomes 91. BSCALE 2 doubles -2147483647 to -4294967294.
    for (const Case& c : cases) {
        FitsBuilder b = FitsBuilder::image(c.bitpix, 3, 1);
        for (const std::string& e : c.extra) {
            size_t eq = e.find('=');
            // COMMENT cards go in verbatim; the others are split at the first "=" into key and
            // value.
            if (e.rfind("COMMENT", 0) == 0)
                b.card(e);
            else
                b.value(e.substr(0, eq), e.substr(eq + 1));
        }
        for (int64_t r : c.raw) {
            if (c.bitpix == 8) b.data += static_cast<char>(r);
            if (c.bitpix == 16) b.be16(static_cast<int>(r));
            // Narrowed to int32 first, so a negative value keeps its two's-complement bits.
            if (c.bitpix == 32) b.be32(static_cast<uint32_t>(static_cast<int32_t>(r)));
        }
        Image im;
        HeaderCards cards;
        // With flip true, sample i is pixel (i, 0) of the file.
        ASSERT_TRUE(read(file("a.fit", b.bytes()), im, cards).ok()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(im.plane(1)[i], c.expected[i]) << c.name << " sample " << i;
    }
}

TEST_F(FitsTest, FloatDepthsCapAndMarkNaN) {
    FitsBuilder b = FitsBuilder::image(-32, 5, 1);
    // A 5 x 1 float image. 3e38 is capped at 1e17, and NaN and minus infinity become kTransparent.
    for (float f : {1.5f, 3e38f, NAN, -INFINITY, -5e10f}) b.f32(f);
    Image im;
    HeaderCards cards;
    ASSERT_TRUE(read(file("f.fit", b.bytes()), im, cards).ok());
    EXPECT_FLOAT_EQ(im.plane(1)[0], 1.5f);
    EXPECT_FLOAT_EQ(im.plane(1)[1], 1e17f);
    EXPECT_FLOAT_EQ(im.plane(1)[2], kTransparent);  // NaN: no data
    EXPECT_FLOAT_EQ(im.plane(1)[3], kTransparent);
    EXPECT_FLOAT_EQ(im.plane(1)[4], -5e10f);         // already transparent, kept

    FitsBuilder d = FitsBuilder::image(-64, 4, 1);
    // Each double is written as two big-endian 32-bit halves, high half first. 1e300 caps at 1e17,
    // while -1e300 and NaN become kTransparent.
    for (double v : {2.25, -1e300, 1e300, std::nan("")}) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        d.be32(uint32_t(u >> 32));
        d.be32(uint32_t(u));
    }
    ASSERT_TRUE(read(file("d.fit", d.bytes()), im, cards).ok());
    EXPECT_FLOAT_EQ(im.plane(1)[0], 2.25f);
    EXPECT_FLOAT_EQ(im.plane(1)[1], kTransparent);
    EXPECT_FLOAT_EQ(im.plane(1)[2], 1e17f);
    EXPECT_FLOAT_EQ(im.plane(1)[3], kTransparent);
}

TEST_F(FitsTest, DataStartsAtBlockAfterHeader) {
    for (int cards_before_end : {35, 36}) {  // 36 and 37 cards with END
        FitsBuilder b = FitsBuilder::image(16, 1, 1);
        while (int(b.cards.size()) < cards_before_end) b.card("COMMENT filler");
        b.be16(1234);
        std::string bytes = b.bytes();
        // image() writes 5 cards. Filled to 35 and followed by END, the header is exactly 36 x 80
        // = 2880 bytes, so the file is 5760. One more card needs a second header block, 8640 in
        // all.
        EXPECT_EQ(bytes.size(), cards_before_end == 35 ? 5760u : 8640u);
        Image im;
        HeaderCards cards;
        ASSERT_TRUE(read(file("h.fit", bytes), im, cards).ok());
        // The sample must come from the first block after the header, wherever that block lies.
        EXPECT_EQ(im.plane(1)[0], 1234);
    }
}

TEST_F(FitsTest, OrientationOptionMirrorsRows) {
    FitsBuilder b = FitsBuilder::image(16, 2, 3);
    // The file's rows are (1, 2), (3, 4) and (5, 6).
    for (int v : {1, 2, 3, 4, 5, 6}) b.be16(v);
    std::string p = file("o.fit", b.bytes());
    Image top, bottom;
    HeaderCards cards;
    ASSERT_TRUE(read(p, top, cards, true).ok());
    ASSERT_TRUE(read(p, bottom, cards, false).ok());
    EXPECT_EQ(top.plane(1)[0], 1);     // file row 0 stays row 0
    EXPECT_EQ(bottom.plane(1)[0], 5);  // file row 0 at the bottom
    EXPECT_EQ(bottom.plane(1)[4], 1);
}

TEST_F(FitsTest, ColourWithFewerPlanesGetsTransparentPlanes) {
    // Only two planes are declared, with CTYPE3 YUV; the reader still builds a three-plane colour
    // image.
    FitsBuilder b = FitsBuilder::image(16, 2, 1, 2);
    b.value("CTYPE3", "'YUV     '");
    for (int v : {1, 2, 3, 4}) b.be16(v);
    Image im;
    HeaderCards cards;
    ASSERT_TRUE(read(file("c.fit", b.bytes()), im, cards).ok());
    EXPECT_TRUE(im.is_colour);
    EXPECT_EQ(im.plane_count, 3);
    EXPECT_EQ(im.colour_model, 1);
    // Plane 2 holds the file's second plane, samples 3 and 4, and the missing third plane is all
    // transparent.
    EXPECT_EQ(im.plane(2)[1], 4);
    EXPECT_EQ(im.plane(3)[0], kTransparent);
    EXPECT_EQ(im.plane(3)[1], kTransparent);
}

TEST_F(FitsTest, RefusalsGiveAClearFailureAndLeaveTheSlotFree) {
    struct Case {
        const char* name;
        std::string bytes;
        Error code;
    };
    // 20000 x 20001 = 400020000 values, refused as too many.
    FitsBuilder big = FitsBuilder::image(16, 20000, 20001);
    FitsBuilder wrap = FitsBuilder::image(16, 65536, 65536);  // 2^32 wraps in 32 bits
    // (2^32 + 1) x (2^32 - 1) wraps to -1 in 64 bits, and so would the data size.
    FitsBuilder wrap64;
    wrap64.value("SIMPLE", "T").value("BITPIX", "16").value("NAXIS", "2");
    wrap64.value("NAXIS1", "4294967297").value("NAXIS2", "4294967295");
    FitsBuilder no_bitpix;
    no_bitpix.value("SIMPLE", "T").value("NAXIS", "2").value("NAXIS1", "2").value("NAXIS2", "2");
    FitsBuilder odd_bitpix = FitsBuilder::image(24, 2, 2);
    odd_bitpix.data = std::string(12, '\1');
    FitsBuilder zero_axes = FitsBuilder::image(16, 0, 5);
    FitsBuilder neg = FitsBuilder::image(16, -5, 5);
    FitsBuilder garbage_size = FitsBuilder::image(16, 2, 2);
    // cards[3] is NAXIS1, after SIMPLE, BITPIX and NAXIS; letters replace its value.
    garbage_size.cards[3] = std::string("NAXIS1  =                  abc") + std::string(49, ' ');
    FitsBuilder truncated = FitsBuilder::image(16, 100, 100);
    // 100 of the 20000 data bytes; bytes(true, false) below keeps the file short.
    truncated.data = std::string(100, '\0');
    FitsBuilder no_end = FitsBuilder::image(16, 2, 2);
    no_end.data = std::string(8, '\0');
    FitsBuilder empty_primary;
    // The XTENSION card sits inside this same header, not in a separate unit.
    empty_primary.value("SIMPLE", "T").value("BITPIX", "8").value("NAXIS", "0");
    empty_primary.card("XTENSION= 'IMAGE   '");
    const Case cases[] = {
        {"too many values", big.bytes(), Error::bad_header},
        {"wrapping size", wrap.bytes(), Error::bad_header},
        {"size wrapping 64 bits", wrap64.bytes(), Error::bad_header},
        {"no BITPIX", no_bitpix.bytes(), Error::bad_header},
        {"BITPIX 24", odd_bitpix.bytes(), Error::bad_header},
        {"zero width", zero_axes.bytes(), Error::bad_header},
        {"negative width", neg.bytes(), Error::bad_header},
        {"unreadable width", garbage_size.bytes(), Error::bad_header},
        {"truncated data", truncated.bytes(true, false), Error::io},
        {"no END", no_end.bytes(false, false), Error::bad_header},
        {"empty file", "", Error::bad_header},
        {"NAXIS 0", empty_primary.bytes(), Error::bad_header},
        {"text file", std::string(5000, 'x'), Error::bad_header},
    };
    // Every refusal must leave slot 1 free. The bad_header cases must also show exactly one header
    // message; the io cases are checked by their code only.
    for (const Case& c : cases) {
        host.messages.clear();
        Status s = load_fits(wb, 1, file("bad.fit", c.bytes));
        EXPECT_EQ(s.code(), c.code) << c.name << ": " << s.detail();
        EXPECT_FALSE(wb.slot(1).used) << c.name;
        if (c.code == Error::bad_header) {
            ASSERT_EQ(host.messages.size(), 1u) << c.name;
            EXPECT_EQ(host.messages[0], "Der Header konnte nicht erkannt werden!");
        }
    }
    // A folder and a missing path both fail as io.
    EXPECT_EQ(load_fits(wb, 1, dir.string()).code(), Error::io);  // a folder
    EXPECT_EQ(load_fits(wb, 1, (dir / "missing.fit").string()).code(), Error::io);
}

// An image behind an empty primary header, as most observatories write them.
struct ExtensionFile {
    // primary is a header with no data, carrying EXTEND and OBJECT, and each test fills ext.
    // Because bytes() pads the primary, the extension starts at the next 2880 boundary.
    FitsBuilder primary, ext;
    ExtensionFile() {
        primary.value("SIMPLE", "T").value("BITPIX", "8").value("NAXIS", "0");
        primary.value("EXTEND", "T").value("OBJECT", "'M 51'");
    }
    std::string bytes() const { return primary.bytes() + ext.bytes(); }
};

// An IMAGE extension of w x h 16-bit values 100, 101, and so on, with PCOUNT 0, GCOUNT 1 and an
// EXPTIME card.
FitsBuilder image_extension(int w, int h) {
    FitsBuilder e;
    e.card("XTENSION= 'IMAGE   '").value("BITPIX", "16").value("NAXIS", "2");
    e.value("NAXIS1", std::to_string(w)).value("NAXIS2", std::to_string(h));
    e.value("PCOUNT", "0").value("GCOUNT", "1").value("EXPTIME", "30.0");
    for (int i = 0; i < w * h; ++i) e.be16(100 + i);
    return e;
}

TEST_F(FitsTest, ImageExtensionBehindAnEmptyPrimary) {
    ExtensionFile f;
    f.ext = image_extension(3, 2);
    Image im;
    HeaderCards cards;
    FitsReadOptions o;
    o.flip = true;
    auto info = read_fits_bytes(f.bytes(), o, im, cards);
    ASSERT_TRUE(info.ok()) << info.status().detail();
    // The image comes from HDU 1, the first extension.
    EXPECT_EQ(info->hdu, 1);
    ASSERT_EQ(im.width, 3);
    // Index 5 is the last of the six values, 100 + 5.
    EXPECT_EQ(im.plane(1)[5], 105);
    // SIMPLE, then the image's depth and axes, then the cards of both HDUs.
    const std::vector<std::string> lines = cards.header_lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(0, 30), "SIMPLE  =                    T");
    EXPECT_EQ(lines[1].substr(0, 30), "BITPIX  =                   16");
    EXPECT_EQ(lines[2].substr(0, 30), "NAXIS   =                    2");
    std::string all;
    // Only the 8-character keys, joined with "|".
    for (const std::string& l : lines) all += l.substr(0, 8) + "|";
    EXPECT_NE(all.find("OBJECT"), std::string::npos);
    EXPECT_NE(all.find("EXPTIME"), std::string::npos);
    // The structural cards of the extension do not survive into the merged header.
    for (const char* gone : {"XTENSION", "PCOUNT", "GCOUNT"})
        EXPECT_EQ(all.find(gone), std::string::npos) << gone;

    // What cannot be an image is refused by its own reason, never read past the file.
    struct Case {
        const char* name;
        std::string bytes;
        Error code;
    };
    ExtensionFile cut;
    cut.ext = image_extension(30, 20);
    // The primary block, the extension's header block, and 100 of its 1200 data bytes.
    const std::string cut_bytes = cut.bytes().substr(0, 2 * 2880 + 100);
    ExtensionFile huge_table;  // a table whose size runs past any file: the walk stops there
    huge_table.ext.card("XTENSION= 'BINTABLE'").value("BITPIX", "8").value("NAXIS", "2");
    // 2^62 bytes per row times 4 rows reaches 2^64, far past the end of any file.
    huge_table.ext.value("NAXIS1", "4611686018427387904").value("NAXIS2", "4");
    huge_table.ext.value("PCOUNT", "0").value("GCOUNT", "1");
    // Compressed images: 16 x 16 values in 16 row tiles, descriptors (length 4, offset
    // 4 r; the first one's length given) into a heap of 64 bytes.
    auto compressed = [](int64_t width, int64_t first_length) {
        ExtensionFile c;
        FitsBuilder& e = c.ext;
        // A binary table flagged ZIMAGE with one descriptor column 1PB: 8 bytes per row and 16
        // rows, followed by a 64-byte heap given by PCOUNT.
        e.card("XTENSION= 'BINTABLE'").value("BITPIX", "8").value("NAXIS", "2");
        e.value("NAXIS1", "8").value("NAXIS2", "16").value("PCOUNT", "64");
        e.value("GCOUNT", "1").value("TFIELDS", "1").card("TFORM1  = '1PB     '");
        e.card("TTYPE1  = 'COMPRESSED_DATA'");
        e.value("ZIMAGE", "T").value("ZBITPIX", "16").value("ZNAXIS", "2");
        e.value("ZNAXIS1", std::to_string(width)).value("ZNAXIS2", "16");
        // One tile per row: ZTILE1 spans the full width and ZTILE2 is 1.
        e.value("ZTILE1", std::to_string(width)).value("ZTILE2", "1");
        e.card("ZCMPTYPE= 'RICE_1  '");
        for (int r = 0; r < 16; ++r) {
            e.be32(r == 0 ? uint32_t(first_length) : 4u);
            e.be32(uint32_t(4 * r));
        }
        // The heap: 64 bytes of 0x7f that do not decode as the tiles require.
        e.data += std::string(64, '\x7f');
        return c;
    };
    // A width of 1e8 over 16 rows is refused as too large, and a first tile length of 0x20202020
    // runs past the 64-byte heap.
    const Case cases[] = {
        {"truncated extension data", cut_bytes, Error::io},
        {"table of absurd size", huge_table.bytes(), Error::unsupported},
        {"compressed image too large", compressed(100000000, 4).bytes(), Error::bad_header},
        {"tile beyond the heap", compressed(16, 0x20202020).bytes(), Error::bad_header},
    };
    for (const Case& c : cases) {
        // The same options and output objects are reused. Only the status code is compared, with
        // none standing for success.
        auto r = read_fits_bytes(c.bytes, o, im, cards);
        EXPECT_EQ(r.ok() ? Error::none : r.status().code(), c.code)
            << c.name << ": " << (r.ok() ? "" : r.status().detail());
    }
    // Rice tiles of garbage in a sound table: 4 bytes cannot hold 16 values; the tile is
    // refused before the decompression would read past it.
    auto garbage = read_fits_bytes(compressed(16, 4).bytes(), o, im, cards);
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.status().code(), Error::format);
}

TEST_F(FitsTest, LoadTakesStoredDisplayAndDarkNoise) {
    FitsBuilder b = FitsBuilder::image(16, 2, 1);
    // The stored display card: black 100, white 2000, gamma 1.5 and type 1, which sets soft_gamma.
    b.card("COMMENT KVHistPar Min      100 Max     2000 Gam 1.50 Typ 1");
    // The dark noise card, read into dark_rms.
    b.card("COMMENT MDarkRMS  2.5000000000000E+00");
    b.be16(0);
    b.be16(3000);
    ASSERT_TRUE(load_fits(wb, 1, file("d.fit", b.bytes())).ok());
    const Slot& s = wb.slot(1);
    EXPECT_TRUE(s.used);
    EXPECT_EQ(s.view.black, 100);
    EXPECT_EQ(s.view.white, 2000);
    EXPECT_FLOAT_EQ(s.view.gamma, 1.5f);
    EXPECT_TRUE(s.view.soft_gamma);
    EXPECT_EQ(s.image.dark_rms, 2.5);
    EXPECT_EQ(s.image.max_value, 3000);
    // The slot records the path it was loaded from.
    EXPECT_EQ(s.file_name, (dir / "d.fit").string());
}

// --- writer ---------------------------------------------------------------

class FitsWriteTest : public FitsTest {
protected:
    // Moves the image into a slot, marks it used and gives it a minimal header. Statistics are
    // recomputed before black and white are set, because those read min_value and max_value.
    void put(int slot, Image im) {
        Slot& s = wb.slot(slot);
        s.image = std::move(im);
        s.used = true;
        s.header.make_minimal(s.image.width, s.image.height, s.image.plane_count == 3, 0);
        recompute_statistics(s.image);
        s.view.black = s.image.min_value;
        s.view.white = s.image.max_value;
    }
    // Reads only the header of a saved file and joins its cards with newlines for substring
    // checks.
    std::string header_text(const std::string& path) {
        HeaderCards c;
        EXPECT_TRUE(read_fits_header(path, c).ok());
        std::string all;
        for (const auto& l : c.header_lines()) all += l + "\n";
        return all;
    }
};

TEST_F(FitsWriteTest, SixteenBitScalingOfFullRange) {
    // Three values: 0, 65535 and 1000.
    Image im = test::make_image(3, 1, 1, [](int x, int, int) { return x == 0 ? 0 : x == 1 ? 65535 : 1000; });
    FitsScaling sc = fits_scaling([&] { recompute_statistics(im); return im; }(), 16);
    // With bscale = 65535 / 65530, raw 32766 maps to 65535 and raw -32764 maps to 65535 - 65530 x
    // bscale = 0.
    EXPECT_DOUBLE_EQ(sc.bscale, 65535.0 / 65530.0);
    EXPECT_DOUBLE_EQ(sc.bzero, 65535 - 32766 * sc.bscale);
    EXPECT_FALSE(sc.has_transparent);
    put(1, std::move(im));
    wb.settings.fits_bitpix = 16;
    auto path = save_fits(wb, 1, (dir / "s.fit").string());
    ASSERT_TRUE(path.ok()) << path.status().detail();
    // Raw samples as stored: max 32766, min -32764.
    auto bytes = *read_small_file(*path);
    // Raw sample i from the data, which starts right after the single 2880-byte header block.
    auto raw = [&](int i) { return int16_t(detail::load_be16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2880 + 2 * i)); };
    EXPECT_EQ(raw(0), -32764);
    EXPECT_EQ(raw(1), 32766);
    Image back;
    HeaderCards cards;
    ASSERT_TRUE(read(*path, back, cards).ok());
    // The round trip must stay within 0.6, about half of one raw step of 65535 / 65530.
    EXPECT_IMAGE_NEAR(back, wb.slot(1).image, 0.6);
}

TEST_F(FitsWriteTest, BlankValueBelowMinimum) {
    Image im = test::make_image(3, 1, 1, [](int x, int, int) { return x == 0 ? 10 : x == 1 ? 1010 : kTransparent; });
    recompute_statistics(im);
    FitsScaling sc = fits_scaling(im, 16);
    EXPECT_TRUE(sc.has_transparent);
    // BLANK is one below the minimum of 10.
    EXPECT_EQ(sc.blank, 9);
    put(1, im);
    // Each depth rewrites the same file name. The transparent pixel must read back as transparent,
    // and 1010 within 0.02.
    for (int bitpix : {16, 32, -32}) {
        wb.settings.fits_bitpix = bitpix;
        auto path = save_fits(wb, 1, (dir / "b.fit").string());
        ASSERT_TRUE(path.ok());
        std::string h = header_text(*path);
        if (bitpix == -32) {
            EXPECT_NE(h.find("COMMENT BLANK 9.0000000000000E+00"), std::string::npos) << h;
            EXPECT_EQ(h.find("BLANK   ="), std::string::npos);
            EXPECT_EQ(h.find("BZERO"), std::string::npos);
        } else {
            EXPECT_NE(h.find("BLANK   =                    9"), std::string::npos) << h;
        }
        Image back;
        HeaderCards cards;
        ASSERT_TRUE(read(*path, back, cards).ok());
        EXPECT_EQ(back.plane(1)[2], kTransparent) << bitpix;
        EXPECT_NEAR(back.plane(1)[1], 1010, 0.02) << bitpix;
    }
}

TEST_F(FitsWriteTest, RoundTripsEveryDepthColourAndOrientation) {
    Image im = test::make_image(7, 5, 3, [](int x, int y, int p) {
        // About one pixel in eleven gets -5e9, which must come back as transparent; the rest
        // varies by plane and row within roughly plus or minus 1000.
        return (x * 13 + y * 7) % 11 == 0 ? -5e9 : std::sin(x * 0.7 + p) * 1000 + y * 3.25;
    });
    for (bool flip : {true, false})
        for (int bitpix : {16, 32, -32}) {
            put(2, im);
            wb.settings.flip_fits = flip;
            wb.settings.fits_bitpix = bitpix;
            auto path = save_fits(wb, 2, (dir / "r.fts").string());
            ASSERT_TRUE(path.ok());
            // Slot 3 is reset so each load starts from an empty slot.
            wb.slot(3) = Slot{};
            ASSERT_TRUE(load_fits(wb, 3, *path).ok());
            const Image& back = wb.slot(3).image;
            // Tolerances scale with the magnitude plus 1000: 16 bits lose the most, 32 bits very
            // little, and float nothing.
            double tol = bitpix == 16 ? 0.02 : bitpix == 32 ? 2e-6 : 0;
            for (int p = 1; p <= 3; ++p)
                for (size_t i = 0; i < im.pixel_count(); ++i) {
                    float a = wb.slot(2).image.plane(p)[i], b = back.plane(p)[i];
                    // Values at or below -1e9 can only be the -5e9 markers.
                    if (a <= -1e9f)
                        ASSERT_EQ(b, kTransparent) << bitpix << " " << i;
                    else
                        ASSERT_NEAR(a, b, tol * (std::fabs(a) + 1000)) << bitpix << " " << i;
                }
            std::string h = header_text(*path);
            EXPECT_NE(h.find("NAXIS3  =                    3"), std::string::npos);
        }
}

TEST_F(FitsWriteTest, CardsKeptTrueAndPaddedToBlocks) {
    // A header read from a two-plane file, then written with three planes.
    FitsBuilder b = FitsBuilder::image(16, 2, 1, 2);
    for (int v : {1, 2, 3, 4}) b.be16(v);
    // The loaded header describes two planes, the reader builds three, and the save must rewrite
    // NAXIS and NAXIS3 to match.
    ASSERT_TRUE(load_fits(wb, 1, file("two.fit", b.bytes())).ok());
    wb.settings.fits_bitpix = -32;
    auto path = save_fits(wb, 1, (dir / "three.fit").string());
    ASSERT_TRUE(path.ok());
    std::string h = header_text(*path);
    EXPECT_NE(h.find("NAXIS   =                    3"), std::string::npos);
    EXPECT_NE(h.find("NAXIS3  =                    3"), std::string::npos);
    EXPECT_NE(h.find("BITPIX  =                  -32"), std::string::npos);
    // The file consists of whole 2880-byte blocks.
    EXPECT_EQ(fs::file_size(*path) % 2880, 0u);

    // Monochrome: NAXIS 2 and no NAXIS3.
    Image mono = test::make_image(4, 4, 1, [](int x, int, int) { return x; });
    put(2, mono);
    // Copies the colour header onto a monochrome image; the save must drop the third-axis cards.
    wb.slot(2).header = wb.slot(1).header;  // stale colour cards
    path = save_fits(wb, 2, (dir / "mono.fit").string());
    ASSERT_TRUE(path.ok());
    h = header_text(*path);
    EXPECT_NE(h.find("NAXIS   =                    2"), std::string::npos);
    EXPECT_EQ(h.find("NAXIS3"), std::string::npos);
    EXPECT_EQ(h.find("CTYPE3"), std::string::npos);

    // Saving twice on one day leaves one processing card.
    path = save_fits(wb, 2, (dir / "mono.fit").string());
    h = header_text(*path);
    // The dated processing COMMENT card must appear only once after two saves on the same day.
    size_t first = h.find("COMMENT Bearbeitet mit Kelvarin am");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(h.find("COMMENT Bearbeitet mit Kelvarin am", first + 1), std::string::npos);
}

TEST_F(FitsWriteTest, DisplayCardRoundTrips) {
    put(1, test::make_image(4, 4, 1, [](int x, int y, int) { return x * y * 100; }));
    wb.slot(1).view.black = 100;
    wb.slot(1).view.white = 123456789;  // too wide for 8 characters
    wb.slot(1).view.gamma = 1.5f;
    wb.slot(1).view.soft_gamma = true;
    auto path = save_fits(wb, 1, (dir / "d.fit").string());
    ASSERT_TRUE(path.ok());
    // White is written in an 8-character field, so 123456789 becomes 99999999. Gamma has two
    // decimals, and type 1 stands for soft gamma.
    EXPECT_NE(header_text(*path).find(
                  "COMMENT KVHistPar Min      100 Max 99999999 Gam 1.50 Typ 1"),
              std::string::npos);
    FitsSaveOptions o;
    o.with_display = false;
    // Saving again over the same path without the display card removes it.
    path = save_fits(wb, 1, *path, o);
    EXPECT_EQ(header_text(*path).find("KVHistPar"), std::string::npos);
}

TEST_F(FitsWriteTest, ExtensionAndDepthRules) {
    put(1, test::make_image(2, 2, 1, [](int, int, int) { return 5; }));  // constant
    wb.settings.fits_extension = ".fts";
    // A non-FITS extension is replaced by the configured fits_extension, and the slot takes the
    // new name.
    auto path = save_fits(wb, 1, (dir / "x.png").string());
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, (dir / "x.fts").string());
    EXPECT_EQ(wb.slot(1).file_name, *path);
    // An existing .fits extension is kept.
    path = save_fits(wb, 1, (dir / "y.fits").string());
    EXPECT_EQ(*path, (dir / "y.fits").string());
    wb.settings.fits_bitpix = 16;
    FitsScaling sc = fits_scaling(wb.slot(1).image, 16);
    // A constant image has no range to scale, so bscale is 0, yet the saved file must still read
    // back as 5.
    EXPECT_EQ(sc.bscale, 0);  // constant image
    path = save_fits(wb, 1, (dir / "c.fit").string());
    ASSERT_TRUE(path.ok());
    ASSERT_TRUE(load_fits(wb, 2, *path).ok());
    EXPECT_EQ(wb.slot(2).image.plane(1)[3], 5);
    FitsSaveOptions o;
    // BITPIX 8 is not a save depth and is refused as a bad parameter.
    o.bitpix = 8;
    EXPECT_EQ(save_fits(wb, 1, (dir / "e.fit").string(), o).status().code(), Error::bad_parameter);
}

TEST_F(FitsWriteTest, AsksForThirtyTwoBitsWhenTheRangeDwarfsTheNoise) {
    // Noise about 1, range 1e6: 16 bits would lose the noise.
    Image im = test::make_image(64, 64, 1, [](int x, int y, int) {
        return (x == 5 && y == 5) ? 1e6 : ((x * 7 + y * 13) % 5) * 0.7;
    });
    put(1, im);
    wb.settings.fits_bitpix = 16;
    FitsSaveOptions o;
    o.ask_for_depth = true;
    // Answering yes switches this save to 32 bits; answering no below keeps the configured 16.
    host.answers = {Answer::yes};
    auto path = save_fits(wb, 1, (dir / "deep.fit").string(), o);
    ASSERT_TRUE(path.ok());
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_NE(host.questions[0].find("32 Bit"), std::string::npos);
    EXPECT_NE(header_text(*path).find("BITPIX  =                   32"), std::string::npos);
    host.answers = {Answer::no};
    path = save_fits(wb, 1, (dir / "shallow.fit").string(), o);
    EXPECT_NE(header_text(*path).find("BITPIX  =                   16"), std::string::npos);
    // A smooth image is not asked about.
    put(2, test::make_image(64, 64, 1, [](int x, int, int) { return x * 10; }));
    host.questions.clear();
    ASSERT_TRUE(save_fits(wb, 2, (dir / "smooth.fit").string(), o).ok());
    EXPECT_TRUE(host.questions.empty());
}

TEST_F(FitsWriteTest, FailedSaveLeavesOldFileAndSlotUntouched) {
    put(1, test::make_image(8, 8, 1, [](int x, int, int) { return x; }));
    std::string target = (dir / "keep.fit").string();
    // An existing target whose content must survive every failed save.
    std::ofstream(target) << "old content";
    // A folder in the way of the target, and a folder that does not exist.
    fs::create_directories(dir / "folder.fit");
    auto header_before = wb.slot(1).header.header_lines();
    EXPECT_FALSE(save_fits(wb, 1, (dir / "folder.fit").string()).ok());
    EXPECT_FALSE(save_fits(wb, 1, (dir / "no" / "such.fit").string()).ok());
    // A failed save must change neither the header nor the file name.
    EXPECT_EQ(wb.slot(1).header.header_lines(), header_before);
    EXPECT_NE(wb.slot(1).file_name, (dir / "folder.fit").string());
    // Root ignores directory permissions, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(save_fits(wb, 1, target).ok());
        fs::permissions(dir, fs::perms::owner_all);
    }
    EXPECT_EQ(*read_small_file(target), "old content");
    // No file with ".keep.fit." in its name may be left in the folder.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".keep.fit."), std::string::npos);
}

TEST_F(FitsWriteTest, SameBytesForAnyThreadCount) {
    // The same 301 x 257 image is saved with multicore off and then on; the two files must match
    // byte for byte.
    Image im = test::make_image(301, 257, 1, [](int x, int y, int) { return std::cos(x * 0.1) * y; });
    std::string files[2];
    for (int t = 0; t < 2; ++t) {
        put(1, im);
        wb.settings.multicore = t == 1;
        wb.settings.fits_bitpix = 16;
        auto path = save_fits(wb, 1, (dir / ("t" + std::to_string(t) + ".fit")).string());
        ASSERT_TRUE(path.ok());
        files[t] = *read_small_file(*path);
        Image back;
        HeaderCards cards;
        kv::Run run;
        // Reading each file back with one or three threads must also succeed.
        run.threads = t == 1 ? 3 : 1;
        FitsReadOptions o;
        ASSERT_TRUE(read_fits(*path, o, back, cards, run).ok());
    }
    EXPECT_EQ(files[0], files[1]);
}

}  // namespace
}  // namespace kv
