// Camera RAW files through the decoder: DNG files written by the project's own writer,
// read as mosaic or colour, with their cards; previews; damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "dng_writer.h"
#include "picture_files.h"
#include "workbench/load_file.h"
#include "workbench/preview.h"
#include "workbench/raw_adapter.h"

namespace kv {
namespace {

using test::TempDir;
using tools::DngContent;

// cards_of copies each header line with its trailing blanks removed; has_card compares whole
// cards, and has_card_starting tests a prefix through rfind at position 0.
std::vector<std::string> cards_of(const Slot& s) {
    std::vector<std::string> out;
    for (std::string line : s.header.header_lines()) {
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(line);
    }
    return out;
}

bool has_card(const Slot& s, std::string_view card) {
    for (const std::string& c : cards_of(s))
        if (c == card) return true;
    return false;
}

bool has_card_starting(const Slot& s, std::string_view prefix) {
    for (const std::string& c : cards_of(s))
        if (c.rfind(prefix, 0) == 0) return true;
    return false;
}

// Each test gets its own host, whose messages collect what the loads report, a workbench on it and
// a temporary directory. write stores a generated DNG there and returns its path.
struct CameraRaw : ::testing::Test {
    ScriptedHost host;
    Workbench wb{host};
    TempDir dir;

    std::string write(const std::string& name, const DngContent& dng) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(tools::write_dng(path, dng));
        return path;
    }
};

// Every pattern read three ways: as colour, as the scaled mosaic and as the unscaled
// mosaic. Sizes, planes, the pattern word and what was subtracted.
TEST_F(CameraRaw, PatternsAndModes) {
    // colours gives the colour of each cell of the 2x2 mosaic, with 0, 1 and 2 as R, G and B in
    // the names; word is the cfa_pattern value the loader must report for that order.
    struct Pattern {
        const char* name;
        std::array<uint8_t, 4> colours;
        uint32_t word;
    };
    const Pattern patterns[] = {{"RGGB", {0, 1, 1, 2}, 0x94949494u},
                                {"BGGR", {2, 1, 1, 0}, 0x16161616u},
                                {"GRBG", {1, 0, 2, 1}, 0x61616161u},
                                {"GBRG", {1, 2, 0, 1}, 0x49494949u}};
    enum Mode { colour, scaled, unscaled };
    for (const Pattern& p : patterns) {
        DngContent dng;
        dng.width = 40;
        dng.height = 30;
        dng.pattern = p.colours;
        dng.black = 128;
        dng.white = 16383;
        dng.neutral = {1, 1, 1};
        const std::string path = write(std::string(p.name) + ".dng", dng);
        for (Mode mode : {colour, scaled, unscaled}) {
            SCOPED_TRACE(std::string(p.name) + " mode " + std::to_string(mode));
            // raw_scale is on for the colour and scaled passes and off for unscaled. Colour or
            // mosaic depends on raw_interpolation, which is on for the first pass of each pattern
            // and switched off after it.
            wb.settings.raw_scale = mode != unscaled;
            host.messages.clear();
            // Earlier loads keep their slots, so each pass takes a new free slot.
            const int slot = wb.slots().find_free();
            ASSERT_TRUE(load_file(wb, slot, path));
            const Slot& s = wb.slot(slot);
            const Image& im = s.image;
            EXPECT_TRUE(host.messages.empty());
            EXPECT_EQ(im.cfa_pattern, p.word);
            if (mode == colour) {
                // The colour result is two pixels smaller each way than the 40x30 mosaic.
                EXPECT_EQ(im.width, 38);
                EXPECT_EQ(im.height, 28);
                EXPECT_EQ(im.plane_count, 3);
                EXPECT_TRUE(im.is_colour);
                wb.settings.raw_interpolation = false;
                continue;
            }
            EXPECT_EQ(im.width, 40);
            EXPECT_EQ(im.height, 30);
            EXPECT_EQ(im.plane_count, 1);
            EXPECT_EQ(im.raw_info, 0);
            // Only the unscaled load notes that nothing but the black level was subtracted.
            const bool note = has_card(s, "COMMENT Raw image loaded, only blacklevel [128] subtracted");
            EXPECT_EQ(note, mode == unscaled);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double raw = tools::default_dng_value(dng, x, y);
                    // Unscaled is the raw value minus black. Scaled stretches the 16255 levels
                    // above black to 65535 and lowers the result by 300. For example, raw 8256
                    // gives round(8128 * 65535 / 16255) - 300 = 32770 - 300 = 32470.
                    const double want = mode == unscaled
                                            ? raw - 128
                                            : std::round((raw - 128) * 65535 / (16383 - 128)) - 300;
                    ASSERT_NEAR(im.plane(1)[size_t(y) * 40 + size_t(x)], want, 1.0) << x << "," << y;
                }
        }
        // Restores colour loading for the next pattern.
        wb.settings.raw_interpolation = true;
    }
}

TEST_F(CameraRaw, CardsFromTheCamera) {
    DngContent dng;
    dng.date = "2024:03:15 21:30:45";
    dng.make = "Kelvarin";
    // The INSTRUME card takes the make, a blank and 59 of these 63 characters, 68 in all, the same
    // limit that is passed to fits_string_value below.
    dng.model = std::string(63, 'M');
    // The artist holds a quote, a control byte and a two-byte UTF-8 character; in AUTHOR the quote
    // is doubled and each of the three other bytes becomes an underscore.
    dng.artist = "O'Brien\x01\xc3\xa9";
    dng.exposure = 1.0 / 250;
    dng.iso = 1600;
    dng.aperture = 5.6;
    dng.focal_length = 300;
    ASSERT_TRUE(load_file(wb, 1, write("a.dng", dng)));
    const Slot& s = wb.slot(1);
    EXPECT_TRUE(has_card(s, "DATE-OBS= '2024-03-15'"));
    EXPECT_TRUE(has_card(s, "TIME-OBS= '21:30:45'"));
    EXPECT_TRUE(has_card(s, "INSTRUME= 'Kelvarin " + std::string(59, 'M') + "'"));
    // The decoder keeps the exposure as a float: 1/250 s is 4.0000001899898E-03.
    EXPECT_TRUE(has_card_starting(s, "EXPTIME =  4.00000"));
    EXPECT_TRUE(has_card(s, "COMMENT ISO 1600"));
    EXPECT_TRUE(has_card(s, "COMMENT Aperture 5.6"));
    EXPECT_TRUE(has_card(s, "COMMENT Focal Length 300"));
    EXPECT_TRUE(has_card(s, "AUTHOR  = 'O''Brien___'"));
    // Every card stays within 80 columns, even with the long model name.
    for (const std::string& c : cards_of(s)) EXPECT_LE(c.size(), 80u) << c;

    // Without a date, ISO, exposure and artist: none of their cards, and no date of 1970.
    DngContent bare;
    bare.make = "Kelvarin";
    bare.model = "Bare";
    ASSERT_TRUE(load_file(wb, 2, write("bare.dng", bare)));
    const Slot& b = wb.slot(2);
    EXPECT_FALSE(has_card_starting(b, "DATE-OBS"));
    EXPECT_FALSE(has_card_starting(b, "TIME-OBS"));
    EXPECT_FALSE(has_card_starting(b, "EXPTIME"));
    EXPECT_FALSE(has_card_starting(b, "COMMENT ISO"));
    EXPECT_FALSE(has_card_starting(b, "AUTHOR"));
    EXPECT_TRUE(has_card(b, "INSTRUME= 'Kelvarin Bare'"));
}

TEST_F(CameraRaw, StringCardValues) {
    // fits_string_value doubles quotes, replaces the tab, DEL and bytes above 127 with
    // underscores, and cuts the result to the given length.
    EXPECT_EQ(fits_string_value("it's", 68), "it''s");
    EXPECT_EQ(fits_string_value("a\tb\x7f\xff", 68), "a_b__");
    EXPECT_EQ(fits_string_value(std::string(70, 'x'), 68), std::string(68, 'x'));
    // A doubled quote is never split at the limit.
    EXPECT_EQ(fits_string_value(std::string(67, 'x') + "'", 68), std::string(67, 'x'));
    // Time 0 is the start of the Unix epoch; a local time zone behind UTC puts it in the year
    // before, so either year passes.
    const RecordingDate d = raw_recording_date(0);
    EXPECT_EQ(d.year == 1970 || d.year == 1969, true);
}

TEST_F(CameraRaw, MosaicKeepsTheCameraData) {
    DngContent dng;
    dng.black = 64;
    // The multipliers are the inverses of the neutral values relative to green: 1/0.5 gives 2 and
    // 1/0.8 gives 1.25.
    dng.neutral = {0.5, 1.0, 0.8};
    wb.settings.raw_interpolation = false;
    wb.settings.raw_scale = false;
    ASSERT_TRUE(load_file(wb, 1, write("m.dng", dng)));
    const Image& im = wb.slot(1).image;
    EXPECT_NEAR(im.channel_multipliers[0] / im.channel_multipliers[1], 2.0, 0.01);
    EXPECT_NEAR(im.channel_multipliers[2] / im.channel_multipliers[1], 1.25, 0.01);
    EXPECT_NE(im.camera_matrix[0][0], 0.0f);
    // A mosaic load leaves the black point and the low end of the display range at or below zero.
    EXPECT_LE(wb.slot(1).view.black, 0.0f);
    EXPECT_LE(wb.slot(1).view.range_low, 0.0f);
    // A colour load keeps neither.
    wb.settings.raw_interpolation = true;
    ASSERT_TRUE(load_file(wb, 2, write("m.dng", dng)));
    // After a colour load the multipliers are 1 and the matrix is zero.
    EXPECT_EQ(wb.slot(2).image.channel_multipliers[0], 1.0f);
    EXPECT_EQ(wb.slot(2).image.camera_matrix[0][0], 0.0f);
}

TEST_F(CameraRaw, PreviewFits280By186) {
    struct Case {
        int w, h, pw, ph;
    };
    // Each case gives the image size and the preview size that fits 280x186. 5998x3998 scaled by
    // 186/3998 gives 279 wide, and 1000x300 scaled by 280/1000 gives 84 high. 186x280 gives 123.6,
    // rounded to 124. A 3x3 image is enlarged to 186x186.
    for (const Case& c : {Case{5998, 3998, 279, 186}, Case{1000, 300, 280, 84},
                          Case{186, 280, 124, 186}, Case{3, 3, 186, 186}}) {
        const RawPreviewSize p = camera_raw_preview_size(c.w, c.h);
        EXPECT_EQ(p.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.ph) << c.w << "x" << c.h;
    }
    // The decoder takes no image below 22 pixels a side.
    // Previews of small and large decodes, as colour and as mosaic: the stepping stays
    // inside the decoded image (the sanitizer build catches a read beyond it).
    for (auto [w, h] : {std::pair{600, 400}, std::pair{24, 24}, std::pair{30, 90}}) {
        DngContent dng;
        dng.width = w;
        dng.height = h;
        const std::string path = write("p.dng", dng);
        for (bool interpolate : {true, false}) {
            // load_camera_raw is called directly with preview on; one side of the result must be
            // exactly 280 or 186.
            CameraRawLoad how;
            how.interpolate = interpolate;
            how.preview = true;
            ASSERT_TRUE(load_camera_raw(wb, 3, path, how)) << w << "x" << h;
            const Image& im = wb.slot(3).image;
            EXPECT_TRUE(im.width == 280 || im.height == 186) << w << "x" << h;
            // Frees slot 3 again so the next load may reuse it.
            wb.slot(3).used = false;
        }
    }
    EXPECT_TRUE(host.messages.empty());

    // The open dialog's preview: the file's full size, the slot it borrowed free again.
    DngContent dng;
    dng.width = 600;
    dng.height = 400;
    // For a 600x400 file, file_preview reports the full size and a 280-wide bitmap and leaves no
    // slot used.
    auto preview = file_preview(wb, write("dialog.dng", dng));
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview->full_width, 600);
    EXPECT_EQ(preview->full_height, 400);
    EXPECT_EQ(preview->bitmap.width, 280);
    EXPECT_EQ(wb.slots().count_used(), 0);
    test::write_bytes(dir.file("junk.nef"), "junk");
    // An unreadable file with a camera extension gives no preview and leaves no message.
    EXPECT_FALSE(file_preview(wb, dir.file("junk.nef")).ok());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(CameraRaw, MetadataOnly) {
    DngContent dated;
    dated.date = "2023:12:31 23:59:58";
    CameraRawLoad how;
    how.metadata_only = true;
    how.preview = true;
    // Metadata-only loading writes the date and time cards into slot 0 without marking it used.
    ASSERT_TRUE(load_camera_raw(wb, 0, write("d.dng", dated), how));
    EXPECT_TRUE(has_card(wb.slot(0), "DATE-OBS= '2023-12-31'"));
    EXPECT_TRUE(has_card(wb.slot(0), "TIME-OBS= '23:59:58'"));
    EXPECT_FALSE(wb.slot(0).used);
    // A file without a date fails in this mode.
    EXPECT_FALSE(load_camera_raw(wb, 0, write("n.dng", DngContent{}), how));

    // "Timestamp laden": one line per file with a time, no slot taken.
    const std::string text = camera_raw_timestamps(
        wb, {dir.file("d.dng"), dir.file("n.dng"), dir.file("missing.dng"), dir.file("d.dng")});
    const std::string line = dir.file("d.dng") + " 2023-12-31 23:59:58\r\n";
    // Only d.dng has a time and it was passed twice, so its line appears twice; the undated and
    // missing files give neither a line nor a message. Lines end in CR LF.
    EXPECT_EQ(text, line + line);
    EXPECT_EQ(wb.slots().count_used(), 0);
    EXPECT_TRUE(host.messages.empty());
}

// Damaged files and other files with a camera extension: the decoder's error code in
// the message, the slot stays free.
TEST_F(CameraRaw, DamagedFilesFailCleanly) {
    DngContent dng;
    dng.width = 200;
    dng.height = 100;
    const std::string good = write("good.dng", dng);
    std::string bytes;
    {
        // Reads the good file back whole, so a truncated copy can be cut from its bytes.
        std::FILE* f = std::fopen(good.c_str(), "rb");
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A 100-byte header, an empty file, plain text and a PNG signature, each under a camera
    // extension.
    const Case cases[] = {
        {"header.dng", bytes.substr(0, 100)},
        {"empty.nef", ""},
        {"text.cr2", "not a camera file at all"},
        {"png.arw", "\x89PNG\r\n\x1a\n" + std::string(100, '\0')},
    };
    for (const Case& c : cases) {
        host.messages.clear();
        const std::string path = dir.file(c.name);
        test::write_bytes(path, c.bytes);
        EXPECT_FALSE(load_file(wb, 5, path)) << c.name;
        EXPECT_FALSE(wb.slot(5).used) << c.name;
        ASSERT_EQ(host.messages.size(), 1u) << c.name;
        // The one message starts with "Fehler " and contains the text about opening the file
        // followed by its path.
        EXPECT_EQ(host.messages[0].rfind("Fehler ", 0), 0u) << host.messages[0];
        EXPECT_NE(host.messages[0].find(" beim öffnen der Datei\r\n" + path), std::string::npos)
            << host.messages[0];
    }
}

}  // namespace
}  // namespace kv
