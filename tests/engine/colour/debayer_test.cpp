// Colour images from sensor mosaics: a synthetic colour scene mosaicked with each pattern
// and rebuilt by every interpolation, the linear kernels against their literal formulas,
// the work mosaic's corrections, the smallest images, ".fcm" files and camera profiles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colour/debayer.h"
#include "colour/debayer_commands.h"
#include "core/language.h"
#include "image/statistics.h"
#include "image_assert.h"

namespace kv {
namespace {

// Row c says which of red, green and blue a site with code c collects. Codes 0, 1 and 2 are the
// single colours; 3 sums green and blue, 4 red and blue, 5 red and green. Codes 6 and above have
// no row, and the refusal tests rely on that.
constexpr int kComp[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};

using Pattern = std::array<std::array<int, 2>, 4>;

// Repeats the two rows so a two-row pattern fills the four-row table. Only rows y % rows are ever
// read.
Pattern two_rows(std::array<int, 2> r0, std::array<int, 2> r1) { return {{r0, r1, r0, r1}}; }

// A smooth colour scene with soft-edged blobs of different hue: what a sky picture with
// nebulae and stars asks of an interpolation.
Image scene(int w, int h) {
    // Each plane has its own gradient. Each blob row gives its centre as fractions of width and
    // height, then sigma, red amplitude and blue amplitude; green gets the mean of the two
    // amplitudes.
    return test::make_image(w, h, 3, [&](int x, int y, int p) {
        const double base[3] = {300 + 2.0 * x, 400 + 1.5 * y, 250.0 + x + y};
        double v = base[p - 1];
        const double blobs[3][5] = {{0.3, 0.4, 6, 900, 0}, {0.7, 0.6, 4, 0, 800},
                                    {0.5, 0.25, 3, 600, 600}};
        for (const auto& b : blobs) {
            const double dx = x - b[0] * w, dy = y - b[1] * h;
            const double g = std::exp(-(dx * dx + dy * dy) / (2 * b[2] * b[2]));
            v += g * (p == 1 ? b[3] : p == 3 ? b[4] : 0.5 * (b[3] + b[4]));
        }
        return v;
    });
}

// Each mosaic pixel sums the colour components its code selects, taking pattern row y % rows and
// column x % 2.
Image mosaic_of(const Image& colour, const Pattern& pattern, int rows) {
    return test::make_image(colour.width, colour.height, 1, [&](int x, int y, int) {
        const int code = pattern[size_t(y % rows)][size_t(x % 2)];
        double v = 0;
        for (int c = 0; c < 3; ++c)
            v += kComp[code][c] * colour.plane(c + 1)[size_t(y) * colour.width + x];
        return v;
    });
}

// PSNR of `out` against `truth` over the pixels at least `margin` from the output's edge;
// (ox, oy) is where output pixel (0, 0) lies in the truth; `half` compares with the
// truth's 2 x 2 cell means.
double psnr(const Image& out, const Image& truth, int margin, int ox, int oy, bool half) {
    // peak is the largest truth value that is compared, and n the number of compared values over
    // all three planes.
    double se = 0, peak = 0;
    int64_t n = 0;
    for (int p = 1; p <= 3; ++p)
        for (int y = margin; y < out.height - margin; ++y)
            for (int x = margin; x < out.width - margin; ++x) {
                double t;
                auto tr = [&](int tx, int ty) {
                    return double(truth.plane(p)[size_t(ty) * truth.width + tx]);
                };
                // In half mode, output pixel (x, y) stands for the 2 x 2 truth cell whose corner
                // is (2x, 2y).
                if (half)
                    t = (tr(2 * x, 2 * y) + tr(2 * x + 1, 2 * y) + tr(2 * x, 2 * y + 1) +
                         tr(2 * x + 1, 2 * y + 1)) / 4;
                else
                    t = tr(x + ox, y + oy);
                const double d = out.plane(p)[size_t(y) * out.width + x] - t;
                se += d * d;
                peak = std::max(peak, t);
                ++n;
            }
    // PSNR = 10 * log10(peak^2 / mean squared error).
    return 10 * std::log10(peak * peak / (se / double(n)));
}

// Filled in from one algorithm and pattern. The other DebayerParams fields keep their defaults.
DebayerParams params_for(int algorithm, const Pattern& pattern, int rows = 2) {
    DebayerParams p;
    p.algorithm = algorithm;
    p.pattern = pattern;
    p.rows = rows;
    return p;
}

// A named mosaic pattern and interpolation pairing, with the lowest PSNR in dB that the rebuilt
// scene must exceed.
struct QualityCase {
    const char* name;
    int algorithm;
    Pattern pattern;
    int rows;
    double floor_db;
};

// Floors sit about 3 dB under what the interpolations reach on this scene, so a fault in
// one phase or channel (a few dB at least) shows.
const QualityCase kQuality[] = {
    {"linear_RGGB", 0, two_rows({0, 1}, {1, 2}), 2, 50},
    {"linear_GRBG", 0, two_rows({1, 0}, {2, 1}), 2, 50},
    {"linear_GBRG", 0, two_rows({1, 2}, {0, 1}), 2, 50},
    {"linear_BGGR", 0, two_rows({2, 1}, {1, 0}), 2, 50},
    {"linear_CMY", 0, two_rows({3, 5}, {4, 1}), 2, 48},
    {"linear_2x4", 0, Pattern{{{0, 1}, {1, 2}, {1, 0}, {2, 1}}}, 4, 50},
    {"vng_RGGB", 1, two_rows({0, 1}, {1, 2}), 2, 45},
    {"vng_GRBG", 1, two_rows({1, 0}, {2, 1}), 2, 45},
    {"vng_GBRG", 1, two_rows({1, 2}, {0, 1}), 2, 45},
    {"vng_BGGR", 1, two_rows({2, 1}, {1, 0}), 2, 45},
    {"half_RGGB", 2, two_rows({0, 1}, {1, 2}), 2, 39},
    {"half_BGGR", 2, two_rows({2, 1}, {1, 0}), 2, 39},
    {"kimmel_RGGB", 3, two_rows({0, 1}, {1, 2}), 2, 50},
    {"kimmel_GRBG", 3, two_rows({1, 0}, {2, 1}), 2, 50},
    {"kimmel_GBRG", 3, two_rows({1, 2}, {0, 1}), 2, 50},
    {"kimmel_BGGR", 3, two_rows({2, 1}, {1, 0}), 2, 50},
    {"astro_RGGB", 4, two_rows({0, 1}, {1, 2}), 2, 58},
    {"astro_GRBG", 4, two_rows({1, 0}, {2, 1}), 2, 58},
    {"astro_GBRG", 4, two_rows({1, 2}, {0, 1}), 2, 58},
    {"astro_BGGR", 4, two_rows({2, 1}, {1, 0}), 2, 58},
};

class Quality : public ::testing::TestWithParam<QualityCase> {};

// Checks each case three ways: the PSNR floor, identical bytes with three threads, and identical
// bytes when writing into an image that already holds data.
TEST_P(Quality, SceneRebuiltAboveFloorAndSameForAnyThreads) {
    const QualityCase& c = GetParam();
    const Image truth = scene(96, 80);
    const Image m = mosaic_of(truth, c.pattern, c.rows);
    const DebayerParams p = params_for(c.algorithm, c.pattern, c.rows);
    auto out = debayer(m, p, kv::Run{});
    ASSERT_TRUE(out.ok()) << out.status().detail();
    const bool half = c.algorithm == 2;
    // Interpolation 0 drops one pixel on each side, so output (0, 0) is truth (1, 1) and 96 x 80
    // becomes 94 x 78. Half size makes 48 x 40 from the 2 x 2 cells.
    const int shift = c.algorithm == 0 ? 1 : 0;
    EXPECT_EQ(out->width, half ? 48 : 96 - 2 * shift);
    EXPECT_EQ(out->height, half ? 40 : 80 - 2 * shift);
    EXPECT_EQ(out->plane_count, 3);
    // A margin of 4 output pixels, or 1 at half size, keeps the edge handling out of the quality
    // figure.
    const double db = psnr(*out, truth, half ? 1 : 4, shift, shift, half);
    RecordProperty("psnr", std::to_string(db));
    EXPECT_GT(db, c.floor_db);
    kv::Run three;
    three.threads = 3;
    auto again = debayer(m, p, three);
    ASSERT_TRUE(again.ok());
    EXPECT_IMAGE_IDENTICAL(*out, *again);
    // Into an image that held something else: its planes are reused, not its content.
    Image reused = scene(96, 80);
    ASSERT_TRUE(debayer_into(m, p, reused, kv::Run{}).ok());
    EXPECT_IMAGE_IDENTICAL(*out, reused);
}

INSTANTIATE_TEST_SUITE_P(Debayer, Quality, ::testing::ValuesIn(kQuality),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks of rows make the mosaic rows they read themselves, and the statistics come from
// the values as they are written: with transparent pixels (two whole rows at a block's
// edge among them), bias and multipliers, one and two threads give the same bytes and
// the statistics a fresh reading of the planes gives, with every interpolation.
TEST(Debayer, SameBytesForOneAndTwoThreadsAndFreshStatistics) {
    // Rows 32 and 33 are wholly transparent and other pixels are scattered transparent, so blocks
    // of rows meet missing rows at their edges.
    const Image m = test::make_image(70, 100, 1, [](int x, int y, int) {
        if (y == 32 || y == 33 || (x * 7 + y * 13) % 29 == 0) return double(kTransparent);
        return 1000 + 37.0 * ((x * 11 + y * 5) % 17) + 3.0 * x;
    });
    // All five interpolations run on the pattern with codes 1, 2 over 0, 1, with bias and all
    // three multipliers set, so the work mosaic's corrections are part of every run.
    for (int a : {0, 1, 2, 3, 4}) {
        DebayerParams p = params_for(a, two_rows({1, 2}, {0, 1}));
        p.bias = 50;
        p.rmul = 1.3;
        p.bmul = 0.8;
        p.g1mul = 1.02;
        kv::Run two;
        two.threads = 2;
        auto one = debayer(m, p, kv::Run{});
        auto both = debayer(m, p, two);
        ASSERT_TRUE(one.ok() && both.ok()) << a;
        EXPECT_IMAGE_IDENTICAL(*one, *both) << "algorithm " << a;
        // recompute_statistics reads the planes again. The minima and maxima recorded during
        // debayering must equal those exactly.
        Image fresh = *one;
        recompute_statistics(fresh, kv::Run{});
        EXPECT_EQ(one->plane_min, fresh.plane_min) << a;
        EXPECT_EQ(one->plane_max, fresh.plane_max) << a;
        EXPECT_EQ(one->min_value, fresh.min_value) << a;
        EXPECT_EQ(one->max_value, fresh.max_value) << a;
    }
}

TEST(Debayer, FlatGreyStaysGreyWithEveryInterpolation) {
    // A flat mosaic must give 700 in every plane: any kernel whose weights do not sum to 1 would
    // show here.
    const Image m = test::make_image(24, 20, 1, [](int, int, int) { return 700; });
    for (int a : {0, 1, 2, 3, 4}) {
        auto out = debayer(m, params_for(a, two_rows({0, 1}, {1, 2})), kv::Run{});
        ASSERT_TRUE(out.ok()) << a;
        for (int p = 1; p <= 3; ++p)
            for (size_t i = 0; i < out->pixel_count(); ++i)
                ASSERT_NEAR(out->plane(p)[i], 700, 0.01) << "algorithm " << a << " plane " << p;
    }
}

// The kernels synthesised for RGGB are the plain bilinear ones, written out here.
TEST(Debayer, LinearKernelsForRggbAreTheLiteralFormulas) {
    // The values vary by position but stay below 97, so the 1e-3 tolerance is tight compared with
    // them.
    const int w = 10, h = 8;
    const Image m = test::make_image(w, h, 1, [](int x, int y, int) {
        return double((x * 37 + y * 101 + x * y * 13) % 97);
    });
    auto out = debayer(m, params_for(0, two_rows({0, 1}, {1, 2})), kv::Run{});
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->width, w - 2);
    ASSERT_EQ(out->height, h - 2);
    auto M = [&](int x, int y) { return double(m.plane(1)[size_t(y) * w + x]); };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // With the RGGB codes, red sits at even x and even y, and blue at odd x and odd y.
            const bool red = x % 2 == 0 && y % 2 == 0, blue = x % 2 == 1 && y % 2 == 1;
            const double ns = M(x, y - 1) + M(x, y + 1), we = M(x - 1, y) + M(x + 1, y);
            const double diag = M(x - 1, y - 1) + M(x + 1, y - 1) + M(x - 1, y + 1) + M(x + 1, y + 1);
            double r, g, b;
            if (red || blue) {
                // Green at a red or blue site weights the vertical pair by 1/3 and the horizontal
                // pair by 1/6. For a flat input that is 2/3 + 1/3 = 1.
                g = ns / 3 + we / 6;
                const double own = M(x, y), other = diag / 4;
                r = red ? own : other;
                b = red ? other : own;
            } else {
                // Green at a green site is its own third plus a sixth of each diagonal neighbour:
                // 1/3 + 4/6 = 1.
                g = M(x, y) / 3 + diag / 6;
                // Red lies in the same row on even rows, in the same column on odd rows.
                r = y % 2 == 0 ? we / 2 : ns / 2;
                b = y % 2 == 0 ? ns / 2 : we / 2;
            }
            // The output has lost the one-pixel border, so mosaic (x, y) lands at output (x - 1, y
            // - 1).
            const size_t i = size_t(y - 1) * (w - 2) + (x - 1);
            EXPECT_NEAR(out->plane(1)[i], r, 1e-3) << x << "," << y;
            EXPECT_NEAR(out->plane(2)[i], g, 1e-3) << x << "," << y;
            EXPECT_NEAR(out->plane(3)[i], b, 1e-3) << x << "," << y;
        }
}

TEST(Debayer, HalfSizeRedIsTheEvenEvenSamplesOfTheReverseMosaic) {
    const Image colour = scene(40, 30);
    // rgb_to_bayer builds the mosaic from the colour scene. Half size must then take red unchanged
    // from each cell's even-even sample.
    auto m = rgb_to_bayer(colour, kv::Run{});
    ASSERT_TRUE(m.ok());
    auto out = debayer(*m, params_for(2, two_rows({0, 1}, {1, 2})), kv::Run{});
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->width, 20);
    ASSERT_EQ(out->height, 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(out->plane(1)[size_t(y) * 20 + x], colour.plane(1)[size_t(2 * y) * 40 + 2 * x]);
}

// Interpolations that look up to seven pixels away must stay inside the smallest images;
// the sanitizer build checks every read.
TEST(Debayer, SmallestImagesWithEveryInterpolation) {
    // Sizes 5 to 9 give both even and odd edges. Pixel filtering and highlight handling are
    // switched on where each interpolation takes them.
    for (int a : {0, 1, 2, 3, 4})
        for (int size : {5, 6, 7, 8, 9}) {
            const Image m = test::make_image(size, size, 1, [](int x, int y, int) {
                return 100 + 10 * ((x * 7 + y * 3) % 5);
            });
            DebayerParams p = params_for(a, two_rows({0, 1}, {1, 2}));
            p.pix_filter = a != 0 && a != 2;
            p.highlights = a != 0;
            auto out = debayer(m, p, kv::Run{});
            // A 5 x 5 mosaic is refused by every interpolation. From 6 up, the outputs must be
            // finite.
            if (size == 5) {
                EXPECT_FALSE(out.ok()) << a;
                continue;
            }
            ASSERT_TRUE(out.ok()) << a << " " << size;
            for (int q = 1; q <= 3; ++q)
                for (size_t i = 0; i < out->pixel_count(); ++i)
                    ASSERT_TRUE(std::isfinite(out->plane(q)[i])) << a << " " << size;
        }
}

// Pixel 7 of the 6-wide half-size output is cell (1, 1), mosaic pixels (2, 2) to (3, 3). Red is
// (300 - 100) * 2 = 400 and blue (500 - 100) * 3 = 1200. Green is the mean of 300 * 1.5 = 450 from
// the red row's green and 300 from the blue row's, which is 375.
TEST(Debayer, BiasComesBeforeMultipliersAndEmptyColoursBecomeZero) {
    // Half size shows the work mosaic's samples directly.
    Image m = test::make_image(12, 12, 1, [](int x, int y, int) {
        return x % 2 == 0 && y % 2 == 0 ? 300 : x % 2 == 1 && y % 2 == 1 ? 500 : 400;
    });
    DebayerParams p = params_for(2, two_rows({0, 1}, {1, 2}));
    p.bias = 100;
    p.rmul = 2;
    p.bmul = 3;
    p.g1mul = 1.5;
    auto out = debayer(m, p, kv::Run{});
    ASSERT_TRUE(out.ok());
    EXPECT_FLOAT_EQ(out->plane(1)[7], (300 - 100) * 2);
    EXPECT_FLOAT_EQ(out->plane(3)[7], (500 - 100) * 3);
    EXPECT_FLOAT_EQ(out->plane(2)[7], ((400 - 100) * 1.5 + (400 - 100)) / 2);

    // One transparent red pixel takes the median of its red neighbours; when every red
    // is transparent, red holds no signal and becomes 0, not minus the bias.
    m.plane(1)[2 * 12 + 2] = kTransparent;
    out = debayer(m, p, kv::Run{});
    ASSERT_TRUE(out.ok());
    EXPECT_FLOAT_EQ(out->plane(1)[1 * 6 + 1], (300 - 100) * 2);
    // With every red site transparent, the red plane must be 0 everywhere, not (0 - 100) * 2.
    for (int y = 0; y < 12; y += 2)
        for (int x = 0; x < 12; x += 2) m.plane(1)[size_t(y) * 12 + x] = kTransparent;
    out = debayer(m, p, kv::Run{});
    ASSERT_TRUE(out.ok());
    for (size_t i = 0; i < out->pixel_count(); ++i) ASSERT_EQ(out->plane(1)[i], 0);
}

TEST(Debayer, PixFilterRemovesAGreenImbalance) {
    // Greens of even rows read 3 % high, as a sensor whose two green sites differ.
    const Image m = test::make_image(32, 32, 1, [](int x, int y, int) {
        const bool green = (x + y) % 2 == 1;
        return green && y % 2 == 0 ? 1030 : 1000;
    });
    // The range of the green plane over the central 20 x 20 pixels, with interpolation 4, which
    // keeps the full size so the index y * 32 + x is valid.
    auto spread = [&](bool filter) {
        DebayerParams p = params_for(4, two_rows({0, 1}, {1, 2}));
        p.pix_filter = filter;
        auto out = debayer(m, p, kv::Run{});
        EXPECT_TRUE(out.ok());
        float lo = 1e9f, hi = -1e9f;
        for (int y = 6; y < 26; ++y)
            for (int x = 6; x < 26; ++x) {
                const float v = out->plane(2)[size_t(y) * 32 + x];
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
        return hi - lo;
    };
    EXPECT_GT(spread(false), 10);
    EXPECT_LT(spread(true), 1);
}

// The green core peaks at 200 + 5000 = 5200, above the clip of 3000. Red peaks at 2700 and blue at
// 2200 and stay below it, so only green sites are clipped.
TEST(Debayer, HighlightRecoveryRebuildsAClippedStarCore) {
    // A reddish star whose green core is clipped: red and blue beside it still carry
    // the shape.
    const int w = 48, h = 48;
    const double clip = 3000;
    Image truth = test::make_image(w, h, 3, [&](int x, int y, int p) {
        const double r2 = (x - 24.3) * (x - 24.3) + (y - 23.6) * (y - 23.6);
        const double star = 5000 * std::exp(-r2 / (2 * 2.5 * 2.5));
        return 200 + star * (p == 1 ? 0.5 : p == 2 ? 1.0 : 0.4);
    });
    Image m = mosaic_of(truth, two_rows({0, 1}, {1, 2}), 2);
    Image clipped = m;
    int n_clipped = 0;
    for (size_t i = 0; i < clipped.pixel_count(); ++i)
        if (clipped.plane(1)[i] > clip) clipped.plane(1)[i] = float(clip), ++n_clipped;
    ASSERT_GT(n_clipped, 8);
    Image rebuilt = clipped;
    auto r = recover_highlights(rebuilt, 1, kv::Run{});
    ASSERT_TRUE(r.ok());
    EXPECT_GT(*r, 0);
    double before = 0, after = 0;
    for (size_t i = 0; i < m.pixel_count(); ++i) {
        before += std::fabs(clipped.plane(1)[i] - m.plane(1)[i]);
        after += std::fabs(rebuilt.plane(1)[i] - m.plane(1)[i]);
        // The clipping level is found a little under the top of the histogram.
        if (clipped.plane(1)[i] < 0.99 * clip) {
            ASSERT_EQ(rebuilt.plane(1)[i], clipped.plane(1)[i]);
        }
    }
    // The rebuilt plane must be at least twice as close to the unclipped mosaic, and it must reach
    // above the clip level.
    EXPECT_LT(after, 0.5 * before);
    float peak = 0;
    for (size_t i = 0; i < m.pixel_count(); ++i) peak = std::max(peak, rebuilt.plane(1)[i]);
    EXPECT_GT(peak, clip);
}

// A camera RAW mosaic in a slot: the green phase from the pattern word or measured, and
// the repair that runs after the load only with "Raw Highlights erhalten".
TEST(Debayer, CameraRawHighlightRepairInASlot) {
    Image flat = test::make_image(16, 16, 1, [](int x, int y, int) {
        return (x + y) % 2 ? 1000.0 : 100.0 + 37 * ((x * 7 + y * 3) % 11);  // green where odd
    });
    struct Case {
        uint32_t word;
        int phase;
    };
    // Each word sets the green phase. A word of 0, and the last word, leave phase 1 here, which is
    // where this flat mosaic holds its constant green.
    for (Case c : {Case{0x94949494u, 1}, Case{0x16161616u, 1}, Case{0x61616161u, 0},
                   Case{0x49494949u, 0}, Case{0, 1}, Case{0x12345678u, 1}}) {
        flat.cfa_pattern = c.word;
        EXPECT_EQ(raw_green_phase(flat), c.phase) << std::hex << c.word;
    }

    ScriptedHost host;
    Workbench wb(host);
    const int w = 48, h = 48;
    const double clip = 3000;
    Image truth = test::make_image(w, h, 3, [&](int x, int y, int p) {
        const double r2 = (x - 24.3) * (x - 24.3) + (y - 23.6) * (y - 23.6);
        return 200 + 5000 * std::exp(-r2 / (2 * 2.5 * 2.5)) * (p == 1 ? 0.5 : p == 2 ? 1.0 : 0.4);
    });
    Slot& s = wb.slot(1);
    s.image = mosaic_of(truth, two_rows({0, 1}, {1, 2}), 2);
    // The whole mosaic is clipped at 3000 in place, as a camera RAW file would be.
    for (float& v : s.image.plane(1)) v = std::min(v, float(clip));
    s.image.cfa_pattern = 0x94949494u;
    s.used = true;
    const Image before = s.image;
    // The repair does nothing unless raw_highlights is set and the image carries a nonzero camera
    // pattern word. Only then does it report a change and alter the image.
    EXPECT_EQ(*repair_raw_highlights(wb, 1), 0) << "the setting is off";
    wb.settings.raw_highlights = true;
    s.image.cfa_pattern = 0;
    EXPECT_EQ(*repair_raw_highlights(wb, 1), 0) << "no camera mosaic";
    s.image.cfa_pattern = 0x94949494u;
    EXPECT_GT(*repair_raw_highlights(wb, 1), 0);
    EXPECT_FALSE(test::images_identical(s.image, before));
}

TEST(Debayer, SettingsThatWouldBreakTheComputationAreRefused) {
    DebayerSettings s;
    s.red_ratio = "0";
    // Ratios accept a decimal comma and surrounding spaces. Negative values and the value 0 are
    // refused, since a ratio of 0 divides by zero.
    EXPECT_FALSE(debayer_params(s).ok()) << "a ratio of 0 divides by zero";
    s.red_ratio = "-1,5";
    EXPECT_FALSE(debayer_params(s).ok());
    s.red_ratio = " 1,002 ";
    auto p = debayer_params(s);
    ASSERT_TRUE(p.ok());
    EXPECT_DOUBLE_EQ(p->red_ratio, 1.002);
    s.rmul = "zwei";
    EXPECT_FALSE(debayer_params(s).ok());
    s.rmul = "1";
    s.algorithm = 1;
    s.pattern[0] = {3, 5};
    // Interpolation 1 refuses a pattern with mixed-colour codes, which interpolation 0 accepts.
    // Code 6, outside kComp, is refused by both.
    EXPECT_FALSE(debayer_params(s).ok()) << "interpolation 1 needs a Bayer pattern";
    s.algorithm = 0;
    EXPECT_TRUE(debayer_params(s).ok());
    s.pattern[0] = {6, 1};
    EXPECT_FALSE(debayer_params(s).ok());
    // Callers that fill the numbers themselves are held to the same codes.
    Image m = test::make_image(8, 8, 1, [](int, int, int) { return 1; });
    // Code 7 passed straight in through DebayerParams is refused both by debayer and by
    // apply_debayer_factors.
    DebayerParams bad = params_for(0, two_rows({0, 7}, {1, 2}));
    EXPECT_FALSE(debayer(m, bad, kv::Run{}).ok());
    EXPECT_FALSE(apply_debayer_factors(m, bad, kv::Run{}).ok());
}

TEST(Debayer, ChromaticAberrationScalesRedAboutTheCentre) {
    const Image truth = scene(64, 64);
    const Image m = mosaic_of(truth, two_rows({0, 1}, {1, 2}), 2);
    for (int a : {0, 1, 4}) {
        DebayerParams p = params_for(a, two_rows({0, 1}, {1, 2}));
        // A ratio of 1.02 scales red about the image centre, while green stays in place.
        p.red_ratio = 1.02;
        auto out = debayer(m, p, kv::Run{});
        ASSERT_TRUE(out.ok());
        auto plain = debayer(m, params_for(a, two_rows({0, 1}, {1, 2})), kv::Run{});
        // Green keeps its place, red moves; the centre region stays defined.
        const int cw = out->width / 2, ch = out->height / 2;
        const size_t c = size_t(ch) * out->width + cw;
        // Green at the centre must match the unscaled run within 1e-3, or within 30 for
        // interpolation 1.
        EXPECT_NEAR(out->plane(2)[c], plain->plane(2)[c], a == 1 ? 30 : 1e-3) << a;
        for (int y = ch - 10; y < ch + 10; ++y)
            for (int x = cw - 10; x < cw + 10; ++x)
                ASSERT_TRUE(is_defined(out->plane(1)[size_t(y) * out->width + x]));
    }
}

TEST(Debayer, NetworkInterpolationMakesNothing) {
    const Image m = test::make_image(16, 16, 1, [](int, int, int) { return 1; });
    // Interpolation 5 produces no image and reports unsupported.
    auto out = debayer(m, params_for(5, two_rows({0, 1}, {1, 2})), kv::Run{});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.status().code(), Error::unsupported);
}

TEST(Debayer, FactorsAppliedInPlaceByColourContent) {
    // All 110, so bias 10 leaves 100 before the multipliers. Index 5, at (1, 1), is transparent
    // and must stay so.
    Image m = test::make_image(4, 4, 1, [](int, int, int) { return 110; });
    m.plane(1)[5] = kTransparent;
    DebayerParams p = params_for(0, two_rows({4, 1}, {1, 3}));  // magenta, green / green, cyan
    p.bias = 10;
    p.rmul = 2;
    p.bmul = 3;
    p.g1mul = 5;
    ASSERT_TRUE(apply_debayer_factors(m, p, kv::Run{}).ok());
    EXPECT_FLOAT_EQ(m.plane(1)[0], 200);  // magenta holds red
    // Green on the even row takes g1mul: 100 * 5 = 500. Green on the odd row at index 4 stays 100.
    EXPECT_FLOAT_EQ(m.plane(1)[1], 500);  // green, even row
    EXPECT_FLOAT_EQ(m.plane(1)[4], 100);  // green, odd row
    EXPECT_EQ(m.plane(1)[5], kTransparent);
    EXPECT_FLOAT_EQ(m.plane(1)[7], 300);  // cyan holds blue
}

// --- ".fcm" files -------------------------------------------------------------------

TEST(DebayerFile, RoundTripAndOptionalTail) {
    // A four-row mixed-colour pattern, decimal-comma text, a non-ASCII network path and both
    // boolean values.
    DebayerSettings s;
    s.pattern = {{{3, 5}, {4, 1}, {1, 4}, {5, 3}}};
    s.four_rows = true;
    s.algorithm = 0;
    s.pix_filter = true;
    s.rmul = "1,25";
    s.bias = "128";
    s.red_ratio = "1.002";
    s.network_path = "/home/nn/Zweiundvierzig ä.nnb";
    s.highlights = true;
    s.camera_profile = false;
    const std::string text = debayer_settings_text(s);
    // Booleans are written as "Ja" and "Nein", and lines end with CR LF.
    EXPECT_NE(text.find("Ja\r\n"), std::string::npos);
    DebayerSettings back;
    ASSERT_TRUE(parse_debayer_settings(text, back).ok());
    // Parsing and writing again must give the same text byte for byte.
    EXPECT_EQ(debayer_settings_text(back), text);
    EXPECT_EQ(back.network_path, s.network_path);

    const auto path = std::filesystem::temp_directory_path() / "kv_debayer_test.txt";
    std::string written;
    // Given a ".txt" path, the settings are saved under the ".fcm" extension, and the real path
    // comes back in written.
    ASSERT_TRUE(save_debayer_settings(path.string(), s, &written).ok());
    EXPECT_EQ(std::filesystem::path(written).extension(), ".fcm");
    DebayerSettings loaded;
    ASSERT_TRUE(load_debayer_settings(written, loaded).ok());
    EXPECT_EQ(debayer_settings_text(loaded), text);
    std::filesystem::remove(written);
    EXPECT_FALSE(load_debayer_settings(written, loaded).ok()) << "missing file";

    // Ending right after the algorithm: the rest takes its defaults, the network path
    // stays.
    DebayerSettings cut = back;
    // A file of six lines ending after the algorithm: the later fields reset to their defaults,
    // and the network path keeps its old value.
    ASSERT_TRUE(parse_debayer_settings("0\r\n1\r\n1\r\n2\r\nNein\r\n3\r\n", cut).ok());
    EXPECT_EQ(cut.algorithm, 3);
    EXPECT_EQ(cut.rmul, "1.00");
    EXPECT_EQ(cut.red_ratio, "1.000");
    EXPECT_EQ(cut.bias, "0");
    EXPECT_FALSE(cut.highlights);
    EXPECT_FALSE(cut.camera_profile);
    EXPECT_EQ(cut.network_path, s.network_path);
    // Bare LF line ends are accepted too. Algorithm 9 is clamped to 5 rather than refused.
    ASSERT_TRUE(parse_debayer_settings("0\n1\n1\n2\nNein\n9\n", cut).ok());
    EXPECT_EQ(cut.algorithm, 5) << "clamped";
}

TEST(DebayerFile, BadFilesAreRefusedWholeNamingTheLine) {
    struct Bad {
        const char* text;
        const char* line;
    };
    // Each file is paired with the line number its error must name. The cases are a pattern cut
    // short, codes outside 0 to 5, extra rows, a negative algorithm, a bad number and a ratio of
    // 0.
    const Bad bad[] = {
        {"0\r\n1\r\n", "line 3"},                               // pattern cut short
        {"0\r\n1\r\n7\r\n2\r\nNein\r\n", "line 3"},             // code beyond the table
        {"0\r\n1\r\n-1\r\n2\r\nNein\r\n", "line 3"},
        {"0\r\n1\r\n1\r\n2\r\nJa\r\n1\r\n9\r\n", "line 7"},     // extra rows
        {"0\r\n1\r\n1\r\n2\r\nNein\r\n-2\r\n", "line 6"},       // negative algorithm
        {"0\r\n1\r\n1\r\n2\r\nNein\r\n1\r\nJa\r\n1.5\r\n1,x\r\n", "line 9"},
        {"0\r\n1\r\n1\r\n2\r\nNein\r\n1\r\nJa\r\n1\r\n1\r\n0\r\n0\r\n", "line 11"},  // ratio
    };
    for (const Bad& b : bad) {
        DebayerSettings s;
        s.rmul = "untouched";
        s.algorithm = 4;
        const Status st = parse_debayer_settings(b.text, s);
        EXPECT_FALSE(st.ok()) << b.text;
        EXPECT_NE(st.detail().find(b.line), std::string::npos) << st.detail();
        // A refused file changes nothing: fields set before the parse keep their values.
        EXPECT_EQ(s.rmul, "untouched");
        EXPECT_EQ(s.algorithm, 4);
    }
}

// --- camera profiles ------------------------------------------------------------------

TEST(CameraProfile, InstrumentPrefixIgnoringCase) {
    // Matching ignores case and treats the profile name as a prefix of the instrument text, so
    // text after the name is allowed. Text shorter than the name, the empty text and an unknown
    // instrument find no profile.
    const CameraProfile* p = find_camera_profile("CANON EOS 60D (serial 1234)");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "Canon EOS 60D");
    EXPECT_EQ(find_camera_profile("Canon EOS 6"), nullptr) << "shorter than any name";
    EXPECT_EQ(find_camera_profile(""), nullptr);
    EXPECT_EQ(find_camera_profile("ZWO ASI294MC"), nullptr);
}

TEST(CameraProfile, InverseAndUnusableMatrices) {
    // camera_to_xyz also fills pre, one scale factor per row of the profile matrix.
    const CameraProfile& p = camera_profiles().front();
    std::array<double, 3> pre{};
    auto m = camera_to_xyz(p, &pre);
    ASSERT_TRUE(m.ok());
    // m times the row-normalised matrix is the identity.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += (*m)[size_t(i * 3 + k)] * p.xyz_to_camera[size_t(k * 3 + j)] / 10000.0 * pre[size_t(k)];
            EXPECT_NEAR(v, i == j ? 1 : 0, 1e-9);
        }
    // The first row sums to zero, so it cannot be normalised. In the singular matrix, row 2 is
    // twice row 1.
    CameraProfile zero_row{"x", 0, -1, {1000, -1000, 0, 0, 10000, 0, 0, 0, 10000}};
    EXPECT_FALSE(camera_to_xyz(zero_row).ok());
    CameraProfile singular{"x", 0, -1, {1000, 2000, 3000, 2000, 4000, 6000, 0, 0, 10000}};
    EXPECT_FALSE(camera_to_xyz(singular).ok());
}

// --- the commands on slots ------------------------------------------------------------

struct DebayerSlots : ::testing::Test {
    ScriptedHost host;
    Workbench wb{host};
    // Fills a slot with an image and file name, builds a minimal header marked colour when there
    // are three planes, and makes the slot active.
    void put(int slot, Image image, const std::string& name) {
        Slot& s = wb.slot(slot);
        s.image = std::move(image);
        s.used = true;
        s.file_name = name;
        s.header.make_minimal(s.image.width, s.image.height, s.image.plane_count == 3, 0);
        wb.active_slot = slot;
    }
    bool has_card(int slot, const std::string& text) {
        for (const std::string& c : wb.slot(slot).header.header_lines())
            if (c.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(DebayerSlots, GenerationNamesAndRecordsTheResult) {
    put(1, mosaic_of(scene(32, 24), two_rows({0, 1}, {1, 2}), 2), "/data/night/m42.fit");
    wb.debayer.algorithm = 4;
    auto r = generate_colour_image(wb, 1);
    ASSERT_TRUE(r.ok()) << r.status().detail();
    const Slot& out = wb.slot(*r);
    // The result sits in the same folder as the source, under the name prefixed with "RGB_".
    EXPECT_EQ(out.file_name, "/data/night/RGB_m42.fit");
    EXPECT_EQ(out.image.plane_count, 3);
    EXPECT_TRUE(out.image.is_colour);
    EXPECT_TRUE(has_card(*r, "Farb-CCD zu RGB Bild Bayer, astro"));

    // A refused generation must not take a slot, and the host must receive a message.
    const int used_before = wb.slots().count_used();
    wb.debayer.algorithm = 5;
    EXPECT_FALSE(generate_colour_image(wb, 1).ok());
    EXPECT_EQ(wb.slots().count_used(), used_before);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_NE(host.messages.back().find("Neuronales Netzwerk"), std::string::npos);

    wb.debayer.algorithm = 1;
    // A 5 x 5 mosaic is too small. The used count rises by one only because put filled slot 5.
    put(5, test::make_image(5, 5, 1, [](int, int, int) { return 1; }), "small.fit");
    EXPECT_FALSE(generate_colour_image(wb, 5).ok());
    EXPECT_EQ(wb.slots().count_used(), used_before + 1);
}

TEST_F(DebayerSlots, CameraPresetFromInstrumentAndPortraitPattern) {
    Image m = test::make_image(6, 8, 1, [](int, int, int) { return 1; });
    m.channel_multipliers = {2.0f, 1.0f, 1.5f, 1.0f};
    m.cfa_pattern = 0x49494949u;  // GBRG
    put(1, std::move(m), "raw.fit");
    // Without an INSTRUME card no profile is found, and the settings stay as they were.
    EXPECT_FALSE(preset_debayer_from_camera(wb, 1));
    wb.slot(1).header.set_text("INSTRUME", "nikon d800");
    ASSERT_TRUE(preset_debayer_from_camera(wb, 1));
    // The multipliers come from the image's channel_multipliers, written with four decimals.
    EXPECT_EQ(wb.debayer.rmul, "2.0000");
    EXPECT_EQ(wb.debayer.bmul, "1.5000");
    // GBRG in a portrait image is remapped to RGGB.
    EXPECT_EQ(bayer_index(wb.debayer.pattern), 0);
}

TEST_F(DebayerSlots, TextSettingsOfScripts) {
    DebayerSettings& s = wb.debayer;
    // A pattern can be a name or eight codes. Eight codes fill four rows and set four_rows.
    ASSERT_TRUE(set_debayer_setting(s, "pattern", "gbrg").ok());
    EXPECT_EQ(bayer_index(s.pattern), 2);
    ASSERT_TRUE(set_debayer_setting(s, "pattern", "3,5,4,1,1,4,5,3").ok());
    EXPECT_TRUE(s.four_rows);
    EXPECT_EQ(s.pattern[3][0], 5);
    // Three codes, or a code of 6, are refused. So are a ratio of 0, a negative algorithm and an
    // unknown key.
    EXPECT_FALSE(set_debayer_setting(s, "pattern", "0,1,1").ok());
    EXPECT_FALSE(set_debayer_setting(s, "pattern", "0,1,1,6").ok());
    ASSERT_TRUE(set_debayer_setting(s, "pixfilter", "yes").ok());
    EXPECT_TRUE(s.pix_filter);
    EXPECT_FALSE(set_debayer_setting(s, "blue_ratio", "0").ok());
    EXPECT_FALSE(set_debayer_setting(s, "algorithm", "-1").ok());
    EXPECT_FALSE(set_debayer_setting(s, "colour", "1").ok());
}

// Every text of the dialog and its messages has its English entry.
TEST(DebayerText, EveryKeyInTheEnglishFile) {
    Language lang;
    ASSERT_TRUE(lang.load_from_folder(std::string(KV_SOURCE_DIR) + "/data/lang").ok());
    // Each key from kDtCaption to kDtBadFile must translate to something other than the "?"
    // fallback.
    for (uint32_t key = kDtCaption; key <= kDtBadFile; ++key)
        EXPECT_NE(lang.tr(debayer_text(key), "?"), "?") << "key " << key;
    EXPECT_EQ(lang.tr(debayer_text(kDtNotMono), ""), "The image must be monochrome");
}

}  // namespace
}  // namespace kv
