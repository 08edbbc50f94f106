// The user's own raw formats: the format file's lines and the sample reader.

#include <gtest/gtest.h>

#include "io/user_raw.h"
#include "picture_files.h"

namespace kv {
namespace {

using test::TempDir;

UserRawFormat format(int w, int h, int bits, int header, bool intel) {
    UserRawFormat f;
    f.used = true;
    f.extension = ".raw";
    f.width = w;
    f.height = h;
    f.bits_per_pixel = bits;
    f.header_length = header;
    f.byte_order_intel = intel;
    return f;
}

TEST(UserRaw, FormatFileLines) {
    UserRawFormat f = format(100, 50, 16, 512, true);
    f.colour_interpolation = true;
    f.fcm_path = "/home/a/kamera.fcm";
    const std::string text = user_raw_format_text(f);
    EXPECT_EQ(text, ".raw\r\n512\r\n100\r\n50\r\n16\r\nIntel\r\nVerwenden\r\nFarbinterpolation\r\n"
                    "/home/a/kamera.fcm\r\n");
    UserRawFormat back;
    parse_user_raw_format(text, back);
    EXPECT_EQ(back, f);
    // A number that does not read ends the reading; what came before stays.
    UserRawFormat part;
    parse_user_raw_format(".dat\r\n12\r\nbreit\r\n50\r\n", part);
    EXPECT_EQ(part.extension, ".dat");
    EXPECT_EQ(part.header_length, 12);
    EXPECT_EQ(part.width, 0);
    EXPECT_FALSE(part.used);
}

TEST(UserRaw, SizeCheckAndByteOrder) {
    TempDir dir;
    const std::string path = dir.file("a.raw");
    // 100 x 50 samples of 16 bits behind 512 header bytes need 10512 bytes.
    std::string bytes(10511, '\0');
    test::write_bytes(path, bytes);
    EXPECT_EQ(read_user_raw(path, format(100, 50, 16, 512, true)).status().code(), Error::format);
    bytes.push_back('\0');
    bytes[512] = '\x01';
    bytes[513] = '\x02';
    bytes[514] = '\xff';
    bytes[515] = '\xff';
    test::write_bytes(path, bytes);
    for (bool intel : {true, false}) {
        auto im = read_user_raw(path, format(100, 50, 16, 512, intel));
        ASSERT_TRUE(im.ok());
        EXPECT_EQ(im->width, 100);
        EXPECT_EQ(im->height, 50);
        EXPECT_EQ(im->plane(1)[0], intel ? 258.0f : 513.0f);
        EXPECT_EQ(im->plane(1)[1], -1.0f);
    }
    auto eight = read_user_raw(path, format(100, 50, 8, 514, false));
    ASSERT_TRUE(eight.ok());
    EXPECT_EQ(eight->plane(1)[0], 255.0f);
}

// Sizes from the format file that would pass a 32-bit length check or allocate
// without bounds are refused before anything is read.
TEST(UserRaw, SizesOutOfRangeAreRefused) {
    TempDir dir;
    const std::string path = dir.file("a.raw");
    test::write_bytes(path, std::string(64, '\0'));
    struct Case {
        int w, h, bits, header;
    };
    for (Case c : {Case{-4, 4, 8, 0}, Case{4, 0, 8, 0}, Case{40001, 1, 8, 0}, Case{4, 4, 8, -8},
                   Case{4, 4, 12, 0}, Case{40000, 40000, 16, 0}, Case{65536, 32768, 16, 64}}) {
        auto im = read_user_raw(path, format(c.w, c.h, c.bits, c.header, false));
        EXPECT_FALSE(im.ok()) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace kv
