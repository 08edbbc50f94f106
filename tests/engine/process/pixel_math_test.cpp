// Pixel mathematics: formulas, clamps and the transparent rule per command (a table run
// through the registered descriptors), the planes a command works on, the noise
// generator's statistics and the synthetic star against values computed independently.

#include "process/pixel_math/pixel_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image_assert.h"
#include "ops/frame.h"
#include "ops/registry.h"
#include "process/pixel_math/pixel_math_operations.h"

namespace kv {
namespace {

// Stands for both signs of infinity in the table: the rows with kInf expect it to pass through
// unchanged, or to be clamped to the limit in upper_limit.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// One table row: name becomes the test-name suffix, op is looked up by its registered name, and in
// and out must have the same length because out is indexed by each input pixel's position.
struct MathCase {
    const char* name;
    const char* op;
    double value;  // the prompted value (per-plane commands get it on every plane)
    std::vector<float> in, out;
};

// The expected values, written out by hand from the commands' formulas.
const MathCase kCases[] = {
    {"add",
     "add-value",
     5,
     {10, -3, kTransparent, -2e9f, kInf, 1e30f},
     {15, 2, kTransparent, -2e9f, kInf, 1e30f}},
    {"add_keeps_nan", "add-value", 5, {kNaN, 1}, {kNaN, 6}},
    {"multiply", "multiply-value", -2, {3, -1.5f, kTransparent}, {-6, 3, kTransparent}},
    {"multiply_clamps_factor", "multiply-value", 1e9, {2, -1}, {2e8f, -1e8f}},
    {"multiply_clamps_infinite_factor",
     "multiply-value",
     -std::numeric_limits<double>::infinity(),
     {2},
     {-2e8f}},
    {"divide", "divide-value", 4, {2, -8, kTransparent}, {0.5f, -2, kTransparent}},
    {"divide_by_zero_multiplies_1e8", "divide-value", 0, {3, -1}, {3e8f, -1e8f}},
    {"divide_by_minus_zero", "divide-value", -0.0, {3}, {-3e8f}},
    {"lower_limit",
     "limit-below",
     0,
     {-5, 3, 0, kTransparent, -kInf},
     {0, 3, 0, kTransparent, -kInf}},
    {"upper_limit",
     "limit-above",
     100,
     {150, 99, kInf, kTransparent},
     {100, 99, 100, kTransparent}},
    {"square_root",
     "square-root",
     0,
     {16, 2, 0, -4, kTransparent, kInf},
     {4, 1.41421356f, 0, 0, kTransparent, kInf}},
    {"square", "square", 0, {3, -3, 1e20f, kTransparent}, {9, 9, kInf, kTransparent}},
    {"round_ties_to_even",
     "round",
     0,
     {2.5f, 3.5f, -0.5f, -1.5f, 2.4999f, 1e10f, kTransparent},
     {2, 4, 0, -2, 2, 1e10f, kTransparent}},
    {"shift_toward_zero",
     "shift-toward-zero",
     1,
     {0.4f, -2.5f, 5, -0.2f, 0, kTransparent},
     {0, -1.5f, 4, 0, 0, kTransparent}},
};

// Holds no state; each row only supplies GetParam().
class PixelMathTable : public ::testing::TestWithParam<MathCase> {};

// Builds a one-row, one-plane image from `in`, runs the registered kernel on the full row and
// compares every pixel with `out`.
TEST_P(PixelMathTable, FormulaOnOneRow) {
    const MathCase& c = GetParam();
    const OperationDescriptor* op = find_operation(c.op);
    ASSERT_NE(op, nullptr);
    Image src =
        test::make_image(int(c.in.size()), 1, 1, [&](int x, int, int) { return c.in[size_t(x)]; });
    Image want = test::make_image(int(c.out.size()), 1, 1,
                                  [&](int x, int, int) { return c.out[size_t(x)]; });
    // Both p[0] and plane_values carry the value, so a single-value command and a per-plane
    // command read the same number.
    OpValues v;
    v.op = op;
    v.p[0] = c.value;
    v.plane_values = {c.value, c.value, c.value};
    // dst starts as a copy of src, so any pixel the kernel does not write still holds its input.
    Image dst = src;
    std::string summary;
    // The region corners are inclusive, so x1 = width - 1 covers the whole row; the summary text
    // is not checked.
    ASSERT_TRUE(op->kernel(src, dst, v, {0, 0, src.width - 1, 0}, kv::Run{}, summary).ok());
    for (size_t i = 0; i < c.in.size(); ++i) {
        // Planes are numbered from 1, so plane(1) is the only plane of this image.
        const float got = dst.plane(1)[i], expected = c.out[i];
        // Equality is exact, so 1.41421356f must be exactly sqrt(2) rounded to float; two NaNs
        // count as a match.
        EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected)))
            << "pixel " << i << ": " << c.in[i] << " gave " << got << ", want " << expected;
    }
}

// The row name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, PixelMathTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each plane of pixel (x, y) holds x + 10 p, so pixel 4 at (1,1) holds 11, 21 and 31; adding
// {1,2,3} adds p to plane p.
TEST(PixelMath, ColourCommandsTakeOneValuePerPlane) {
    Image src = test::make_image(3, 2, 3, [](int x, int, int p) { return x + 10.0 * p; });
    Image dst = src;
    ASSERT_TRUE(add_values(src, dst, {1, 2, 3}, {0, 0, 2, 1}, kv::Run{}).ok());
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(dst.plane(p)[4], src.plane(p)[4] + p);
    // Resetting dst makes the divide start from the original values rather than from the sums.
    dst = src;
    ASSERT_TRUE(divide_values(src, dst, {1, 0, 2}, {0, 0, 2, 1}, kv::Run{}).ok());
    EXPECT_EQ(dst.plane(1)[1], 11);
    // Plane 2 of pixel (1,0) holds 21; a divisor of 0 multiplies by 1e8, giving 21e8, while plane
    // 3 gives 31 / 2 = 15.5.
    EXPECT_EQ(dst.plane(2)[1], 21e8f);
    EXPECT_EQ(dst.plane(3)[1], 15.5f);
}

// Bit p of the mask selects plane p: 0b0100 changes only plane 2 and 0b1010 planes 1 and 3, and
// bits above plane 3 are ignored (last row).
TEST(PixelMath, WorkingLayersChooseThePlanes) {
    Image src = test::make_image(4, 3, 3, [](int x, int y, int p) { return x * 10 + y + p; });
    struct Row {
        int mask;
        std::array<bool, 3> changed;
    } rows[] = {{kAllPlanes, {true, true, true}},
                {0b0100, {false, true, false}},
                {0b1010, {true, false, true}},
                {~0 << 4 | 0b1000, {false, false, true}}};
    // Pixel 7 is (3,1) and holds 32 to 34, so squaring always changes a selected plane and a false
    // entry proves the plane was skipped.
    for (const Row& r : rows) {
        Image dst = src;
        ASSERT_TRUE(square_values(src, dst, r.mask, {0, 0, 3, 2}, kv::Run{}).ok());
        for (int p = 1; p <= 3; ++p)
            EXPECT_EQ(dst.plane(p)[7] != src.plane(p)[7], r.changed[size_t(p - 1)])
                << "mask " << r.mask << " plane " << p;
    }
    // A one-plane image always works on its plane, whatever the mask says.
    Image mono = test::make_image(2, 2, 1, [](int, int, int) { return 3.0; });
    Image out = mono;
    // Mask 0b1000 names plane 3, which the image lacks, yet its single plane is squared: 3 becomes
    // 9.
    ASSERT_TRUE(square_values(mono, out, 0b1000, {0, 0, 1, 1}, kv::Run{}).ok());
    EXPECT_EQ(out.plane(1)[0], 9);
}

// For a mono image the display range [100, 500] maps to itself reversed as 600 - v: 100, 300 and
// 500 become 500, 300 and 100.
TEST(PixelMath, InvertMapsTheDisplayRangeOntoItselfAndNegatesChromaOfYuv) {
    Image mono = test::make_image(3, 1, 1, [](int x, int, int) { return 100.0 + 200 * x; });
    Image dst = mono;
    ASSERT_TRUE(invert_values(mono, dst, 100, 500, kAllPlanes, {0, 0, 2, 0}, kv::Run{}).ok());
    EXPECT_EQ(dst.plane(1)[0], 500);
    EXPECT_EQ(dst.plane(1)[1], 300);
    EXPECT_EQ(dst.plane(1)[2], 100);

    Image yuv = test::make_image(2, 1, 3, [](int x, int, int p) { return p * 10.0 - x; });
    // colour_model 1 is read as YUV here: plane 1 (Y) must stay unchanged, while planes 2 and 3
    // only change sign.
    yuv.colour_model = 1;
    dst = yuv;
    ASSERT_TRUE(invert_values(yuv, dst, 100, 500, kAllPlanes, {0, 0, 1, 0}, kv::Run{}).ok());
    EXPECT_EQ(dst.plane(1)[1], yuv.plane(1)[1]);
    EXPECT_EQ(dst.plane(2)[1], -yuv.plane(2)[1]);
    // Plane 3 of pixel (0,0) holds 3 * 10 - 0 = 30, so the negated chroma is -30.
    EXPECT_EQ(dst.plane(3)[0], -30);
}

// The result is log10(v - m + 1) * D / log10(D + 1) with D = M - m; here m = 10 and M = 1010 skip
// the transparent pixel, so D = 1000.
TEST(PixelMath, LogarithmSpreadsTheWholeImageRange) {
    // Region covers only the first two pixels; m and M come from the whole image.
    Image src = test::make_image(4, 1, 1, [](int x, int, int) {
        const double v[] = {10, 110, 1010, kTransparent};
        return v[x];
    });
    Image dst = src;
    ASSERT_TRUE(logarithm_values(src, dst, kAllPlanes, {0, 0, 1, 0}, kv::Run{}).ok());
    // s = D / log10(D + 1); v = m gives log10(1) = 0 and v = M gives exactly D.
    const double s = 1000 / std::log10(1001.0);
    EXPECT_EQ(dst.plane(1)[0], 0);
    EXPECT_FLOAT_EQ(dst.plane(1)[1], float(std::log10(101.0) * s));
    // The first call's region ends at x = 1, so pixel 2 keeps its input.
    EXPECT_EQ(dst.plane(1)[2], 1010) << "outside the region";
    // The second call covers the whole row; dst still holds the first results, but the kernel
    // reads src, so pixels 0 and 1 come out the same again.
    ASSERT_TRUE(logarithm_values(src, dst, kAllPlanes, {0, 0, 3, 0}, kv::Run{}).ok());
    EXPECT_FLOAT_EQ(dst.plane(1)[2], 1000) << "M maps to D";
    EXPECT_EQ(dst.plane(1)[3], kTransparent);

    Image flat = test::make_image(3, 1, 1, [](int, int, int) { return 42.0; });
    dst = flat;
    ASSERT_TRUE(logarithm_values(flat, dst, kAllPlanes, {0, 0, 2, 0}, kv::Run{}).ok());
    // With M = m the formula would be 0 / log10(1) = 0/0; the command must give 0 instead.
    EXPECT_EQ(dst.plane(1)[1], 0) << "a constant image has no range: 0, not NaN";
}

// The logarithm is computed eight values at a time with its own series; it promises the
// bytes of the value-by-value formula (bound: 0 units of the last place). Each row fills
// one plane with a class of values; the expected bytes come from the formula in double.
struct LogCase {
    // width times height values fill a single plane.
    const char* name;
    int width, height;
    float (*value)(int i);
};

// Reinterprets i * step as float bits; the unsigned product wraps modulo 2^32, so large i walks
// patterns of every exponent and both signs, NaNs and infinities included.
float sweep_bits(int i, uint32_t step) {
    const uint32_t bits = uint32_t(i) * step;
    float v;
    // memcpy copies the bits without breaking the aliasing rules a pointer cast would.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Each row names a class of inputs, runs as its own test and is checked byte for byte.
const LogCase kLogCases[] = {
    {"value_classes", 67, 3,
     [](int i) {
         // Zeros of both signs, subnormals, the transparent value, NaN and both infinities sit
         // among ordinary numbers; the 17 entries repeat by index.
         const float v[] = {0.f,          -0.f,  1e-45f, 1e-40f, -1e-40f, -3.5f,
                            kTransparent, -1e9f, -2e9f,  1e30f,  kNaN,    kInf,
                            -kInf,        1.f,   1000.f, 1e-30f, 7e6f};
         return v[size_t(i) % (sizeof v / sizeof v[0])];
     }},
    // x = v - m + 1 within 1/256 of 1: the first step of the table, results near 0.
    {"just_above_the_minimum", 1024, 64,
     [](int i) { return i == 0 ? 1000.f : 1000.f + float(i % 4099) * 0x1p-15f; }},
    {"unit_interval", 1024, 64, [](int i) { return float(uint32_t(i) * 2654435761u) * 0x1p-32f; }},
    // Every exponent of both signs; the result overflows to infinity near the top.
    {"all_float_bit_patterns", 4096, 256, [](int i) { return sweep_bits(i, 4093); }},
    {"positive_bit_patterns", 4096, 256, [](int i) { return std::fabs(sweep_bits(i, 2039)); }},
};

class LogarithmBytes : public ::testing::TestWithParam<LogCase> {};

// Computes m and the maximum itself, from values that are defined and finite, then builds the
// expected bytes pixel by pixel in double.
TEST_P(LogarithmBytes, SameAsTheFormulaValueByValue) {
    const LogCase& c = GetParam();
    Image src = test::make_image(
        c.width, c.height, 1, [&](int x, int y, int) { return double(c.value(y * c.width + x)); });
    double m = INFINITY, top = -INFINITY;
    for (float v : src.plane(1))
        if (is_defined(v) && std::isfinite(v))
            m = std::min(m, double(v)), top = std::max(top, double(v));
    const double scale = (top - m) / std::log10(top - m + 1);
    Image dst = src;
    ASSERT_TRUE(
        logarithm_values(src, dst, kAllPlanes, {0, 0, c.width - 1, c.height - 1}, kv::Run{}).ok());
    int wrong = 0;
    // Reporting stops after five mismatches so a broken kernel does not flood the log with one
    // line per pixel.
    for (size_t i = 0; i < src.pixel_count() && wrong < 5; ++i) {
        const float v = src.plane(1)[i];
        // Undefined pixels must come out as they went in; every other pixel is rounded to float
        // once, from the double result.
        const float want = is_defined(v) ? float(std::log10(double(v) - m + 1) * scale) : v;
        const float got = dst.plane(1)[i];
        // memcmp makes +0 and -0, and NaNs with different bits, count as different, which == would
        // not.
        if (std::memcmp(&got, &want, sizeof got) != 0) {
            ++wrong;
            ADD_FAILURE() << "value " << v << " (pixel " << i << ") gave " << got << ", want "
                          << want;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, LogarithmBytes, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call below must fail with bad_parameter and leave dst alone; dst is checked only once,
// after all six calls.
TEST(PixelMath, NonNumbersAreRefusedAndLeaveTheImage) {
    Image src = test::make_image(3, 1, 1, [](int x, int, int) { return x; });
    Image dst = src;
    // Inclusive corners: {0,0,2,0} is the full 3 x 1 image.
    const WorkRegion r{0, 0, 2, 0};
    const double nan = std::nan("");
    EXPECT_EQ(multiply_values(src, dst, {nan, 1, 1}, r, kv::Run{}).code(), Error::bad_parameter);
    EXPECT_EQ(divide_values(src, dst, {nan, 1, 1}, r, kv::Run{}).code(), Error::bad_parameter);
    EXPECT_EQ(
        add_values(src, dst, {std::numeric_limits<double>::infinity(), 0, 0}, r, kv::Run{}).code(),
        Error::bad_parameter);
    EXPECT_EQ(limit_below(src, dst, nan, kAllPlanes, r, kv::Run{}).code(), Error::bad_parameter);
    EXPECT_EQ(shift_toward_zero(src, dst, nan, r, kv::Run{}).code(), Error::bad_parameter);
    // x1 = 3 lies one column past the last of a width-3 image.
    EXPECT_EQ(add_values(src, dst, {1, 1, 1}, {0, 0, 3, 0}, kv::Run{}).code(), Error::bad_parameter)
        << "region beyond the image";
    EXPECT_IMAGE_IDENTICAL(dst, src);
}

// Root-mean-square difference of plane p, summed in double; a and b must have the same pixel
// count.
double rms(const Image& a, const Image& b, int p) {
    double sum = 0;
    for (size_t i = 0; i < a.pixel_count(); ++i) {
        double d = double(a.plane(p)[i]) - b.plane(p)[i];
        sum += d * d;
    }
    return std::sqrt(sum / double(a.pixel_count()));
}

// A flat image of 1000 makes the difference pure noise; options bit 0 selects uniform noise and
// bit 1 low-pass, so all four combinations must reach an RMS of 7 within 0.25.
TEST(Noise, RmsIsTheStrengthForEveryKind) {
    Image src = test::make_image(300, 200, 1, [](int, int, int) { return 1000.0; });
    for (int options = 0; options < 4; ++options) {
        NoiseParams np;
        np.rms = 7;
        np.uniform = options & 1;
        np.low_pass = options & 2;
        Image dst = src;
        ASSERT_TRUE(add_noise(src, dst, np, kAllPlanes, {0, 0, 299, 199}, kv::Run{}).ok());
        EXPECT_NEAR(rms(src, dst, 1), 7, 0.25) << "options " << options;
        // Neighbours of low-passed noise are correlated, of plain noise not.
        double c = 0;
        // Multiplies each pixel's noise by that of the pixel one row below (width 300), over
        // 49,000 pixels well inside the 60,000-pixel plane.
        for (size_t i = 1000; i < 50000; ++i)
            c += (dst.plane(1)[i] - 1000.0) * (dst.plane(1)[i + 300] - 1000.0);
        // Dividing by the count and by the variance 7² = 49 turns the sum into a correlation
        // coefficient near 0 for independent noise.
        c /= 49000 * 49.0;
        if (np.low_pass)
            EXPECT_GT(c, 0.2) << options;
        else
            EXPECT_LT(std::fabs(c), 0.05) << options;
    }
}

// Every plane holds x * 16 with one transparent pixel at (5,5); mask 0b0100 limits the noise to
// plane 2.
TEST(Noise, RepeatableTransparentKeptAndFollowsBrightness) {
    Image src = test::make_image(64, 64, 3, [](int x, int y, int) {
        return x == 5 && y == 5 ? double(kTransparent) : x * 16.0;
    });
    NoiseParams np;
    np.rms = 3;
    np.follow_brightness = true;
    Image a = src, b = src, part = src;
    ASSERT_TRUE(add_noise(src, a, np, 0b0100, {0, 0, 63, 63}, kv::Run{}).ok());
    // A second run with identical parameters must give identical bytes, so the noise is fully
    // determined by its parameters.
    ASSERT_TRUE(add_noise(src, b, np, 0b0100, {0, 0, 63, 63}, kv::Run{}).ok());
    EXPECT_IMAGE_IDENTICAL(a, b);
    // A pixel's noise does not depend on the region chosen.
    ASSERT_TRUE(add_noise(src, part, np, 0b0100, {10, 10, 20, 20}, kv::Run{}).ok());
    // Index 15 * 64 + 15 is pixel (15,15), inside the small region {10,10,20,20} and the full one
    // alike.
    EXPECT_EQ(part.plane(2)[15 * 64 + 15], a.plane(2)[15 * 64 + 15]);
    EXPECT_EQ(a.plane(2)[5 * 64 + 5], kTransparent);
    for (int p : {1, 3})
        EXPECT_EQ(std::memcmp(a.plane(p).data(), src.plane(p).data(), src.pixel_count() * 4), 0);
    // Brightness-following noise is weaker in the dark columns than in the bright ones.
    double dark = 0, bright = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 8; ++x)
            dark += std::fabs(a.plane(2)[size_t(y * 64 + x)] - src.plane(2)[size_t(y * 64 + x)]);
        for (int x = 56; x < 64; ++x)
            bright += std::fabs(a.plane(2)[size_t(y * 64 + x)] - src.plane(2)[size_t(y * 64 + x)]);
    }
    // The dark columns 0 to 7 hold 0 to 112 and the bright columns 56 to 63 hold 896 to 1008, so
    // with brightness-following the summed deviation of the dark ones stays under half of the
    // bright ones.
    EXPECT_LT(dark * 2, bright);
    np.seed = 2;
    // b matched a before, so a difference at pixel 100 can only come from seed 2.
    ASSERT_TRUE(add_noise(src, b, np, 0b0100, {0, 0, 63, 63}, kv::Run{}).ok());
    EXPECT_NE(a.plane(2)[100], b.plane(2)[100]) << "another seed, other noise";
}

// A result of 0 marks a refused radius: below 0.1, above 50, negative or NaN; 0.1, 1 and 1.3 all
// give the smallest size, 15.
TEST(Psf, SizeFollowsTheRadius) {
    const std::pair<double, int> sizes[] = {{1, 15},    {2.5, 25},  {50, 403}, {0.1, 15},
                                            {0.099, 0}, {50.01, 0}, {-1, 0},   {std::nan(""), 0},
                                            {1.3, 15},  {1.9, 21}};
    for (auto [r, b] : sizes) EXPECT_EQ(psf_image_size(r), b) << r;
}

// At radius 2.5 the star is 25 x 25 with its centre at (12,12); three pixels are checked against
// reference values and every row is checked for left-right mirror symmetry.
TEST(Psf, StarMatchesTheProfileComputedIndependently) {
    Image im;
    ASSERT_TRUE(make_psf_image(im, 2.5, kv::Run{}).ok());
    ASSERT_EQ(im.width, 25);
    ASSERT_EQ(im.plane_count, 1);
    auto at = [&](int x, int y) { return im.plane(1)[size_t(y) * 25 + size_t(x)]; };
    // Sub-sampled Gaussian values from a separate numpy computation.
    EXPECT_NEAR(at(12, 12), 9740.768061515091, 1e-2);
    EXPECT_NEAR(at(15, 12), 2395.676569102065, 1e-2);
    EXPECT_NEAR(at(20, 17), 0.008799989178635476, 1e-5);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) ASSERT_EQ(at(x, y), at(24 - x, y)) << x << "," << y;
    // Radius 1 reaches round(4 r) + 2 = 6 pixels from the centre 7: the border stays 0.
    ASSERT_TRUE(make_psf_image(im, 1, kv::Run{}).ok());
    // Pixel 0 is the corner and pixel 7 is (7,0), seven rows above the centre and so beyond the
    // reach of 6; pixel 15 + 7 is (7,1), exactly 6 away, and must be lit.
    EXPECT_EQ(im.plane(1)[0], 0);
    EXPECT_EQ(im.plane(1)[7], 0);
    EXPECT_GT(im.plane(1)[15 + 7], 0);
    // 60 exceeds the largest valid radius, 50.
    EXPECT_EQ(make_psf_image(im, 60, kv::Run{}).code(), Error::bad_parameter);
}

// The slot command places the star in a new slot named PSFGauss0 and asks the host to show it
// once.
TEST(Psf, SlotCommandMakesANamedSlot) {
    ScriptedHost host;
    Workbench wb(host);
    auto slot = make_psf_slot(wb, 1);
    ASSERT_TRUE(slot.ok());
    EXPECT_EQ(wb.slot(*slot).file_name, "PSFGauss0");
    EXPECT_EQ(wb.slot(*slot).image.width, 15);
    EXPECT_EQ(host.shown_slots, std::vector<int>{*slot});
    // Radius 0.05 is below 0.1 and refused, and the failed call must not occupy the next slot.
    EXPECT_FALSE(make_psf_slot(wb, 0.05).ok());
    EXPECT_FALSE(wb.slot(*slot + 1).used);
    // From the menu the active image stays as it is.
    wb.active_slot = *slot;
    OpValues v;
    v.op = find_operation("psf-gauss");
    v.p[0] = 2.5;
    // Run from the menu, the command writes the next free slot and leaves the active slot's
    // width-15 star as it was.
    auto second = run_pixel_math(wb, *find_operation("psf-gauss"), v);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, *slot + 1);
    EXPECT_EQ(wb.slot(*slot).image.width, 15);
    EXPECT_EQ(wb.slot(*second).image.width, 25);
}

// The menu frame: commands on a copy leave the source, use the selection and the
// slot's working layers, and write their HISTORY card.
TEST(PixelMathCommand, CopyKeepsSourceAndOutsideOfSelection) {
    ScriptedHost host;
    Workbench wb(host);
    Slot& s = wb.slot(1);
    s.image = test::make_image(8, 6, 3, [](int x, int y, int p) { return 100.0 * p + x + y; });
    s.used = true;
    // Gives slot 1 a header, so the copy has a header that can receive the HISTORY card checked
    // below.
    s.header.make_minimal(8, 6, true, 0);
    s.view.working_layers = 2;
    const Image original = s.image;
    wb.active_slot = 1;
    wb.work_region = {2, 1, 5, 3};
    OpValues v;
    v.op = find_operation("limit-above");
    // Plane 2 holds 200 + x + y, which inside the selection is 203 to 208, so the values above 205
    // are clamped.
    v.p[0] = 205;
    auto result = run_pixel_math(wb, *find_operation("limit-above"), v);
    ASSERT_TRUE(result.ok()) << result.status().detail();
    // The result is the slot of the copy; slot 1 must stay identical to `original`.
    ASSERT_EQ(*result, 2);
    EXPECT_IMAGE_IDENTICAL(wb.slot(1).image, original);
    const Image& out = wb.slot(2).image;
    for (int p = 1; p <= 3; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const size_t i = size_t(y * 8 + x);
                const bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 3;
                const float want =
                    inside && p == 2 ? std::min(original.plane(p)[i], 205.f) : original.plane(p)[i];
                ASSERT_EQ(out.plane(p)[i], want) << p << " " << x << "," << y;
            }
    bool history = false;
    // A card counts only if it starts with the caption, hence find(...) == 0.
    for (const std::string& card : wb.slot(2).header.header_lines())
        history |= card.find("HISTORY Wertebereich oben begrenzen") == 0;
    EXPECT_TRUE(history);

    // Add works in place and on every plane.
    auto in_place = run_pixel_math(wb, *find_operation("add-value"), [] {
        OpValues a;
        a.plane_values = {1, 2, 3};
        return a;
    }());
    ASSERT_TRUE(in_place.ok());
    EXPECT_EQ(*in_place, 2);
    // Pixel 10 lies inside the selection {2,1,5,3}, so it receives the plane-3 value 3.
    EXPECT_EQ(wb.slot(2).image.plane(3)[10], original.plane(3)[10] + 3);
}

// A NaN factor makes the command fail; the copy slot must be released and slot 1 must stay active.
TEST(PixelMathCommand, FailedCommandFreesItsCopy) {
    ScriptedHost host;
    Workbench wb(host);
    wb.slot(1).image = test::make_image(4, 4, 1, [](int, int, int) { return 1.0; });
    wb.slot(1).used = true;
    wb.active_slot = 1;
    wb.work_region = {0, 0, 3, 3};
    OpValues v;
    v.plane_values = {std::nan(""), 0, 0};
    EXPECT_FALSE(run_pixel_math(wb, *find_operation("multiply-value"), v).ok());
    EXPECT_FALSE(wb.slot(2).used);
    EXPECT_EQ(wb.active_slot, 1);
}

// An add over the whole image shifts black and white by the addend (110 to 1110); with a selection
// they stay put, and pixel (0,0) outside the selection keeps 100.
TEST(PixelMathCommand, AddMovesTheDisplayPointsOnlyWithoutSelection) {
    for (bool selection : {false, true}) {
        ScriptedHost host;
        Workbench wb(host);
        Slot& s = wb.slot(1);
        s.image = test::make_image(6, 5, 1, [](int x, int y, int) { return 100.0 + 10 * x + y; });
        s.used = true;
        s.view.black = 110;
        s.view.white = 140;
        wb.active_slot = 1;
        wb.work_region = selection ? WorkRegion{1, 1, 3, 3} : WorkRegion{0, 0, 5, 4};
        OpValues v;
        v.plane_values = {1000, 0, 0};
        ASSERT_TRUE(run_pixel_math(wb, *find_operation("add-value"), v).ok());
        EXPECT_EQ(s.view.black, selection ? 110 : 1110) << selection;
        EXPECT_EQ(s.view.white, selection ? 140 : 1140) << selection;
        EXPECT_EQ(s.image.plane(1)[0], selection ? 100 : 1100);
    }
}

TEST(PixelMathCommand, InvertWritesNoHistory) {
    ScriptedHost host;
    Workbench wb(host);
    Slot& s = wb.slot(1);
    // Only pixel (0,0) holds 100; every other pixel holds 500, the ends of the display range.
    s.image = test::make_image(2, 2, 1, [](int x, int y, int) { return x + y ? 500.0 : 100.0; });
    s.used = true;
    s.header.make_minimal(2, 2, false, 0);
    s.view.black = 100;
    s.view.white = 500;
    wb.active_slot = 1;
    wb.work_region = {0, 0, 1, 1};
    const auto cards = s.header.header_lines();
    ASSERT_TRUE(run_pixel_math(wb, *find_operation("invert"), OpValues{}).ok());
    EXPECT_EQ(s.image.plane(1)[0], 500);
    EXPECT_EQ(s.image.plane(1)[3], 100);
    // The header cards must equal those captured before the command.
    EXPECT_EQ(s.header.header_lines(), cards);
}

// Low-pass and brightness-following noise over a region smaller than the image, with a transparent
// diagonal, must give the same bytes for 1, 2 and 3 threads.
TEST(Noise, SameBytesForAnyThreadCount) {
    Image src = test::make_image(83, 61, 3, [](int x, int y, int p) {
        return x == y ? double(kTransparent) : 50.0 * p + x + y;
    });
    NoiseParams np;
    np.rms = 4;
    np.low_pass = true;
    np.follow_brightness = true;
    Image first;
    for (int threads : {1, 2, 3}) {
        kv::Run run;
        run.threads = threads;
        Image dst = src;
        ASSERT_TRUE(add_noise(src, dst, np, kAllPlanes, {1, 2, 80, 59}, run).ok());
        if (threads == 1)
            first = dst;
        else
            EXPECT_IMAGE_IDENTICAL(dst, first) << threads;
    }
}

// A mono image gets one label; a YUV image gets one label per plane for divide, prefixed with Y, U
// and V, but one label for limit-above and none for round.
TEST(PixelMathCommand, PromptLabels) {
    ScriptedHost host;
    Workbench wb(host);
    Image mono = test::make_image(2, 2, 1, [](int, int, int) { return 0.0; });
    Image yuv = test::make_image(2, 2, 3, [](int, int, int) { return 0.0; });
    yuv.colour_model = 1;
    auto labels = [&](const char* op, const Image& im) {
        std::vector<std::string> l;
        for (const PromptText& p : pixel_math_prompts(wb, *find_operation(op), im))
            l.push_back(p.label);
        return l;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(labels("add-value", mono), L{"Wert:"});
    EXPECT_EQ(labels("multiply-value", mono), L{"Faktor (Fließkomma):"});
    EXPECT_EQ(
        labels("divide-value", yuv),
        (L{"Y:\nDivisor (Fließkomma):", "U:\nDivisor (Fließkomma):", "V:\nDivisor (Fließkomma):"}));
    EXPECT_EQ(labels("limit-above", yuv), L{"(größere Werte -> Wert)"});
    EXPECT_EQ(labels("round", yuv), L{});
    auto shift = pixel_math_prompts(wb, *find_operation("shift-toward-zero"), mono);
    ASSERT_EQ(shift.size(), 1u);
    EXPECT_EQ(shift[0].caption, "Pixelwert nach 0 verschieben");
}

}  // namespace
}  // namespace kv
