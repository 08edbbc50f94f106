// The picture files the renderer produces, read back with libpng; loading a FITS file
// and rendering it end to end.

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "core/host.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "io/png_write.h"
#include "view/render.h"
#include "view_fixture.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::make_image;

// Picture read back from a PNG: 3 bytes per pixel, rows packed.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Uses libpng's simplified reader; any failure returns width and height 0, which the callers'
// ASSERT_EQ on the size catches.
Decoded read_png(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Decoded d;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return d;
    // Setting the format after begin_read makes libpng convert whatever the file stores to 8-bit
    // RGB, and PNG_IMAGE_SIZE then sizes the buffer for that format.
    img.format = PNG_FORMAT_RGB;
    d.rgb.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 asks for tightly packed rows of width * 3 bytes.
    if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) return {};
    d.width = int(img.width);
    d.height = int(img.height);
    return d;
}

class PngFiles : public ::testing::Test {
protected:
    fs::path dir;
    // Each test gets its own directory under the temp path, named after the test, so tests never
    // share files; TearDown removes it with its contents.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kv_png_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(PngFiles, BitmapRoundTrip) {
    Bitmap b;
    b.resize(3, 2);
    const uint32_t px[] = {rgb32(1, 2, 3),     rgb32(255, 0, 128), rgb32(0, 0, 0),
                           rgb32(10, 200, 30), rgb32(77, 77, 77),  rgb32(255, 255, 255)};
    std::copy(std::begin(px), std::end(px), b.pixels.begin());
    // Plain and interlaced files must both decode to the same six pixels, channel by channel.
    for (bool interlaced : {false, true}) {
        const std::string path = (dir / "a.png").string();
        ASSERT_TRUE(write_png_rgb32(path, b, {9, interlaced}).ok());
        Decoded d = read_png(path);
        ASSERT_EQ(d.width, 3);
        ASSERT_EQ(d.height, 2);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(d.rgb[3 * i], red_of(px[i])) << i;
            EXPECT_EQ(d.rgb[3 * i + 1], green_of(px[i])) << i;
            EXPECT_EQ(d.rgb[3 * i + 2], blue_of(px[i])) << i;
        }
    }
}

// An empty bitmap and one claiming 5 x 5 without pixel storage are both refused with
// bad_parameter, and the old content survives.
TEST_F(PngFiles, FailuresLeaveOldFileAndNoPartialFile) {
    const std::string path = (dir / "keep.png").string();
    std::ofstream(path) << "old";
    Bitmap empty;
    EXPECT_EQ(write_png_rgb32(path, empty).code(), Error::bad_parameter);
    Bitmap broken;
    broken.width = 5;
    broken.height = 5;  // no pixels behind the size
    EXPECT_EQ(write_png_rgb32(path, broken).code(), Error::bad_parameter);
    Result<std::string> content = read_small_file(path);
    ASSERT_TRUE(content.ok());
    EXPECT_EQ(*content, "old");

    Bitmap b;
    b.resize(1, 1);
    // Writing into a directory that does not exist must fail.
    EXPECT_FALSE(write_png_rgb32((dir / "no" / "such" / "x.png").string(), b).ok());
    // Exactly one entry, keep.png, must remain, so no temporary file is left behind by any
    // failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A small FITS file with stored display settings, loaded and drawn as the window would:
// expected levels worked out by hand from black 0, white 1000, gamma 1.
TEST_F(PngFiles, FitsWithStoredDisplayRendersAsExpected) {
    ScriptedHost host;
    Workbench wb(host);
    Slot& s = wb.slot(1);
    s.image = make_image(4, 2, 1, [](int x, int y, int) { return float(250 * x + 500 * y); });
    s.used = true;
    s.header.make_minimal(4, 2, false, 0);
    s.view.black = 0;
    s.view.white = 1000;
    s.view.gamma = 1;
    const std::string fits = (dir / "small.fit").string();
    FitsSaveOptions o;
    o.bitpix = 16;
    // Saved as 16-bit integers; reloading must bring back the stored black 0 and white 1000 rather
    // than automatic points.
    ASSERT_TRUE(save_fits(wb, 1, fits, o).ok());

    Workbench loaded(host);
    ASSERT_TRUE(load_fits(loaded, 1, fits).ok());
    Slot& l = loaded.slot(1);
    EXPECT_EQ(l.view.black, 0);
    EXPECT_EQ(l.view.white, 1000);
    // Marked as shown in a window before rendering, as the window would be; the bitmap drawn into
    // the view is then written out.
    l.has_window = true;
    ASSERT_TRUE(render_slot(loaded, 1).ok());
    const std::string png = (dir / "small.png").string();
    ASSERT_TRUE(write_png_rgb32(png, *l.view.bitmap).ok());
    Decoded d = read_png(png);
    ASSERT_EQ(d.width, 4);
    ASSERT_EQ(d.height, 2);
    // Row 0: 0, 250, 500, 750 -> trunc(t * 256); row 1 is 500 higher, capped at 255.
    const int want[2][4] = {{0, 64, 128, 192}, {128, 192, 255, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(d.rgb[size_t(3 * (y * 4 + x))], want[y][x]) << x << "," << y;
}

}  // namespace
}  // namespace kv
