// Loading as the faces do: the user's own raw formats from their files through the load
// dispatcher (also as colour images through a ".fcm" file, and in the open dialog's
// preview), and camera RAW highlights rebuilt on every kind of load.

#include <gtest/gtest.h>

#include <cmath>

#include "../io/picture_files.h"
#include "app/open_file.h"
#include "colour/debayer.h"
#include "colour/load_commands.h"
#include "dng_writer.h"
#include "image_assert.h"
#include "stack/master_commands.h"
#include "workbench/file_filters.h"
#include "workbench/raw_adapter.h"

namespace kv {
namespace {

using test::TempDir;

struct UserRawLoad : ::testing::Test {
    ScriptedHost host;
    Workbench wb{host};
    TempDir dir;

    void write_format(int n, const std::string& text) {
        test::write_bytes(dir.file(user_raw_format_file_name(n)), text);
    }
    // 100 x 50 samples of 16 bits behind a 512-byte header, "Intel" byte order; the
    // first sample 0x01 0x02.
    std::string dump(const std::string& name, size_t bytes) {
        std::string data(bytes, '\0');
        for (size_t i = 512; i + 1 < bytes; i += 2) data[i + 1] = char((i / 2) % 200);
        data[512] = '\x01';
        data[513] = '\x02';
        const std::string path = dir.file(name);
        test::write_bytes(path, data);
        return path;
    }
};

const char* const kDumpFormat =
    ".usr\r\n512\r\n100\r\n50\r\n16\r\nIntel\r\nVerwenden\r\nKeine Farbinterpolation\r\n";

// The format files at start: usable ones in use, broken ones named to the user and left
// out, missing ones empty; the dispatcher and the file lists take the formats in use.
TEST_F(UserRawLoad, FormatFilesDecideWhatTheDispatcherReads) {
    write_format(1, kDumpFormat);
    const char* const broken[] = {
        ".neg\r\n0\r\n-100\r\n50\r\n8\r\nWin\r\nVerwenden\r\nKeine Farbinterpolation\r\n",
        ".zero\r\n0\r\n100\r\n0\r\n8\r\nWin\r\nVerwenden\r\nKeine Farbinterpolation\r\n",
        "*.x\r\n0\r\n10\r\n10\r\n8\r\nWin\r\nVerwenden\r\nKeine Farbinterpolation\r\n",
    };
    for (int i = 0; i < 3; ++i) write_format(i + 2, broken[i]);
    read_user_raw_formats(wb, dir.path.string());
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_NE(host.messages[0].find("rawdef2.ini"), std::string::npos) << host.messages[0];
    EXPECT_NE(host.messages[0].find("Bildbreite"), std::string::npos) << host.messages[0];
    EXPECT_NE(host.messages[1].find("Bildhöhe"), std::string::npos) << host.messages[1];
    EXPECT_NE(host.messages[2].find("Dateierweiterung"), std::string::npos) << host.messages[2];
    EXPECT_EQ(user_raw_extensions(wb), std::vector<std::string>{".usr"});
    EXPECT_TRUE(wb.user_raw_formats[4] == UserRawFormat{}) << "rawdef5.ini does not exist";
    EXPECT_TRUE(has_loadable_extension("/a/B.USR", loadable_extensions(user_raw_extensions(wb))));
    const auto filters = open_dialog_filters(user_raw_extensions(wb));
    EXPECT_EQ(filters.front().patterns.back(), "*.usr");
    EXPECT_EQ(filters.back().patterns.back(), "*.usr");

    // One byte short of header + samples: not read as the format (and no camera file).
    EXPECT_FALSE(load_image_file(wb, 1, dump("short.usr", 10511)).ok());
    EXPECT_FALSE(wb.slot(1).used);
    const std::string path = dump("whole.usr", 10512);
    ASSERT_TRUE(load_image_file(wb, 1, path).ok());
    const Slot& s = wb.slot(1);
    EXPECT_TRUE(s.used);
    EXPECT_EQ(s.image.width, 100);
    EXPECT_EQ(s.image.height, 50);
    EXPECT_EQ(s.image.plane_count, 1);
    EXPECT_EQ(s.image.plane(1)[0], 258.0f);
    EXPECT_EQ(s.header.card_value("NAXIS1"), "100");

    // The saved format reads back the same, and the file is the format's text.
    ASSERT_TRUE(save_user_raw_format(wb, 1, dir.path.string()).ok());
    EXPECT_EQ(test::read_bytes(dir.file("rawdef1.ini")), kDumpFormat);
}

// "Farbinterpolation": the mosaic becomes a colour image through the format's ".fcm"
// file, whose settings the colour-sensor dialog then holds; half size in the preview;
// without "Raw Bilder Farbinterpolieren" or with a ".fcm" that does not read, the mosaic.
TEST_F(UserRawLoad, ColourThroughTheFormatsFcmFile) {
    DebayerSettings fcm;
    fcm.algorithm = 1;
    fcm.pattern = {{{1, 0}, {2, 1}, {0, 1}, {1, 2}}};  // rows 2 and 3 as a file leaves them
    std::string written;
    ASSERT_TRUE(save_debayer_settings(dir.file("cam.fcm"), fcm, &written).ok());
    write_format(1, ".usr\r\n512\r\n100\r\n50\r\n16\r\nIntel\r\nVerwenden\r\nFarbinterpolation\r\n" +
                        written + "\r\n");
    read_user_raw_formats(wb, dir.path.string());
    const std::string path = dump("a.usr", 10512);

    ASSERT_TRUE(load_image_file(wb, 1, path).ok());
    EXPECT_EQ(wb.slot(1).image.plane_count, 3);
    EXPECT_TRUE(wb.slot(1).image.is_colour);
    EXPECT_EQ(wb.debayer.algorithm, 1);
    EXPECT_EQ(wb.debayer.pattern, fcm.pattern);
    Image expected = *read_user_raw(path, wb.user_raw_formats[0]);
    Image colour = *debayer(expected, *debayer_params(fcm), kv::Run{});
    EXPECT_TRUE(test::images_identical(wb.slot(1).image, colour));

    auto preview = image_file_preview(wb, path);
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview->full_width, 100);
    EXPECT_EQ(preview->full_height, 50);
    EXPECT_EQ(wb.debayer.algorithm, 1) << "the quick interpolation is for the preview only";
    EXPECT_EQ(wb.slots().count_used(), 1) << "the preview's slot is free again";

    wb.settings.raw_interpolation = false;
    ASSERT_TRUE(load_image_file(wb, 2, path).ok());
    EXPECT_EQ(wb.slot(2).image.plane_count, 1);
    wb.settings.raw_interpolation = true;
    wb.user_raw_formats[0].fcm_path = dir.file("missing.fcm");
    ASSERT_TRUE(load_image_file(wb, 3, path).ok());
    EXPECT_EQ(wb.slot(3).image.plane_count, 1);
}

// "Raw Highlights erhalten" rebuilds the clipped core of a star in a camera RAW mosaic
// wherever the file is loaded: the open command, the command line and the master
// frames read it alike.
TEST(RawHighlights, RebuiltOnEveryLoad) {
    TempDir dir;
    tools::DngContent dng;
    dng.width = dng.height = 48;
    dng.white = 3000;
    // Red, green, green, blue; only the green pixels of the core reach the white level.
    dng.value = [](int x, int y) {
        const double r2 = (x - 24.3) * (x - 24.3) + (y - 23.6) * (y - 23.6);
        const double colour = (x + y) % 2 ? 1.0 : y % 2 ? 0.4 : 0.5;
        return uint16_t(std::min(3000.0, 200 + 5000 * std::exp(-r2 / 12.5) * colour));
    };
    const std::string path = dir.file("star.dng");
    ASSERT_TRUE(tools::write_dng(path, dng));

    ScriptedHost host;
    Workbench wb(host);
    wb.settings.raw_interpolation = false;
    wb.settings.raw_scale = false;
    ASSERT_TRUE(load_file_checked(wb, 1, path).ok());
    const Image clipped = wb.slot(1).image;
    wb.settings.raw_highlights = true;
    ASSERT_TRUE(load_image_file(wb, 2, path).ok());
    EXPECT_FALSE(test::images_identical(wb.slot(2).image, clipped)) << "the core was rebuilt";
    Image exposure;
    HeaderCards cards;
    ASSERT_TRUE(load_exposure(wb, path, exposure, cards).ok());
    EXPECT_TRUE(test::images_identical(exposure, wb.slot(2).image));
    ASSERT_TRUE(load_through_dispatcher(wb, 3, path));
    EXPECT_TRUE(test::images_identical(wb.slot(3).image, wb.slot(2).image));
}

}  // namespace
}  // namespace kv
