// The load and save dispatchers: routing by extension, what a picture becomes in a slot,
// failures that leave slots and files alone, recording dates, the saved pictures.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "workbench/slot_ops.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "io/bmp_format.h"
#include "workbench/file_filters.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "io/jpeg_format.h"
#include "workbench/load_file.h"
#include "io/png_format.h"
#include "workbench/preview.h"
#include "io/recording_date.h"
#include "workbench/save_file.h"
#include "io/tiff_format.h"
#include "picture_files.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

using test::TempDir;

// Prefix of the unreadable-file message that a failed load shows. The tests append the file's path
// to it to build the full expected text.
const std::string kUnreadable = "Fehler beim öffnen der Datei\r\n";

// A slot filled in code: value f(x, y, plane), display black..white.
template <class F>
void make_slot(Workbench& wb, int n, int w, int h, int planes, F f, float black, float white) {
    // Fills slot n in place without any loader, so a test can save or compare a known image.
    // Planes are numbered from 1, and each value is stored row-major at index y * w + x.
    Slot& s = wb.slot(n);
    s.image.width = w;
    s.image.height = h;
    s.image.plane_count = planes;
    s.image.is_colour = planes == 3;
    s.image.allocate(planes);
    for (int p = 1; p <= planes; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s.image.plane(p)[size_t(y) * w + x] = f(x, y, p);
    // Statistics are recomputed after filling, so fields such as max_value describe the new values
    // and not those of an earlier image in the slot.
    recompute_statistics(s.image);
    s.header.make_minimal(w, h, planes == 3, 0);
    s.view.black = black;
    s.view.white = white;
    s.view.range_low = black;
    s.view.range_high = white;
    s.view.gamma = 1;
    s.view.display_mode = planes == 3 ? 9 : 1;
    // The known name is what DamagedFilesLeaveTheSlotAlone checks to see that a failed load left
    // the slot's name unchanged.
    s.file_name = "slot" + std::to_string(n) + ".fit";
    // Saving from a slot that was never filled fails, as ReplacingAndFailing shows with slot 2, so
    // the flag is needed before any save.
    s.used = true;
}

Picture rgb_picture(int w, int h, bool grey) {
    // An 8-bit, three-channel picture made from test::pattern. With grey set, every channel takes
    // channel 0's value, so the three samples of each pixel match.
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = 3;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(allocate_picture(p).ok());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p.data[(size_t(y) * w + x) * 3 + c] =
                    uint8_t(test::pattern(x, y, grey ? 0 : c, 255));
    return p;
}

// Shared by the LoadFile and SaveFile tests. host collects the messages and questions the
// workbench raises and supplies scripted answers, and dir is a temporary folder. host is declared
// before wb because members are built in declaration order and wb is built from host.
struct Fixture : ::testing::Test {
    ScriptedHost host;
    Workbench wb{host};
    TempDir dir;
};

// ---------------------------------------------------------------- routing

TEST(LoadExtension, UpperCasedAndCutToFour) {
    // The dot is kept and counts toward the four characters, so ".fits" gives ".FIT". A dot that
    // appears only in a folder name, or no dot at all, gives the empty string. Only the last dot
    // counts, as "a.b.cr2" shows.
    struct Case {
        const char* path;
        const char* ext;
    };
    for (const Case& c :
         {Case{"/a/M31.fits", ".FIT"}, Case{"x.tiff", ".TIF"}, Case{"x.JpG", ".JPG"},
          Case{"dir.d/none", ""}, Case{"none", ""}, Case{"a.b.cr2", ".CR2"}})
        EXPECT_EQ(load_extension(c.path), c.ext) << c.path;
}

using LoadFile = Fixture;

// ".fits" reaches the FITS reader and ".tiff" the TIFF reader: the extension is cut to
// four characters before the table is consulted.
TEST_F(LoadFile, LongExtensionsReachTheirReaders) {
    // The value is x + 10 y, so plane(1)[6], which is x = 2, y = 1 in a 4-wide image, must read
    // back as 12.
    make_slot(
        wb, 5, 4, 3, 1, [](int x, int y, int) { return float(x + 10 * y); }, 0, 30);
    ASSERT_TRUE(save_fits(wb, 5, dir.file("m.fits")).ok());
    ASSERT_TRUE(load_file(wb, 1, dir.file("m.fits")));
    EXPECT_EQ(wb.slot(1).image.width, 4);
    EXPECT_FLOAT_EQ(wb.slot(1).image.plane(1)[6], 12.0f);

    // A 3 x 2 grey TIFF. Index 5 is its last sample, and 60000 near the top of the 16-bit range
    // checks that the value is taken unscaled.
    std::vector<uint16_t> samples = {1, 2, 3, 4, 5, 60000};
    test::write_bytes(dir.file("t.tiff"), *encode_tiff16(3, 2, 1, samples.data()));
    ASSERT_TRUE(load_file(wb, 2, dir.file("t.tiff")));
    EXPECT_FLOAT_EQ(wb.slot(2).image.plane(1)[5], 60000.0f);
    // Neither load may raise a message.
    EXPECT_TRUE(host.messages.empty());
}

// One picture file together with what slot 3 must hold after it is loaded with the given
// keep_colour.
struct PictureCase {
    const char* name;
    std::string file_name;
    std::string bytes;
    // Copied into PictureLoadOptions; when set, a grey picture still gets three planes.
    bool keep_colour;
    // The expected plane count in the slot: 1 for monochrome, 3 for colour.
    int planes;
    float value;  // plane 1 at pixel (1, 0)
    float white;  // display white point; < 0: the image maximum
};

// The PPM-family cases use white -2, which PicturesBecomeSlots reads as "skip the display checks";
// -1 asks for the image maximum.
std::vector<PictureCase> picture_cases() {
    std::vector<PictureCase> cases;
    Picture grey = rgb_picture(6, 4, true), colour = rgb_picture(6, 4, false);
    // The expected plane-1 value at pixel (1, 0) for both generated pictures: the pattern's
    // channel 0 there, which the grey picture also uses for its other channels.
    const float v10 = float(test::pattern(1, 0, 0, 255));
    cases.push_back({"grey bmp becomes monochrome", "g.bmp", encode_bmp(grey), false, 1, v10, 255});
    cases.push_back({"grey bmp kept in colour", "g.bmp", encode_bmp(grey), true, 3, v10, 255});
    cases.push_back({"colour bmp", "c.bmp", encode_bmp(colour), false, 3, v10, 255});
    // Two rows of two 16-bit big-endian grey samples. The case expects each sample to read as 1000
    // and the display white point to be 65535.
    std::vector<std::vector<uint8_t>> rows16(2, std::vector<uint8_t>{0x03, 0xE8, 0x03, 0xE8});
    cases.push_back({"16-bit grey png", "p.png",
                     test::png_file(2, 2, PNG_COLOR_TYPE_GRAY, 16, rows16), false, 1, 1000, 65535});
    // Rows of 10 and 20, so pixel (1, 0) is 20, and keep_colour must copy it into all three
    // planes.
    std::vector<std::vector<uint8_t>> rows8(2, std::vector<uint8_t>{10, 20});
    cases.push_back({"grey png kept in colour", "k.png",
                     test::png_file(2, 2, PNG_COLOR_TYPE_GRAY, 8, rows8), true, 3, 20, 255});
    cases.push_back({"8-bit rgb png", "p.png", *encode_png(colour, {}), false, 3, v10, 255});
    // Interleaved RGB words i * 300. Plane 1 at pixel (1, 0) is word 3, so 900, and white -1
    // checks that the white point equals the image maximum.
    std::vector<uint16_t> words(6 * 4 * 3);
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 300);
    cases.push_back(
        {"16-bit rgb tiff", "t.tif", *encode_tiff16(6, 4, 3, words.data()), false, 3, 900, -1});
    // A uniform grey JPEG of 77 at quality 100; the case expects exactly 77 back.
    cases.push_back({"grey jpeg", "j.jpg",
                     test::jpeg_file(6, 4, 1, std::vector<uint8_t>(24, 77), 100), false, 1, 77,
                     255});
    // a P6 whose pixels are all grey keeps its three planes: no grey detection for PPM
    cases.push_back({"grey ppm stays colour", "p.ppm",
                     std::string("P6 2 1 255\n") + std::string("\x05\x05\x05\x09\x09\x09", 6),
                     false, 3, 9, -2});
    // the other names of the same formats: the content decides grey or colour
    cases.push_back({"grey map named pgm", "g.pgm", std::string("P5 2 1 255\n\x03\x0b", 13),
                     false, 1, 11, -2});
    // The upper-case extension shows that routing ignores case. The second pixel is 4, 5, 6, so
    // plane 1 at (1, 0) is 4.
    cases.push_back({"colour map named pnm", "c.PNM",
                     std::string("P6 2 1 255\n") + std::string("\x01\x02\x0c\x04\x05\x06", 6),
                     false, 3, 4, -2});
    return cases;
}

TEST_F(LoadFile, PicturesBecomeSlots) {
    for (const PictureCase& c : picture_cases()) {
        const std::string path = dir.file(c.file_name);
        test::write_bytes(path, c.bytes);
        PictureLoadOptions o;
        o.keep_colour = c.keep_colour;
        // Every case loads into the same slot 3, which is freed at the end of each iteration so
        // the next load finds it empty.
        ASSERT_TRUE(load_file_checked(wb, 3, path, o).ok()) << c.name;
        const Slot& s = wb.slot(3);
        EXPECT_TRUE(s.used) << c.name;
        EXPECT_EQ(s.file_name, path) << c.name;
        EXPECT_EQ(s.image.plane_count, c.planes) << c.name;
        EXPECT_EQ(s.image.is_colour, c.planes == 3) << c.name;
        // The header is rebuilt to fit the picture: NAXIS 3 for three planes, 2 otherwise.
        EXPECT_EQ(s.header.card_value("NAXIS", true), c.planes == 3 ? "3" : "2") << c.name;
        // For grey sources every plane must hold the same value. The check keys on the word "grey"
        // in the case name, so renaming a case changes what is checked.
        const bool grey_data = std::string(c.name).find("grey") != std::string::npos;
        for (int p = 2; grey_data && p <= c.planes; ++p)
            EXPECT_FLOAT_EQ(s.image.plane(p)[1], c.value) << c.name << " plane " << p;
        EXPECT_FLOAT_EQ(s.image.plane(1)[1], c.value) << c.name;
        // White -2 skips these display checks for the PPM cases; -1 compares against max_value.
        if (c.white >= -1) {
            EXPECT_FLOAT_EQ(s.view.black, 0) << c.name;
            EXPECT_FLOAT_EQ(s.view.white, c.white < 0 ? s.image.max_value : c.white) << c.name;
            EXPECT_FLOAT_EQ(s.view.range_low, 0) << c.name;
        }
        // Only the JPEG case records the compressed file size in the image.
        if (c.file_name == "j.jpg") {
            EXPECT_EQ(s.image.jpeg_file_size, int(c.bytes.size()));
        }
        // gtest evaluates the streamed text, including front(), only when the expectation fails,
        // so front() is never called on an empty vector.
        EXPECT_TRUE(host.messages.empty()) << c.name << ": " << host.messages.front();
        // Frees slot 3 for the next case.
        free_slot(wb, 3);
    }
}

// A damaged file of any format: no slot taken, the slot's old image untouched, and one
// clear message (PPM: the header message, or silence for a size out of range; FITS: the
// header message, or the unreadable-file message for data cut short).
TEST_F(LoadFile, DamagedFilesLeaveTheSlotAlone) {
    struct Case {
        const char* file;
        std::string bytes;
        std::vector<std::string> messages;
    };
    // The header message named in the comment above.
    const std::string header_message = "Der Header konnte nicht erkannt werden!";
    std::string jpeg = test::jpeg_file(6, 4, 1, std::vector<uint8_t>(24, 77));
    // Six 80-character cards, which the resize below pads to one 2880-byte block, followed by only
    // 5000 of the bytes the axes require.
    std::string cut_fits;
    for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                   16",
                             "NAXIS   =                    2", "NAXIS1  =                  100",
                             "NAXIS2  =                  100", "END"})
        cut_fits += std::string(card) + std::string(80 - std::strlen(card), ' ');
    cut_fits.resize(2880 + 5000, ' ');  // 20000 data bytes needed
    // Each case lists the messages one load must show. An empty list is filled in below.
    std::vector<Case> cases = {
        {"a.bmp", "BM garbage", {}},
        {"a.jpg", jpeg.substr(0, jpeg.size() / 2), {}},
        {"a.png", "\x89PNG\r\n\x1a\n trailing nothing", {}},
        {"a.tif", "II*\0garbage", {}},
        {"a.ppm", "P7 1 1 255 x", {header_message}},
        {"b.ppm", "P6 50000 1 255 x", {}},
        // The camera RAW decoder names its error: an input/output error here.
        {"c.cr2", "not a camera file", {"Fehler -100009 beim öffnen der Datei\r\n" + dir.file("c.cr2")}},
        {"a.fit", std::string(2880, 'x'), {header_message}},
        {"cut.fit", cut_fits, {}},
        {"short.ppm", "P6 20000 20000 65535 " + std::string(4000, '\1'), {}},
    };
    // Cases with no listed message expect the unreadable-file message followed by the path. The
    // exception is b.ppm, whose out-of-range size shows nothing.
    for (Case& c : cases)
        if (c.messages.empty() && std::string(c.file) != "b.ppm")
            c.messages = {kUnreadable + dir.file(c.file)};
    // Slot 4 holds a known image, and every failed load into it must leave both that image and its
    // name unchanged.
    make_slot(
        wb, 4, 3, 2, 1, [](int x, int, int) { return float(x); }, 0, 2);
    // A copy to compare against after each failed load.
    const Image before = wb.slot(4).image;
    for (const Case& c : cases) {
        host.messages.clear();
        const std::string path = dir.file(c.file);
        test::write_bytes(path, c.bytes);
        // Slot 7 starts free and must stay free after the failure.
        EXPECT_FALSE(load_file(wb, 7, path)) << c.file;
        EXPECT_FALSE(wb.slot(7).used) << c.file;
        // Loading into the occupied slot 4 must fail without replacing its contents.
        EXPECT_FALSE(load_file(wb, 4, path)) << c.file;
        EXPECT_EQ(wb.slot(4).file_name, "slot4.fit") << c.file;
        EXPECT_TRUE(test::images_identical(wb.slot(4).image, before)) << c.file;
        // Each case is loaded twice, once into slot 7 and once into slot 4, so each expected
        // message appears twice.
        EXPECT_EQ(host.messages.size(), 2 * c.messages.size()) << c.file;
        if (!c.messages.empty() && !host.messages.empty()) {
            EXPECT_EQ(host.messages.front(), c.messages.front()) << c.file;
        }
    }
}

TEST_F(LoadFile, NothingHappensWithoutFileOrSlot) {
    // A valid 1 x 1 grey PPM, so the failures below come only from the missing file or the slot
    // number.
    test::write_bytes(dir.file("ok.ppm"), "P5 1 1 255 \x07");
    EXPECT_EQ(load_file_checked(wb, 1, dir.file("missing.png")).code(), Error::io);
    // Slot numbers 0 and 50 are both refused as bad parameters.
    EXPECT_EQ(load_file_checked(wb, 0, dir.file("ok.ppm")).code(), Error::bad_parameter);
    EXPECT_EQ(load_file_checked(wb, 50, dir.file("ok.ppm")).code(), Error::bad_parameter);
    // With every slot taken, even a load aimed at slot 1 reports that no slot is free.
    for (int n = 1; n <= kSlotCount; ++n) wb.slot(n).used = true;
    EXPECT_EQ(load_file_checked(wb, 1, dir.file("ok.ppm")).code(), Error::no_free_slot);
    // None of these failures shows a message; each is reported only through the returned status.
    EXPECT_TRUE(host.messages.empty());
}

// ---------------------------------------------------------------- recording dates

std::string date_cards(const Slot& s) {
    // Keeps the first 30 characters of each card starting with DATE or TIME and ends each with
    // "|", so key and quoted value compare as one string.
    std::string out;
    for (const std::string& c : s.header.header_lines())
        if (c.rfind("DATE", 0) == 0 || c.rfind("TIME", 0) == 0) out += c.substr(0, 30) + "|";
    return out;
}

// The EXIF block of a JPEG: IFD0 with DateTime and a pointer to the EXIF IFD, which
// holds DateTimeOriginal. Big-endian, to exercise the byte order switch.
std::string exif_segment(const std::string& modified, const std::string& original) {
    // Byte-order mark for big-endian TIFF data; every offset below counts from this "M".
    std::string t = "MM";
    auto be16 = [&](unsigned v) {
        t += char(v >> 8);
        t += char(v & 0xFF);
    };
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) t += char((v >> s) & 0xFF);
    };
    // TIFF magic number 42, then the offset of IFD0.
    be16(42);
    be32(8);
    // IFD0 at 8: 2 entries -> ends at 8 + 2 + 24 + 4 = 38
    be16(2);
    // Entry 1: tag DateTime, type 2 (ASCII), count 20 for 19 characters plus the NUL. The text is
    // stored at offset 38 because it does not fit in the four value bytes.
    be16(0x0132);
    be16(2);
    be32(20);
    be32(38);
    // Entry 2: the EXIF IFD pointer, type 4 (LONG), one value, pointing to offset 58.
    be16(0x8769);
    be16(4);
    be32(1);
    be32(58);
    // A next-IFD offset of zero: IFD0 is the only top-level IFD.
    be32(0);
    t += modified + '\0';  // 38..57
    // EXIF IFD at 58: 1 entry -> ends at 58 + 2 + 12 + 4 = 76
    be16(1);
    // DateTimeOriginal, laid out like DateTime, with its text at offset 76.
    be16(0x9003);
    be16(2);
    be32(20);
    be32(76);
    // The EXIF IFD has no successor either.
    be32(0);
    t += original + '\0';
    // The APP1 body starts with "Exif" and two NULs, followed by the TIFF data whose offsets were
    // counted above.
    std::string body = std::string("Exif\0\0", 6) + t;
    std::string seg = "\xFF\xE1";
    // The big-endian segment length includes its own two bytes, hence body size plus 2.
    seg += char((body.size() + 2) >> 8);
    seg += char((body.size() + 2) & 0xFF);
    return seg + body;
}

TEST_F(LoadFile, RecordingDatesBecomeCards) {
    // BMP: a camera date text inside the first 1024 bytes of a file over 1040 bytes
    std::string bmp = encode_bmp(rgb_picture(20, 20, false));
    // A camera date text between NUL bytes. A 20 x 20 RGB BMP has 1200 pixel bytes, so the file is
    // over 1040 bytes and offset 200 lies within the first 1024.
    const std::string stamp = std::string("\0", 1) + "2023:05:17 22:10:05" + std::string("\0", 1);
    // Overwrites bytes in place, keeping the file size.
    bmp.replace(200, stamp.size(), stamp);
    test::write_bytes(dir.file("d.bmp"), bmp);
    ASSERT_TRUE(load_file(wb, 1, dir.file("d.bmp")));
    // The camera date becomes DATE-OBS and TIME-OBS, with the date's colons turned into dashes.
    EXPECT_EQ(date_cards(wb.slot(1)),
              "DATE-OBS= '2023-05-17'        |TIME-OBS= '22:10:05'          |");

    // JPEG: DateTimeOriginal wins over DateTime
    std::string jpeg = test::jpeg_file(4, 4, 3, std::vector<uint8_t>(48, 100));
    // Inserted at offset 2, right after the JPEG start-of-image marker, as an APP1 segment.
    jpeg.insert(2, exif_segment("2020:01:02 03:04:05", "2019:12:31 23:59:58"));
    test::write_bytes(dir.file("e.jpg"), jpeg);
    ASSERT_TRUE(load_file(wb, 2, dir.file("e.jpg")));
    EXPECT_EQ(date_cards(wb.slot(2)),
              "DATE-OBS= '2019-12-31'        |TIME-OBS= '23:59:58'          |");

    // PNG: no date inside, so the file's modification time (UTC)
    test::write_bytes(dir.file("m.png"), *encode_png(rgb_picture(3, 3, false), {}));
    // utimes sets the access and modification times; the modification time is the one the loader
    // uses.
    timeval times[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(::utimes(dir.file("m.png").c_str(), times), 0);
    ASSERT_TRUE(load_file(wb, 3, dir.file("m.png")));
    // A file time gives DATE and TIME cards, not DATE-OBS and TIME-OBS.
    EXPECT_EQ(date_cards(wb.slot(3)),
              "DATE    = '2023-11-14'        |TIME    = '22:13:20'          |");

    // FITS with its own DATE-OBS: nothing added
    make_slot(
        wb, 9, 2, 2, 1, [](int, int, int) { return 1.0f; }, 0, 1);
    // The header already carries a date, so loading must not add one.
    wb.slot(9).header.insert_card_before_end("DATE-OBS= '2001-02-03'");
    ASSERT_TRUE(save_fits(wb, 9, dir.file("d.fit")).ok());
    ASSERT_TRUE(load_file(wb, 4, dir.file("d.fit")));
    EXPECT_EQ(date_cards(wb.slot(4)).substr(0, 22), "DATE-OBS= '2001-02-03'");
    EXPECT_EQ(date_cards(wb.slot(4)).find("TIME    ="), std::string::npos);
}

TEST(RecordingDate, TextForms) {
    // Both the ISO form with "T" and the EXIF form with colons and a space are accepted.
    EXPECT_TRUE(parse_recording_date("2023-05-17T22:10:05"));
    EXPECT_TRUE(parse_recording_date("2023:05:17 22:10:05"));
    // Refused: 30 February, hour 24, slashes, a one-digit second, and letters.
    for (const char* bad : {"2023:02:30 10:00:00", "2023:05:17 24:00:00", "2023/05/17 22:10:05",
                            "2023:05:17 22:10:5", "abcd:ef:gh ij:kl:mn"})
        EXPECT_FALSE(parse_recording_date(bad)) << bad;
    // only files over 1040 bytes, only the first 1024 bytes
    std::string file(2000, 'x');
    // The date text written at 1010 runs to 1030, past the first 1024 bytes, so the scan finds
    // nothing.
    file.replace(1010, 21, std::string("\0", 1) + "2023:05:17 22:10:05" + std::string("\0", 1));
    EXPECT_FALSE(scan_recording_date(file));
    // At 900 the whole text lies within the first 1024 bytes, so it is found.
    file.replace(900, 21, std::string("\0", 1) + "2024-06-01T01:02:03" + std::string("\0", 1));
    EXPECT_EQ(scan_recording_date(file)->date_text(), "2024-06-01");
    // A file of exactly 1040 bytes is not over 1040, so it is not scanned at all.
    EXPECT_FALSE(scan_recording_date(file.substr(0, 1040)));
}

// ---------------------------------------------------------------- JPEG half size

TEST(JpegHalfSize, QuestionThreshold) {
    // 3 x 12000 x 4 div 1024 = 140, and 140 x 9000 = 1260000, far over the limit. The pairs below
    // place the limit between 500000, which is not asked about, and 500016, which is.
    EXPECT_TRUE(jpeg_asks_half_size(3, 12000, 9000));
    // 3 x 4096 x 4 div 1024 = 48; 48 x 10416 = 499968, 48 x 10417 = 500016
    EXPECT_FALSE(jpeg_asks_half_size(3, 4096, 10416));
    EXPECT_TRUE(jpeg_asks_half_size(3, 4096, 10417));
    // grey counts a third, and the division truncates before the height multiplies
    EXPECT_FALSE(jpeg_asks_half_size(1, 4096, 31250));
    EXPECT_TRUE(jpeg_asks_half_size(1, 4096, 31251));
    EXPECT_FALSE(jpeg_asks_half_size(3, 85, 500000));  // 3 x 85 x 4 div 1024 = 0
}

// One large file: "yes" loads it at half size, "abort" loads nothing.
TEST_F(LoadFile, LargeJpegAsksForHalfSize) {
    // 4096 x 10417 in colour gives 48 x 10417 = 500016, just over the limit, so every load of this
    // file asks.
    const int w = 4096, h = 10417;
    std::string file;
    {
        // Encodes with libjpeg directly into memory. jpeg_mem_dest allocates the output buffer,
        // which is released with std::free after its bytes are copied.
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = w;
        c.image_height = h;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_start_compress(&c, TRUE);
        std::vector<uint8_t> row(size_t(w) * 3);
        // Channel values 20, 80 and 140 repeat for every pixel, so the picture is colour and keeps
        // three components.
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i % 3 * 60 + 20);
        JSAMPROW r = row.data();
        while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, &r, 1);
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        file.assign(reinterpret_cast<char*>(buffer), size);
        std::free(buffer);
    }
    test::write_bytes(dir.file("big.jpg"), file);
    // The answers are taken in turn: cancel for the first load's question, yes for the second.
    host.answers = {Answer::cancel, Answer::yes};
    EXPECT_EQ(load_file_checked(wb, 1, dir.file("big.jpg")).code(), Error::cancelled);
    EXPECT_FALSE(wb.slot(1).used);
    ASSERT_TRUE(load_file(wb, 1, dir.file("big.jpg")));
    EXPECT_EQ(wb.slot(1).image.width, w / 2);
    // Half size rounds the odd height up, (10417 + 1) / 2 = 5209, while the width 4096 halves
    // exactly.
    EXPECT_EQ(wb.slot(1).image.height, (h + 1) / 2);
    ASSERT_EQ(host.questions.size(), 2u);
    EXPECT_EQ(host.questions[0],
              "Die Datei ist sehr groß, soll sie in halber Größe geladen werden?");
    EXPECT_TRUE(host.messages.empty());
}

// ---------------------------------------------------------------- saving

using SaveFile = Fixture;

TEST(SaveNames, FormatAndExtension) {
    // save_name takes a workbench, so a scripted host is needed here as well.
    ScriptedHost host;
    Workbench wb(host);
    struct Case {
        const char* path;
        SaveFormat format;
        const char* saved;
    };
    // A matching extension is kept in its own case, and a missing one is added. For FITS an
    // existing .fits stays, while any other extension becomes .fit. A dot in a folder name is not
    // an extension.
    for (const Case& c :
         {Case{"a/M31.fit", SaveFormat::bmp, "a/M31.bmp"},
          Case{"M31.BMP", SaveFormat::bmp, "M31.BMP"}, Case{"M31.jpg", SaveFormat::jpeg, "M31.jpg"},
          Case{"M31", SaveFormat::png, "M31.png"}, Case{"x.y/M31", SaveFormat::tiff, "x.y/M31.tif"},
          Case{"M31.fits", SaveFormat::fits, "M31.fits"},
          Case{"M31.png", SaveFormat::fits, "M31.fit"}})
        EXPECT_EQ(save_name(wb, c.path, c.format), c.saved) << c.path;
    struct Ext {
        const char* path;
        SaveFormat format;
    };
    // Any extension that is not one of the picture formats, such as .fts or .xyz, maps to FITS.
    for (const Ext& e : {Ext{"a.bmp", SaveFormat::bmp}, Ext{"a.JPEG", SaveFormat::jpeg},
                         Ext{"a.jpg", SaveFormat::jpeg}, Ext{"a.tiff", SaveFormat::tiff},
                         Ext{"a.Tif", SaveFormat::tiff}, Ext{"a.png", SaveFormat::png},
                         Ext{"a.fts", SaveFormat::fits}, Ext{"a.xyz", SaveFormat::fits}})
        EXPECT_EQ(format_for_extension(e.path), e.format) << e.path;
}

TEST(SaveNames, DialogFilters) {
    Settings settings;
    settings.fits_bitpix = -32;
    settings.jpeg_quality = 75;
    // Five save filters, indexed by SaveFormat with FITS first. The captions carry the current
    // FITS depth and JPEG quality.
    auto save = save_dialog_filters(settings);
    ASSERT_EQ(save.size(), 5u);
    EXPECT_EQ(save[0].caption, "FITS    (Bittiefe=32 Fließkomma)");
    EXPECT_EQ(save[int(SaveFormat::jpeg)].caption, "JPEG    (75% Qualität)");
    EXPECT_EQ(save[int(SaveFormat::tiff)].patterns, std::vector<std::string>{"*.tif"});
    settings.fits_bitpix = 16;
    // An integer depth shows only the bit count; floating point adds a note.
    EXPECT_EQ(save_dialog_filters(settings)[0].caption, "FITS    (Bittiefe=16)");
    EXPECT_EQ(save_filter_extension(settings, SaveFormat::fits), ".fit");

    // The two extra raw extensions are added to the open filters.
    auto open = open_dialog_filters({".rw1", ".dmp"});
    ASSERT_EQ(open.size(), 9u);
    EXPECT_EQ(open[0].caption, "Alle Formate");
    // with the compressed *.fz and the grey and any-map names *.pgm, *.pnm
    EXPECT_EQ(open[0].patterns.size(), 13u + 25u + 2u);
    // The extra extensions come last in the all-formats list.
    EXPECT_EQ(open[0].patterns.back(), "*.dmp");
    EXPECT_EQ(open[4].patterns, (std::vector<std::string>{"*.tif", "*.tiff"}));
    // Filter 8 is the raw list, which also offers *.jpg and *.tif at positions 12 and 25.
    EXPECT_EQ(open[8].caption, "Raw");
    EXPECT_EQ(open[8].patterns.size(), 25u + 2u + 2u);  // with *.jpg and *.tif
    EXPECT_EQ(open[8].patterns[12], "*.jpg");
    EXPECT_EQ(open[8].patterns[25], "*.tif");
}

// BMP, PNG and JPEG hold the picture the window shows at 100 %: compared with the
// renderer's own bitmap of the slot, exactly (BMP, PNG) or closely (JPEG).
TEST_F(SaveFile, PicturesHoldTheDisplayedBitmap) {
    // A monochrome slot displayed from black 20 to white 200, so values outside that range clip.
    make_slot(
        wb, 1, 23, 11, 1, [](int x, int y, int) { return float(x * 13 + y * 7); }, 20, 200);
    // A colour slot whose planes differ through the p factor, shown with gamma 1.7.
    make_slot(
        wb, 2, 23, 11, 3, [](int x, int y, int p) { return float(x * 9 + y * 5 * p); }, 0, 150);
    wb.slot(2).view.gamma = 1.7f;
    // Requests interlaced PNG output, which the IHDR check below confirms.
    wb.settings.png_interlaced = true;
    for (int slot : {1, 2}) {
        Bitmap shown;
        // The bitmap the renderer shows for the slot at 100 %; it is the reference for every saved
        // format.
        ASSERT_TRUE(render_bitmap(wb.slot(slot), RenderRequest{}, shown, kv::Run{}).ok());
        for (SaveFormat f : {SaveFormat::bmp, SaveFormat::png, SaveFormat::jpeg}) {
            // save_name adds the format's extension to the base name s1 or s2.
            const std::string path = save_name(wb, dir.file("s" + std::to_string(slot)), f);
            ASSERT_TRUE(save_file(wb, slot, path, f).ok());
            EXPECT_EQ(wb.slot(slot).file_name, path);
            std::string bytes = test::read_bytes(path);
            Result<Picture> back = f == SaveFormat::bmp   ? decode_bmp(bytes)
                                   : f == SaveFormat::png ? decode_png(bytes)
                                                          : decode_jpeg(bytes);
            ASSERT_TRUE(back.ok());
            if (f == SaveFormat::png) {
                // Byte 28 of a PNG is the IHDR interlace method. Before it come 8 signature bytes,
                // 4 length and 4 type bytes, then width, height, bit depth, colour type,
                // compression and filter.
                EXPECT_EQ(bytes[28], 1) << "interlaced";
            }
            if (f == SaveFormat::jpeg) {
                // monochrome slots become greyscale JPEGs
                EXPECT_EQ(back->channels, slot == 1 ? 1 : 3);
            }
            // JPEG: lossy, so the mean difference must be small
            double total_error = 0;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 23; ++x) {
                    uint32_t px = shown.at(x, y);
                    int want[3] = {red_of(px), green_of(px), blue_of(px)};
                    for (int c = 0; c < back->channels; ++c) {
                        // A single-channel picture is compared with the green component of the
                        // shown pixel.
                        int d = int(back->sample(x, y, c)) - want[back->channels == 1 ? 1 : c];
                        total_error += std::abs(d);
                        if (f != SaveFormat::jpeg) {
                            ASSERT_EQ(d, 0) << "slot " << slot << " format " << int(f) << " at "
                                            << x << "," << y;
                        }
                    }
                }
            // The mean absolute difference per sample must stay under 3 levels. For BMP and PNG it
            // is 0, since every difference was already asserted to be 0.
            EXPECT_LT(total_error / (23 * 11 * back->channels), 3.0) << "slot " << slot;
        }
    }
}

// The 16-bit TIFF maps black..white to 0..65535; transparent and lower values give 0,
// higher ones 65535. With automatic TIFF scaling the range comes from the values, in a
// batch run the values are written as they are.
TEST_F(SaveFile, Tiff16Values) {
    // With black 10 and white 110: -5 and 10 give 0, 110 gives 65535, 60 gives 50/100 x 65535 =
    // 32767.5, the transparent value gives 0, and 1e6 clips to 65535.
    const float values[] = {-5, 10, 60, 110, kTransparent, 1e6f};
    make_slot(
        wb, 1, 6, 1, 1, [&](int x, int, int) { return values[x]; }, 10, 110);
    ASSERT_TRUE(save_file(wb, 1, dir.file("v.tif"), SaveFormat::tiff).ok());
    auto back = decode_tiff(test::read_bytes(dir.file("v.tif")));
    ASSERT_TRUE(back.ok());
    const unsigned expected[] = {0, 0, 32768, 65535, 0, 65535};  // 32767.5 rounds to even
    for (int x = 0; x < 6; ++x) EXPECT_EQ(back->picture.sample(x, 0, 0), expected[x]) << x;

    SaveOptions batch;
    batch.batch = true;
    // In a batch the values are written as they are: 60 stays 60, and 1e6 still clips to 65535.
    ASSERT_TRUE(save_file(wb, 1, dir.file("b.tif"), SaveFormat::tiff, batch).ok());
    back = decode_tiff(test::read_bytes(dir.file("b.tif")));
    EXPECT_EQ(back->picture.sample(2, 0, 0), 60u);
    EXPECT_EQ(back->picture.sample(5, 0, 0), 65535u);

    // Values 0..9999 with display 0..1. Automatic scaling ignores the display and maps 0 to 0 and
    // 9999 to 65535, and pixel (50, 50) holds 5050, about 33098 once scaled.
    make_slot(
        wb, 2, 100, 100, 1, [](int x, int y, int) { return float(x + 100 * y); }, 0, 1);
    wb.settings.scale_tiff = true;
    ASSERT_TRUE(save_file(wb, 2, dir.file("a.tif"), SaveFormat::tiff).ok());
    back = decode_tiff(test::read_bytes(dir.file("a.tif")));
    EXPECT_EQ(back->picture.sample(0, 0, 0), 0u);
    EXPECT_EQ(back->picture.sample(99, 99, 0), 65535u);
    EXPECT_NEAR(double(back->picture.sample(50, 50, 0)), 5050.0 / 9999 * 65535, 700);
}

TEST(Tiff16Samples, SameForAnyThreadCount) {
    Image im;
    im.width = 301;
    im.height = 257;
    im.is_colour = true;
    im.plane_count = 3;
    im.allocate(3);
    // Values run up to 69999, so they fall both inside and outside the range 100..60000 and
    // clipping is exercised too.
    for (int p = 1; p <= 3; ++p)
        for (size_t i = 0; i < im.pixel_count(); ++i)
            im.plane(p)[i] = float((i * 7919 + p) % 70000);
    // One, two and three threads must give identical sample vectors. The image has 257 rows and
    // 77357 pixels, which divide evenly by neither 2 nor 3.
    kv::Run one, two, three;
    two.threads = 2;
    three.threads = 3;
    auto a = tiff16_samples(im, 100, 60000, one);
    EXPECT_EQ(a, tiff16_samples(im, 100, 60000, two));
    EXPECT_EQ(a, tiff16_samples(im, 100, 60000, three));
}

// An existing file is replaced only after a "yes"; a "no" leaves it as it was. A save
// that cannot be written leaves nothing behind.
TEST_F(SaveFile, ReplacingAndFailing) {
    make_slot(
        wb, 1, 4, 4, 1, [](int x, int, int) { return float(x); }, 0, 3);
    // Set so the test can see that a completed save clears the flag while a cancelled one leaves
    // it.
    wb.slot(1).image.numbered_name = true;
    const std::string path = dir.file("old.png");
    test::write_bytes(path, "old content");
    // Answering no to the replace question must cancel the save and leave the old bytes in place.
    host.answers = {Answer::no};
    EXPECT_EQ(save_file(wb, 1, path, SaveFormat::png).code(), Error::cancelled);
    EXPECT_EQ(test::read_bytes(path), "old content");
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], path + "\r\n ist bereits vorhanden. Vorhandene Datei ersetzen?");
    EXPECT_TRUE(wb.slot(1).image.numbered_name);
    // Answering yes writes a real PNG over the file and clears numbered_name.
    host.answers = {Answer::yes};
    ASSERT_TRUE(save_file(wb, 1, path, SaveFormat::png).ok());
    EXPECT_TRUE(decode_png(test::read_bytes(path)).ok());
    EXPECT_FALSE(wb.slot(1).image.numbered_name);

    // A save into a missing folder fails.
    EXPECT_FALSE(save_file(wb, 1, dir.file("no/such/folder/x.bmp"), SaveFormat::bmp).ok());
    // Slot 2 was never filled, so saving it fails and creates no file.
    EXPECT_FALSE(save_file(wb, 2, dir.file("empty.bmp"), SaveFormat::bmp).ok());
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.bmp")));
    // Only old.png may remain in the folder.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary files left over
}

// ---------------------------------------------------------------- preview and zoom

TEST(Preview, SizeSamplingPlacement) {
    struct Case {
        int w, h;
        PreviewSize size;
        PreviewPlacement at;
    };
    // Each size maps into a 280 x 186 box at (3, 27). In every case the leftover space is halved
    // rounding up: 3000 x 1000 gives 280 x 93 and y = 27 + (186 - 93 + 1) / 2 = 74. A small 7 x 5
    // image is scaled up to 260 x 186.
    for (const Case& c :
         {Case{280, 186, {280, 186}, {3, 27}}, Case{1000, 1000, {186, 186}, {50, 27}},
          Case{3000, 1000, {280, 93}, {3, 74}}, Case{100000, 1, {280, 1}, {3, 120}},
          Case{1, 100000, {1, 186}, {143, 27}}, Case{7, 5, {260, 186}, {13, 27}}}) {
        EXPECT_EQ(preview_size(c.w, c.h), c.size) << c.w << "x" << c.h;
        EXPECT_EQ(preview_placement(c.size), c.at) << c.w << "x" << c.h;
    }
    // the last preview column stays inside the image, also when the image is smaller
    EXPECT_EQ(preview_source_position(279, 280, 3000), 2986);
    // A 260-wide preview of a 7-wide image maps column 259 to 6, the last source column, and
    // column 0 to 0.
    EXPECT_EQ(preview_source_position(259, 260, 7), 6);
    EXPECT_EQ(preview_source_position(0, 260, 7), 0);
    struct Scale {
        int w, h, denominator;
    };
    // The pairs 371/372 and 1487/1488 in height and 559/560 and 2239/2240 in width mark where the
    // denominator steps up.
    for (const Scale& s : {Scale{371, 371, 1}, Scale{372, 372, 2}, Scale{743, 743, 2},
                           Scale{1487, 1487, 4}, Scale{1488, 1488, 8}, Scale{559, 100, 1},
                           Scale{560, 100, 2}, Scale{2239, 100, 4}, Scale{2240, 100, 8}})
        EXPECT_EQ(jpeg_preview_denominator(s.w, s.h), s.denominator) << s.w << "x" << s.h;
    ScriptedHost host;
    Workbench wb(host);
    // The label shows the full size, and 0 x 0 gives the no-preview text.
    EXPECT_EQ(preview_label(wb, 640, 480), "640 x 480 Pixel");
    EXPECT_EQ(preview_label(wb, 0, 0), "Keine Vorschau");
}

// A decoded picture is sampled into the preview by the nearest-pixel rule; JPEGs are
// decoded reduced, yet the label gets the full size.
TEST(Preview, PicturePreviews) {
    TempDir dir;
    // 600 x 400 is limited by height: 186 rows and 186 x 600 / 400 = 279 columns.
    Picture src = rgb_picture(600, 400, false);
    test::write_bytes(dir.file("p.png"), *encode_png(src, {}));
    auto png = picture_preview(dir.file("p.png"));
    ASSERT_TRUE(png.ok()) << png.status().detail();
    EXPECT_EQ(png->full_width, 600);
    ASSERT_EQ(png->bitmap.width, 279);
    ASSERT_EQ(png->bitmap.height, 186);
    // Pixels at the corners and centre must equal the source pixel that preview_source_position
    // picks in each direction.
    for (int y : {0, 93, 185})
        for (int x : {0, 140, 278}) {
            const int sx = preview_source_position(x, 279, 600);
            const int sy = preview_source_position(y, 186, 400);
            const uint32_t px = png->bitmap.at(x, y);
            EXPECT_EQ(unsigned(red_of(px)), src.sample(sx, sy, 0));
            EXPECT_EQ(unsigned(blue_of(px)), src.sample(sx, sy, 2));
        }
    std::vector<uint8_t> grey(2000 * 1000, 90);
    // A 2000 x 1000 grey JPEG gives a 280 x 140 preview, while full_width and full_height still
    // report 2000 x 1000.
    test::write_bytes(dir.file("j.jpg"), test::jpeg_file(2000, 1000, 1, grey));
    auto jpg = picture_preview(dir.file("j.jpg"));
    ASSERT_TRUE(jpg.ok());
    EXPECT_EQ(jpg->full_width, 2000);
    EXPECT_EQ(jpg->full_height, 1000);
    EXPECT_EQ(jpg->bitmap.width, 280);
    EXPECT_EQ(jpg->bitmap.height, 140);
    EXPECT_EQ(jpg->bitmap.at(100, 100), rgb32(90, 90, 90));

    // A BMP without valid data fails. The .fit path does not exist, yet it is refused as
    // unsupported rather than with an io error.
    test::write_bytes(dir.file("bad.bmp"), "BM nothing");
    EXPECT_FALSE(picture_preview(dir.file("bad.bmp")).ok());
    EXPECT_EQ(picture_preview(dir.file("x.fit")).status().code(), Error::unsupported);
}

// A PPM preview reads the rows it shows into a borrowed slot and gives it back; rows
// missing at the end of the file are drawn black.
TEST(Preview, PpmPreviewBorrowsASlot) {
    TempDir dir;
    ScriptedHost host;
    Workbench wb(host);
    const int w = 1000, h = 500;
    // A 16-bit grey PPM; each sample is two bytes, high byte first.
    std::string ppm = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 65535\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = 1000 + x * 50;  // brightness grows to the right
            ppm += char(v >> 8);
            ppm += char(v & 0xFF);
        }
    ppm.resize(ppm.size() - size_t(w) * 2 * 100);  // the last 100 rows are cut off
    test::write_bytes(dir.file("p.ppm"), ppm);
    // Slot 1 is taken, so the preview has to borrow another slot; slot 2 must be free again
    // afterwards.
    wb.slot(1).used = true;
    auto preview = ppm_preview(wb, dir.file("p.ppm"));
    ASSERT_TRUE(preview.ok()) << preview.status().detail();
    EXPECT_EQ(preview->full_width, w);
    EXPECT_EQ(preview->full_height, h);
    ASSERT_EQ(preview->bitmap.width, 280);
    // 1000 x 500 is limited by width: 280 columns and 500 x 280 / 1000 = 140 rows.
    ASSERT_EQ(preview->bitmap.height, 140);
    EXPECT_FALSE(wb.slot(2).used);  // the borrowed slot is free again
    const uint32_t left = preview->bitmap.at(0, 10), right = preview->bitmap.at(279, 10);
    // the missing rows (value 0) hold the black point at 0, so the darkest data is just
    // above black; the brightest is at the white point
    EXPECT_LT(green_of(left), 10);
    EXPECT_EQ(red_of(left), blue_of(left));
    EXPECT_EQ(right, rgb32(255, 255, 255));
    EXPECT_GT(green_of(preview->bitmap.at(200, 10)), green_of(preview->bitmap.at(100, 10)));
    EXPECT_EQ(preview->bitmap.at(279, 139), rgb32(0, 0, 0));  // a row beyond the end

    // An unknown magic number fails with bad_header and shows the header message once.
    test::write_bytes(dir.file("bad.ppm"), "P9 nonsense");
    EXPECT_EQ(ppm_preview(wb, dir.file("bad.ppm")).status().code(), Error::bad_header);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Der Header konnte nicht erkannt werden!"});
    // With every slot taken there is none to borrow.
    for (int n = 1; n <= kSlotCount; ++n) wb.slot(n).used = true;
    EXPECT_EQ(ppm_preview(wb, dir.file("p.ppm")).status().code(), Error::no_free_slot);
}

TEST(Preview, LinksLeadToTheirTarget) {
    TempDir dir;
    test::write_bytes(dir.file("real.png"), "x");
    // A symlink resolves to the canonical path of its target. A plain file and a missing one come
    // back unchanged.
    std::filesystem::create_symlink(dir.file("real.png"), dir.file("link.png"));
    EXPECT_EQ(preview_target(dir.file("link.png")),
              std::filesystem::canonical(dir.file("real.png")).string());
    EXPECT_EQ(preview_target(dir.file("real.png")), dir.file("real.png"));
    EXPECT_EQ(preview_target(dir.file("gone.png")), dir.file("gone.png"));
}

}  // namespace
}  // namespace kv
