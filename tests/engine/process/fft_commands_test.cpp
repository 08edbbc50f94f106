// The frequency-transform inspection commands as scripts and the menu run them: the
// slots they make, round trips through the spectrum and the polar form, row spectra
// against a plain DFT, and refusals that leave the slots as they were.
#include "process/fft/fft_commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image_assert.h"
#include "ops/frame.h"
#include "ops/registry.h"

namespace kv {
namespace {

// A workbench with `image` in slot 1, active.
struct Bench {
    ScriptedHost host;
    Workbench wb{host};
    explicit Bench(Image image) {
        Slot& s = wb.slot(1);
        s.header.make_minimal(image.width, image.height, image.plane_count == 3, 0);
        s.image = std::move(image);
        s.used = true;
        wb.active_slot = 1;
    }
    Result<int> run(const char* name, int slot) {
        const OperationDescriptor* op = find_operation(name);
        EXPECT_NE(op, nullptr) << name;
        return run_operation(wb, slot, *op, OpValues{});
    }
};

double wave(int x, int y, int p) {
    return 100 + 40 * std::sin(0.37 * x + 0.11 * y * p) + 7 * std::cos(0.9 * y - 0.2 * x) + p;
}

TEST(FftCommands, SpectrumSlotAndBackGivesTheImage) {
    // The command's lengths are the next ones of small prime factors, the row length
    // even: 82 = 2 x 41 becomes 84, 41 becomes 42 (powers of two would be 128 and 64).
    Bench b(test::make_image(82, 41, 3, wave));
    const Image original = b.wb.slot(1).image;
    auto spectrum = b.run("fft-2d", 1);
    ASSERT_TRUE(spectrum.ok()) << spectrum.status().detail();
    ASSERT_EQ(*spectrum, 2);
    const Slot& sp = b.wb.slot(2);
    EXPECT_EQ(sp.image.width, 86);
    EXPECT_EQ(sp.image.height, 42);
    EXPECT_EQ(sp.header.card_value("NAXIS1", true), "86");
    EXPECT_EQ(sp.header.card_value("FFTORIGH", true), "41");
    EXPECT_TRUE(sp.header.card_value("HISTORY").empty());

    // The way back reads the source size from the spectrum slot alone.
    auto back = b.run("fft-2d-inverse", 2);
    ASSERT_TRUE(back.ok()) << back.status().detail();
    ASSERT_EQ(*back, 3);
    EXPECT_IMAGE_NEAR(b.wb.slot(3).image, original, 2e-3);
    EXPECT_EQ(b.wb.slot(3).header.card_value("NAXIS2", true), "41");
    EXPECT_TRUE(b.wb.slot(3).header.card_value("FFTORIGW").empty());
    EXPECT_IMAGE_IDENTICAL(b.wb.slot(1).image, original);
}

TEST(FftCommands, AmplitudePhaseAndBackIsTheIdentity) {
    Bench b(test::make_image(37, 21, 1, wave));
    ASSERT_TRUE(b.run("fft-2d", 1).ok());
    const Image spectrum = b.wb.slot(2).image;
    auto polar = b.run("fft-amplitude-phase", 2);
    ASSERT_TRUE(polar.ok());
    const Image& ap = b.wb.slot(*polar).image;
    const int w = ap.width, half = w / 2;
    // Spot checks against the definition: amplitude left, phase right.
    for (int y : {0, 5, ap.height - 1})
        for (int k : {0, 1, 7, half - 1}) {
            const double re = spectrum.plane(1)[size_t(y * w + k)];
            const double im = spectrum.plane(1)[size_t(y * w + k + half)];
            EXPECT_NEAR(ap.plane(1)[size_t(y * w + k)], std::hypot(re, im), 1e-4);
            EXPECT_NEAR(ap.plane(1)[size_t(y * w + k + half)], std::atan2(im, re), 1e-6);
        }
    auto complex = b.run("fft-complex", *polar);
    ASSERT_TRUE(complex.ok());
    EXPECT_IMAGE_NEAR(b.wb.slot(*complex).image, spectrum, 1e-4);
    // And the round trip through both still gives the picture.
    auto image = b.run("fft-2d-inverse", *complex);
    ASSERT_TRUE(image.ok()) << image.status().detail();
    EXPECT_IMAGE_NEAR(b.wb.slot(*image).image, b.wb.slot(1).image, 2e-3);
}

// Rows are transformed two at a time as one complex signal; each must come out as its
// own DFT, also the unpaired last row of an odd height.
TEST(FftCommands, RowSpectraMatchADirectTransform) {
    const int w = 30, h = 3;  // 30 = 2 x 3 x 5: no padding
    Bench b(test::make_image(w, h, 1, wave));
    auto slots = image_rows_to_fft(b.wb, 1);
    ASSERT_TRUE(slots.ok()) << slots.status().detail();
    EXPECT_EQ(slots->real, 2);
    EXPECT_EQ(slots->imag, 3);
    const Image& re = b.wb.slot(2).image;
    const Image& im = b.wb.slot(3).image;
    ASSERT_EQ(re.width, w);
    EXPECT_EQ(re.fft_original_width, w);
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < w; ++k) {
            double sr = 0, si = 0;
            for (int x = 0; x < w; ++x) {
                const double a = -2 * M_PI * k * x / w;
                sr += wave(x, y, 1) * std::cos(a);
                si += wave(x, y, 1) * std::sin(a);
            }
            ASSERT_NEAR(re.plane(1)[size_t(y * w + k)], sr, 2e-3) << y << " " << k;
            ASSERT_NEAR(im.plane(1)[size_t(y * w + k)], si, 2e-3) << y << " " << k;
        }
    // A width with a prime factor above 37 is padded to the next length that has none.
    Bench padded(test::make_image(41, 2, 1, wave));
    ASSERT_TRUE(image_rows_to_fft(padded.wb, 1).ok());
    EXPECT_EQ(padded.wb.slot(2).image.width, 42);
}

// "FFT->Bild" undoes "Bild->FFT": padded rows cut back to the source width, an odd
// height (the last row transformed alone), colour planes; the menu offers the slot of
// the imaginary parts.
TEST(FftCommands, RowSpectraBackGiveTheImage) {
    Bench b(test::make_image(41, 5, 3, wave));
    const Image original = b.wb.slot(1).image;
    auto parts = image_rows_to_fft(b.wb, 1);
    ASSERT_TRUE(parts.ok());
    EXPECT_EQ(imaginary_part_partner(b.wb, parts->real), parts->imag);

    const OperationDescriptor& op = *find_operation("fft-rows-inverse");
    b.wb.active_slot = parts->real;
    const auto prompts = op.prompts(b.wb, op, b.wb.slot(parts->real).image);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].offered, parts->imag);
    OpValues v = initial_values(op, b.wb.settings);
    b.host.values = {std::to_string(parts->imag)};
    ASSERT_TRUE(ask_in_place_values(b.wb, op, v));
    auto back = run_operation(b.wb, parts->real, op, v);
    ASSERT_TRUE(back.ok()) << back.status().detail();
    const Slot& made = b.wb.slot(*back);
    EXPECT_EQ(made.file_name, "Bild aus FFT");
    EXPECT_EQ(made.header.card_value("NAXIS1", true), "41");
    EXPECT_TRUE(made.header.card_value("FFTORIGW").empty());
    EXPECT_IMAGE_NEAR(made.image, original, 2e-3);

    // Parts read back from files know their width from the card alone.
    b.wb.slot(parts->real).image.fft_original_width = 0;
    auto again = fft_rows_to_image(b.wb, parts->real, parts->imag);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(b.wb.slot(*again).image.width, 41);

    // An imaginary part that breaks the symmetry of a real row is dropped; it does not
    // leak into the row transformed alongside.
    Image& im = b.wb.slot(parts->imag).image;
    im.plane(1)[3] += 500;  // row 0 only
    auto tampered = fft_rows_to_image(b.wb, parts->real, parts->imag);
    ASSERT_TRUE(tampered.ok());
    const Image& t = b.wb.slot(*tampered).image;
    for (int x = 0; x < 41; ++x)
        ASSERT_NEAR(t.plane(1)[size_t(41 + x)], original.plane(1)[size_t(41 + x)], 2e-3) << x;
}

TEST(FftCommands, RadixCheckListsTheRejectedLengths) {
    const std::string want =
        "Errors:\r\n"
        "Anzahl: 41\r\nAnzahl: 43\r\nAnzahl: 47\r\nAnzahl: 53\r\nAnzahl: 59\r\n"
        "Anzahl: 61\r\nAnzahl: 67\r\nAnzahl: 71\r\nAnzahl: 73\r\nAnzahl: 79\r\n"
        "Anzahl: 82\r\nAnzahl: 83\r\nAnzahl: 86\r\nAnzahl: 89\r\nAnzahl: 94\r\n"
        "Anzahl: 97\r\nAnzahl: 101\r\nAnzahl: 103\r\nAnzahl: 106\r\nAnzahl: 107\r\n";
    EXPECT_EQ(radix_factor_report(), want);
    // The command shows it, also without an image.
    ScriptedHost host;
    Workbench wb(host);
    ASSERT_TRUE(run_operation(wb, 0, *find_operation("check-radix-factors"), OpValues{}).ok());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], want);
}

// Refusals: a clear error, no new slot, the source untouched.
TEST(FftCommands, BadInputLeavesTheSlotsAlone) {
    struct Case {
        const char* op;
        int width;
        Error want;
    } cases[] = {
        {"fft-amplitude-phase", 7, Error::bad_parameter},  // odd width: no spectrum
        {"fft-complex", 7, Error::bad_parameter},
        {"fft-2d-inverse", 8, Error::bad_parameter},  // no source size recorded
        {"fft-2d", 8, Error::bad_parameter},          // slot not in use (see below)
    };
    for (const Case& c : cases) {
        Bench b(test::make_image(c.width, 4, 1, wave));
        const Image original = b.wb.slot(1).image;
        const int slot = std::string(c.op) == "fft-2d" ? 5 : 1;
        auto r = b.run(c.op, slot);
        ASSERT_FALSE(r.ok()) << c.op;
        EXPECT_EQ(r.status().code(), c.want) << c.op;
        EXPECT_FALSE(b.wb.slot(2).used) << c.op;
        EXPECT_IMAGE_IDENTICAL(b.wb.slot(1).image, original);
    }
    // A size card that does not fit an int is refused, not cut to a small number.
    {
        Bench b(test::make_image(8, 4, 1, wave));
        ASSERT_TRUE(b.run("fft-2d", 1).ok());
        b.wb.slot(2).header.set_integer("FFTORIGH", 4294967300.0);  // 2^32 + 4
        ASSERT_EQ(b.wb.slot(2).header.card_value("FFTORIGH", true), "4294967300");
        auto r = b.run("fft-2d-inverse", 2);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.status().code(), Error::bad_parameter);
        EXPECT_FALSE(b.wb.slot(3).used);
    }
    // "FFT->Bild" without a fitting partner.
    {
        Bench b(test::make_image(8, 4, 1, wave));
        Slot& other = b.wb.slot(2);
        other.image = test::make_image(8, 3, 1, wave);
        other.used = true;
        for (int imag : {1, 2, 7}) {  // itself, another size, an empty slot
            auto r = fft_rows_to_image(b.wb, 1, imag);
            ASSERT_FALSE(r.ok()) << imag;
            EXPECT_EQ(r.status().code(), Error::bad_parameter);
            EXPECT_FALSE(b.wb.slot(3).used);
        }
        EXPECT_EQ(imaginary_part_partner(b.wb, 1), -1);
    }
    // Row spectra need two free slots; with one, nothing is made.
    Bench b(test::make_image(8, 4, 1, wave));
    for (int s = 2; s < kSlotCount; ++s) {
        b.wb.slot(s).used = true;
    }
    auto r = image_rows_to_fft(b.wb, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), Error::no_free_slot);
    EXPECT_FALSE(b.wb.slot(kSlotCount).used);
}

}  // namespace
}  // namespace kv
