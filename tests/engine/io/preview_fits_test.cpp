// The open dialog's FITS preview reads only the rows it shows; it must show what the
// full reader would load, sampled the same way.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/host.h"
#include "workbench/slot_ops.h"
#include "io/fits.h"
#include "workbench/preview.h"
#include "picture_files.h"

namespace kv {
namespace {

// A FITS file built byte by byte; `extra` cards go behind the size cards.
std::string fits_bytes(int bitpix, int w, int h, int planes, const std::vector<std::string>& extra,
                       double (*value)(int x, int y, int p), bool with_end = true) {
    // Builds a primary header from 80-byte cards and appends the data in big-endian order, as FITS
    // stores it; the data part is not padded to a block.
    std::string head;
    // The key is padded to 8 columns and the value is right-aligned in 20 columns after "= ", so
    // "T" gets 19 leading spaces and ends in column 30; a value of 20 characters or more is not
    // padded.
    auto card = [&](const std::string& key, const std::string& v) {
        std::string k = key;
        k.resize(8, ' ');
        std::string c = k + "= " + std::string(v.size() < 20 ? 20 - v.size() : 0, ' ') + v;
        c.resize(80, ' ');
        head += c;
    };
    card("SIMPLE", "T");
    card("BITPIX", std::to_string(bitpix));
    card("NAXIS", planes > 1 ? "3" : "2");
    card("NAXIS1", std::to_string(w));
    card("NAXIS2", std::to_string(h));
    if (planes > 1) card("NAXIS3", std::to_string(planes));
    // Extra cards go in exactly as written, so a test can repeat a key such as BITPIX or NAXIS1
    // after the one written above.
    for (const std::string& e : extra) {
        std::string c = e;
        c.resize(80, ' ');
        head += c;
    }
    // Passing with_end = false leaves the header without its END card.
    if (with_end) head += "END" + std::string(77, ' ');
    // Rounds the header up to whole 2880-byte blocks filled with spaces: seven cards (560 bytes)
    // become 2880.
    head.resize((head.size() + 2879) / 2880 * 2880, ' ');
    std::string data;
    // Writes the low `bytes` bytes of `bits`, most significant first: for bytes = 2 the shifts are
    // 8, then 0.
    auto put = [&](uint64_t bits, int bytes) {
        for (int s = (bytes - 1) * 8; s >= 0; s -= 8) data += char((bits >> s) & 0xff);
    };
    // Planes outermost and x innermost, so NAXIS1 varies fastest, as in the file's data order.
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double v = value(x, y, p);
                // Casting through int16_t first stores negative values in two's complement: -200
                // becomes 0xFF38.
                if (bitpix == 16) put(uint16_t(int16_t(v)), 2);
                if (bitpix == 32) put(uint32_t(int32_t(v)), 4);
                // BITPIX -32 stores the float's bit pattern unchanged, so a NaN from `value`
                // reaches the file.
                if (bitpix == -32) {
                    const float f = float(v);
                    uint32_t u;
                    std::memcpy(&u, &f, 4);
                    put(u, 4);
                }
            }
    return head + data;
}

// Uneven values, so a wrong row or column shows in the picture.
double pattern(int x, int y, int p) {
    // Values run from -200 to 2800; (1, 1, 0) gives 7 + 13 - 200 = -180.
    return double((x * 7 + y * 13 + p * 500) % 3001) - 200;
}

// What the preview should look like: the full reader's image sampled at the preview
// positions, drawn the way slot previews are drawn.
Bitmap expected_preview(Workbench& wb, const std::string& path) {
    Image full;
    HeaderCards cards;
    FitsReadOptions options;
    // The reference must use the same flip setting that the preview uses.
    options.flip = wb.settings.flip_fits;
    auto info = read_fits(path, options, full, cards);
    EXPECT_TRUE(info.ok()) << info.status().detail();
    const PreviewSize size = preview_size(full.width, full.height);
    // Borrows a free slot so the picture goes through the same drawing code as a slot preview.
    const int slot = wb.slots().find_free();
    Slot& s = wb.slot(slot);
    s.image.width = size.width;
    s.image.height = size.height;
    s.image.is_colour = full.is_colour;
    s.image.plane_count = full.plane_count;
    s.image.allocate(full.plane_count);
    for (int p = 1; p <= full.plane_count; ++p)
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                // Each preview pixel copies one source sample at the position
                // preview_source_position picks; nothing is averaged.
                const int sx = preview_source_position(x, size.width, full.width);
                const int sy = preview_source_position(y, size.height, full.height);
                s.image.plane(p)[size_t(y) * size.width + x] =
                    full.plane(p)[size_t(sy) * full.width + sx];
            }
    // A minimal header carrying the preview size, so the drawing sees the same dimensions as the
    // image.
    s.header.make_minimal(size.width, size.height, full.is_colour, 0);
    s.used = true;
    Bitmap b = draw_slot_preview(wb, slot);
    // The slot is released so the later check that slot 2 is free still holds.
    free_slot(wb, slot);
    return b;
}

struct Case {
    const char* name;
    int bitpix, width, height, planes;
    bool flip;
    const char* file_name;
};

TEST(FitsPreview, ShowsWhatTheReaderLoadsSampledLikeThePreview) {
    // The cases mix depths, flip settings, plane counts and file extensions.
    const Case cases[] = {
        {"sixteen_bit_upright", 16, 700, 300, 1, false, "a.fit"},
        {"sixteen_bit_turned", 16, 700, 300, 1, true, "a.fit"},
        {"tall_float", -32, 90, 400, 1, true, "b.fts"},
        {"colour_two_planes_long_name", 32, 500, 250, 2, false, "c.fits"},
        {"colour_four_planes", 16, 64, 40, 4, true, "d.fit"},
        // wider than the row buffer: read sample by sample
        {"one_wide_row", 16, 600000, 3, 1, true, "e.fit"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        Workbench wb(host);
        wb.settings.flip_fits = c.flip;
        // With slot 1 in use, the first free slot is 2; after the preview it must be free again.
        wb.slot(1).used = true;
        const std::string path = dir.file(c.file_name);
        test::write_bytes(path, fits_bytes(c.bitpix, c.width, c.height, c.planes, {}, pattern));
        auto preview = file_preview(wb, path);
        ASSERT_TRUE(preview.ok()) << preview.status().detail();
        EXPECT_EQ(preview->full_width, c.width);
        EXPECT_EQ(preview->full_height, c.height);
        // The bitmap has exactly the size preview_size gives for the full image.
        EXPECT_EQ(preview_size(c.width, c.height),
                  (PreviewSize{preview->bitmap.width, preview->bitmap.height}));
        const Bitmap expected = expected_preview(wb, path);
        // Compared pixel for pixel: the preview must match the reference exactly.
        EXPECT_TRUE(preview->bitmap.pixels == expected.pixels);
        EXPECT_FALSE(wb.slot(2).used);  // the borrowed slot is free again
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST(FitsPreview, ShowsStoredValuesIgnoringScalingAndBlank) {
    // A negative BSCALE would turn the picture over in brightness and BLANK would make
    // every pixel of stored value 10 transparent; the preview shows the stored values.
    test::TempDir dir;
    ScriptedHost host;
    Workbench wb(host);
    // Stored values 0 to 490 in steps of 10, repeating every 50 columns; x = 1 gives the BLANK
    // value 10.
    auto ramp = [](int x, int, int) { return double(x % 50) * 10; };
    test::write_bytes(dir.file("plain.fit"), fits_bytes(16, 300, 100, 1, {}, ramp));
    // These cards put their values in the same columns as the card lambda writes them.
    test::write_bytes(dir.file("scaled.fit"), fits_bytes(16, 300, 100, 1,
                                                         {"BSCALE  =                   -1",
                                                          "BZERO   =                 1000",
                                                          "BLANK   =                   10"},
                                                         ramp));
    auto plain = fits_preview(wb, dir.file("plain.fit"));
    auto scaled = fits_preview(wb, dir.file("scaled.fit"));
    ASSERT_TRUE(plain.ok() && scaled.ok());
    // Equal pixels mean BSCALE, BZERO and BLANK had no effect on the preview.
    EXPECT_TRUE(plain->bitmap.pixels == scaled->bitmap.pixels);
}

TEST(FitsPreview, NaNIsNoDataAndDoesNotSpoilThePicture) {
    test::TempDir dir;
    ScriptedHost host;
    Workbench wb(host);
    // Only (0, 0) is NaN; every other pixel equals its column, 0 to 279.
    auto values = [](int x, int y, int) { return x == 0 && y == 0 ? std::nan("") : double(x); };
    test::write_bytes(dir.file("f.fit"), fits_bytes(-32, 280, 186, 1, {}, values));
    auto preview = fits_preview(wb, dir.file("f.fit"));
    ASSERT_TRUE(preview.ok()) << preview.status().detail();
    const Bitmap& b = preview->bitmap;
    // The NaN pixel is drawn black.
    EXPECT_EQ(b.at(0, 0), rgb32(0, 0, 0));
    // Brightness must still rise from left to right, so the NaN did not spoil the scaling of the
    // picture.
    EXPECT_LT(green_of(b.at(20, 100)), green_of(b.at(140, 100)));
    EXPECT_LT(green_of(b.at(140, 100)), green_of(b.at(260, 100)));
}

TEST(FitsPreview, RefusesBadFilesWithoutTouchingSlots) {
    test::TempDir dir;
    ScriptedHost host;
    Workbench wb(host);
    test::write_bytes(dir.file("noend.fit"), fits_bytes(16, 10, 10, 1, {}, pattern, false));
    // A second BITPIX card of 12, written after the first one, which says 16.
    test::write_bytes(dir.file("depth.fit"),
                      fits_bytes(16, 10, 10, 1, {"BITPIX  =                   12"}, pattern));
    // (2^32 + 1) x (2^32 - 1) values wrap to -1 when multiplied.
    test::write_bytes(dir.file("wrap.fit"),
                      fits_bytes(16, 1, 1, 1,
                                 {"NAXIS1  =           4294967297",
                                  "NAXIS2  =           4294967295"},
                                 pattern));
    // 100 x 100 samples of 2 bytes make 20000 data bytes; removing 200 leaves the data short, an
    // I/O error rather than a header error.
    std::string cut = fits_bytes(16, 100, 100, 1, {}, pattern);
    cut.resize(cut.size() - 200);
    test::write_bytes(dir.file("cut.fit"), cut);

    EXPECT_EQ(fits_preview(wb, dir.file("noend.fit")).status().code(), Error::bad_header);
    EXPECT_EQ(fits_preview(wb, dir.file("depth.fit")).status().code(), Error::bad_header);
    EXPECT_EQ(fits_preview(wb, dir.file("wrap.fit")).status().code(), Error::bad_header);
    // Each of the three header errors shows the message once.
    EXPECT_EQ(host.messages,
              std::vector<std::string>(3, "Der Header konnte nicht erkannt werden!"));
    // Cleared so that the next check covers only the I/O failures, which must show no message.
    host.messages.clear();
    EXPECT_EQ(fits_preview(wb, dir.file("cut.fit")).status().code(), Error::io);
    EXPECT_EQ(fits_preview(wb, dir.file("missing.fit")).status().code(), Error::io);
    // A directory is refused as an I/O error.
    EXPECT_EQ(fits_preview(wb, dir.path.string()).status().code(), Error::io);
    EXPECT_TRUE(host.messages.empty());
    // None of these failures left a slot in use.
    for (int n = 1; n <= kSlotCount; ++n) EXPECT_FALSE(wb.slot(n).used);

    test::write_bytes(dir.file("good.fit"), fits_bytes(16, 10, 10, 1, {}, pattern));
    // With every slot filled, even a valid file is refused with no_free_slot.
    for (int n = 1; n <= kSlotCount; ++n) wb.slot(n).used = true;
    EXPECT_EQ(fits_preview(wb, dir.file("good.fit")).status().code(), Error::no_free_slot);
}

}  // namespace
}  // namespace kv
