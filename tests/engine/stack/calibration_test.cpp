// Calibration: dark subtraction with the fitted dark scale and hot-pixel repair, flat
// division plain and fitted, bias frames, mosaic flat balance, on synthetic frames whose
// truth is known.

#include "stack/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "ops/frame.h"
#include "ops/registry.h"
#include "stack_fixture.h"
#include "workbench/workbench.h"

namespace kv {
namespace {

// Short name for the transparent value, used in fills and expectations.
constexpr float T = kTransparent;

using test::filled;
using test::threads;

// Planes are numbered from 1; rows are stored one after another, width floats each.
float at(const Image& im, int x, int y, int p = 1) {
    return im.plane(p)[size_t(y) * size_t(im.width) + size_t(x)];
}
float& at(Image& im, int x, int y, int p = 1) {
    return im.plane(p)[size_t(y) * size_t(im.width) + size_t(x)];
}

// Every pixel is a finite number or transparent.
bool clean(const Image& im) {
    // Returns false at the first Inf or NaN in any plane.
    for (int p = 1; p <= im.plane_count; ++p)
        for (float v : im.plane(p))
            if (!std::isfinite(v)) return false;
    return true;
}

// Fixed random fields, the same for every run.
struct Field {
    std::vector<float> v;
    int w;
    // Normal draws with a fixed seed, row by row, so a field is the same on every run.
    Field(int width, int height, unsigned seed, double mean, double sd) : w(width) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> n(mean, sd);
        v.resize(size_t(width) * size_t(height));
        for (float& f : v) f = float(n(gen));
    }
    float operator()(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

// ---- mosaic phase ----------------------------------------------------------------

// An RGGB mosaic: green (x + y odd) at 1000, red 300, blue 200, with a gentle slope.
float rggb(int x, int y) {
    // (0, 0) is red at 300, (1, 0) green at 1000.5, and (1, 1) blue at 201.
    const bool green = (x + y) % 2 == 1;
    const float base = green ? 1000.0f : y % 2 == 0 ? 300.0f : 200.0f;
    return base + 0.5f * float(x + y);
}

TEST(MosaicPhase, FindsTheGreenCheckerboardAndRefusesWhatIsNone) {
    // Green on odd x + y gives phase 1; shifting by one column moves green to even and gives 0; a
    // flat plane or three planes give -1.
    EXPECT_EQ(mosaic_phase(filled(16, 12, 1, [](int x, int y, int) { return rggb(x, y); })), 1);
    EXPECT_EQ(mosaic_phase(filled(16, 12, 1, [](int x, int y, int) { return rggb(x + 1, y); })), 0);
    EXPECT_EQ(mosaic_phase(filled(16, 12, 1, [](int, int, int) { return 500.0f; })), -1);
    EXPECT_EQ(mosaic_phase(filled(16, 12, 3, [](int x, int y, int) { return rggb(x, y); })), -1);
    // No diagonal pair: one pixel, or every pixel transparent.
    EXPECT_EQ(mosaic_phase(filled(1, 1, 1, [](int, int, int) { return 5.0f; })), -1);
    EXPECT_EQ(mosaic_phase(filled(8, 8, 1, [](int, int, int) { return T; })), -1);

    // The plane is uniform, so green_phase can only go by the image's cfa_pattern.
    Image flat = filled(8, 8, 1, [](int, int, int) { return 500.0f; });
    EXPECT_EQ(green_phase(flat), 0);
    flat.cfa_pattern = 0x94949494u;  // BGGR
    EXPECT_EQ(green_phase(flat), 1);
    flat.cfa_pattern = 0x61616161u;  // GBRG
    EXPECT_EQ(green_phase(flat), 0);
}

// ---- dark subtraction ----------------------------------------------------------------

TEST(SubtractDark, PlainSubtractsOverTheOverlapOnly) {
    // The light is larger than the dark, 12 x 10 against 8 x 6, so part of it has no dark pixel.
    Image light =
        filled(12, 10, 3, [](int x, int y, int p) { return float(1000 + x + 10 * y + p); });
    at(light, 1, 1, 2) = T;
    Image dark = filled(8, 6, 1, [](int x, int y, int) { return float(100 + x * y); });
    at(dark, 2, 2) = T;
    const Image before = light;
    // The dark has one plane, and each of the light's three planes loses that same plane.
    auto r = subtract_dark(light, dark, {}, threads(2));
    ASSERT_TRUE(r.ok());
    for (int p = 1; p <= 3; ++p)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                const float v = at(before, x, y, p);
                SCOPED_TRACE(testing::Message() << x << "," << y << " plane " << p);
                // Outside the dark's 8 x 6 the light is unchanged; a transparent pixel in either
                // image gives transparent, and the dark's hole at (2, 2) blanks all three planes.
                if (x >= 8 || y >= 6)
                    EXPECT_EQ(at(light, x, y, p), v);  // beyond the dark: unchanged
                else if (!is_defined(v) || (x == 2 && y == 2))
                    EXPECT_EQ(at(light, x, y, p), T);
                else
                    EXPECT_EQ(at(light, x, y, p), v - at(dark, x, y));
            }
}

// A master dark: bias 100, a fixed pattern of dark current and little noise left after
// averaging; its "MDarkRMS" noise figure is stored with it.
struct DarkScene {
    static constexpr int W = 256, H = 256;
    // A pattern of mean 50 and spread 20, residual dark noise of 1, and read noise of 5 in the
    // lights.
    Field pattern{W, H, 7, 50, 20}, dark_noise{W, H, 8, 0, 1}, read{W, H, 9, 0, 5};
    Image dark(bool with_rms) const {
        Image d = filled(W, H, 1,
                         [&](int x, int y, int) { return 100 + pattern(x, y) + dark_noise(x, y); });
        // The stored noise of 1 matches the dark_noise field.
        if (with_rms) d.dark_rms = 1;
        return d;
    }
    // A light whose dark signal is k times the dark's, over a sky of 500.
    Image light(double k) const {
        return filled(W, H, 1, [&](int x, int y, int) {
            // Bias 100 and sky 500 stay fixed; only the pattern is multiplied by k.
            return float(100 + k * pattern(x, y) + 500 + read(x, y));
        });
    }
};

struct ScaleCase {
    const char* name;
    double k;
    // card means the dark carries its noise figure; hot adds forty hot pixels.
    bool card;
    bool hot;
};

class DarkScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(DarkScale, RecoversTheDarkSignalsFactor) {
    const ScaleCase& c = GetParam();
    DarkScene scene;
    Image dark = scene.dark(c.card);
    Image light = scene.light(c.k);
    if (c.hot)
        for (int i = 0; i < 40; ++i) {
            // Multiplication and remainder come before the offset, so x runs over 7..246 and y
            // over 5..248.
            const int x = 7 + 37 * i % 240, y = 5 + 53 * i % 244;
            at(dark, x, y) += 20000;
            // The hot pixel in the light scales with k like the rest of the dark signal.
            at(light, x, y) += float(20000 * c.k);
        }
    DarkSubtractParams p;
    p.temperature = true;
    p.hot_pixels = c.hot;
    auto r = subtract_dark(light, dark, p, threads(2));
    ASSERT_TRUE(r.ok());
    if (!c.card) {
        // The dark's fixed pattern then counts as its noise and the fit goes astray.
        EXPECT_GT(std::fabs(r->scale - c.k), 0.1);
        return;
    }
    // With the stored noise the fit must land within 0.03 of k.
    EXPECT_NEAR(r->scale, c.k, 0.03);
    // What is left is the sky and the read noise: the pattern is gone.
    double sum = 0, sum2 = 0;
    // A 2-pixel border is left out.
    for (int y = 2; y < DarkScene::H - 2; ++y)
        for (int x = 2; x < DarkScene::W - 2; ++x) {
            // Removing the sky and the known read noise leaves only what the subtraction got
            // wrong, plus the master's own noise.
            const double e = at(light, x, y) - 500 - scene.read(x, y);
            sum += e;
            sum2 += e * e;
        }
    // 252 x 252 pixels inside the border; the spread below is the population one.
    const double n = (DarkScene::W - 4) * (DarkScene::H - 4);
    // (The master's own noise of 1 comes in k times.)
    EXPECT_LT(std::sqrt(sum2 / n - (sum / n) * (sum / n)), c.k + 0.5);
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Calibration, DarkScale,
                         testing::Values(ScaleCase{"k0_7", 0.7, true, false},
                                         ScaleCase{"k1_0", 1.0, true, false},
                                         ScaleCase{"k1_3", 1.3, true, false},
                                         ScaleCase{"k2_0", 2.0, true, false},
                                         ScaleCase{"k1_3_hot_pixels", 1.3, true, true},
                                         ScaleCase{"k1_3_without_card", 1.3, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a usable answer the scale stays at hand instead of walking off: no valid pair
// of pixels gives 1; a roughness clamped to 0 everywhere (a stored noise far above the
// signal) ends the search at once on the first candidate.
TEST(DarkScale, NoAnswerKeepsTheScaleNearOne) {
    DarkScene scene;
    const Image light = scene.light(1.3);
    Image empty = scene.dark(true);
    for (float& v : empty.plane(1)) v = T;
    auto none = find_dark_scale(light, empty, true, threads(2));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 1.0);
    Image loud = scene.dark(true);
    // A stored noise of 1e6 swamps any roughness the light could show.
    loud.dark_rms = 1e6;
    auto flat = find_dark_scale(light, loud, true, threads(2));
    ASSERT_TRUE(flat.ok());
    EXPECT_EQ(*flat, 0.8);
}

// A light on an RGGB mosaic with a flat dark of 10; one hot pixel in both.
struct HotScene {
    // The light is the RGGB mosaic plus a ripple of 0..4; the dark is near 10 with a ripple under
    // 0.7.
    Image light = filled(
        20, 20, 1, [](int x, int y, int) { return rggb(x, y) + float((x * 7 + y * 13) % 5); });
    Image dark = filled(
        20, 20, 1, [](int x, int y, int) { return 10.0f + 0.1f * float((x * 3 + y * 5) % 7); });
    void hot(int x, int y) {
        // The same 5000 lands in both images, so the subtracted value is ordinary, but the dark
        // shows the pixel as hot.
        at(dark, x, y) += 5000;
        at(light, x, y) += 5000;
    }
    // The median of the subtracted light at the offsets.
    float median(int x, int y, std::vector<std::pair<int, int>> offsets) const {
        std::vector<float> v;
        for (auto [dx, dy] : offsets)
            v.push_back(at(light, x + dx, y + dy) - at(dark, x + dx, y + dy));
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // An even count averages the middle two in double: for four values, (v[1] + v[2]) / 2.
        return n % 2 ? v[n / 2] : float((double(v[n / 2 - 1]) + v[n / 2]) / 2);
    }
};

TEST(SubtractDark, HotPixelsRepairedFromTheSameColourOrBlankedWhenStacking) {
    // A green pixel's nearest greens lie on the diagonals; red and blue find their own colour two
    // pixels away, on the ring of eight.
    const std::vector<std::pair<int, int>> diagonal{{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    const std::vector<std::pair<int, int>> ring{{-2, 0},  {2, 0},  {0, -2}, {0, 2},
                                                {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    HotScene s;
    // 7 + 8 is odd, so green; 8 + 8 is even on an even row, so red.
    s.hot(7, 8);  // green (x + y odd)
    s.hot(8, 8);  // red
    const float green = s.median(7, 8, diagonal), red = s.median(8, 8, ring);
    DarkSubtractParams p;
    p.hot_pixels = true;
    Image repaired = s.light;
    auto r = subtract_dark(repaired, s.dark, p, threads(3));
    ASSERT_TRUE(r.ok());
    // Exactly these two pixels are counted.
    EXPECT_EQ(r->hot_pixels, 2);
    EXPECT_FLOAT_EQ(at(repaired, 7, 8), green);
    EXPECT_FLOAT_EQ(at(repaired, 8, 8), red);
    // The neighbour is plain light minus dark.
    EXPECT_FLOAT_EQ(at(repaired, 9, 8), at(s.light, 9, 8) - at(s.dark, 9, 8));

    // In a stacking run hot pixels become transparent instead of being repaired.
    p.stacking_run = true;
    Image blanked = s.light;
    ASSERT_TRUE(subtract_dark(blanked, s.dark, p, threads(1)).ok());
    EXPECT_EQ(at(blanked, 7, 8), T);
    EXPECT_EQ(at(blanked, 8, 8), T);
    EXPECT_FLOAT_EQ(at(blanked, 9, 8), at(s.light, 9, 8) - at(s.dark, 9, 8));
}

TEST(SubtractDark, HotPixelWithoutTwoValidNeighboursIsNoHotPixel) {
    HotScene s;
    s.hot(8, 8);
    // All eight ring neighbours of (8, 8) are made transparent in the dark, leaving it no valid
    // neighbour of its colour.
    for (int dy = -2; dy <= 2; dy += 2)
        for (int dx = -2; dx <= 2; dx += 2)
            if (dx || dy) at(s.dark, 8 + dx, 8 + dy) = T;
    DarkSubtractParams p;
    p.hot_pixels = true;
    Image light = s.light;
    auto r = subtract_dark(light, s.dark, p, threads(2));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->hot_pixels, 0);
    // So (8, 8) is subtracted like any other pixel.
    EXPECT_FLOAT_EQ(at(light, 8, 8), at(s.light, 8, 8) - at(s.dark, 8, 8));
}

TEST(SubtractDark, SameBytesForAnyThreadCount) {
    DarkScene scene;
    const Image dark = scene.dark(true);
    DarkSubtractParams p;
    // Both the dark-scale fit and the hot-pixel repair run, so both must be independent of the
    // thread count.
    p.temperature = p.hot_pixels = true;
    Image one = scene.light(1.2), three = one;
    ASSERT_TRUE(subtract_dark(one, dark, p, threads(1)).ok());
    ASSERT_TRUE(subtract_dark(three, dark, p, threads(3)).ok());
    EXPECT_IMAGE_IDENTICAL(one, three);
}

// ---- flat division ----------------------------------------------------------------

TEST(DivideFlat, FlatByItselfWithScaleGivesTheFlatsMean) {
    for (int planes : {1, 3}) {
        SCOPED_TRACE(planes);
        const Image flat = filled(40, 30, planes, [](int x, int y, int p) {
            return float(800 + 10 * p + 4 * x - 3 * y);
        });
        double sum = 0;
        // With three planes the mean is taken from plane 2, and every plane must come out at it.
        const int mp = planes == 3 ? 2 : 1;
        for (float v : flat.plane(mp)) sum += v;
        // One plane: 810 + 4 * 19.5 - 3 * 14.5 = 844.5; with three planes, plane 2 gives 854.5.
        const double mean = sum / double(flat.pixel_count());
        Image image = flat;
        FlatParams fp;
        fp.scale_result = true;
        ASSERT_TRUE(divide_flat(image, flat, fp, threads(2)).ok());
        // The tolerance is relative, one part in a million.
        for (int p = 1; p <= planes; ++p)
            for (float v : image.plane(p)) ASSERT_NEAR(v, mean, mean * 1e-6);
    }
}

// A vignetted flat and a light seen through a flat response n (0.1 n + 0.9) with a
// gradient; the block means of the corrected light should be level.
double block_spread(const Image& im) {
    std::vector<double> means;
    // Only whole 32 x 32 blocks count; a partial block at the right or bottom edge is skipped.
    for (int by = 0; by + 32 <= im.height; by += 32)
        for (int bx = 0; bx + 32 <= im.width; bx += 32) {
            double s = 0;
            int n = 0;
            for (int y = by; y < by + 32; ++y)
                for (int x = bx; x < bx + 32; ++x)
                    if (is_defined(at(im, x, y))) {
                        s += at(im, x, y);
                        ++n;
                    }
            // A block with no defined pixel adds no mean.
            if (n) means.push_back(s / n);
        }
    double m = 0, m2 = 0;
    for (double v : means) m += v, m2 += v * v;
    m /= double(means.size());
    // The spread of the block means divided by their mean, using the population variance.
    return std::sqrt(m2 / double(means.size()) - m * m) / m;
}

TEST(DivideFlat, FittedResponseLeavesAFlatterBackground) {
    const int W = 512, H = 512;
    Field noise(W, H, 3, 0, 2);
    auto vignette = [&](int x, int y) {
        const double dx = (x - W / 2.0) / W, dy = (y - H / 2.0) / H;
        // 1 at the centre, falling to 1 - 1.6 * 0.5 = 0.2 at the corners.
        return 1 - 1.6 * (dx * dx + dy * dy);
    };
    const Image flat =
        filled(W, H, 1, [&](int x, int y, int) { return float(1000 * vignette(x, y)); });
    double sum = 0;
    for (float v : flat.plane(1)) sum += v;
    const double m = sum / double(flat.pixel_count());
    const Image light = filled(W, H, 1, [&](int x, int y, int) {
        // The flat normalised to a mean of 1.
        const double n = 1000 * vignette(x, y) / m;
        // The response 800 n (0.1 n + 0.9) is not proportional to n, so plain division leaves 800
        // (0.1 n + 0.9), which still follows the vignetting; a gradient of 0.06 per column and
        // noise of 2 are added on top.
        return float(800 * n * (0.1 * n + 0.9) + 0.06 * x + noise(x, y));
    });
    Image plain = light, fitted = light;
    // Default parameters give plain division.
    ASSERT_TRUE(divide_flat(plain, flat, {}, threads(2)).ok());
    FlatParams fp;
    fp.fitted = true;
    auto r = divide_flat(fitted, flat, fp, threads(2));
    ASSERT_TRUE(r.ok());
    const double before = block_spread(plain), after = block_spread(fitted);
    RecordProperty("plain_spread", std::to_string(before));
    RecordProperty("fitted_spread", std::to_string(after));
    EXPECT_LT(after, before / 2);  // 0.0221 -> 0.0085 when written
    // The fitted run with one thread must match the two-thread result byte for byte.
    Image again = light;
    ASSERT_TRUE(divide_flat(again, flat, fp, threads(1)).ok());
    EXPECT_IMAGE_IDENTICAL(again, fitted);
}

struct FlatFault {
    const char* name;
    float flat_value;  // the flat's dark corner (the rest is 1000, or -1000 for a negative mean)
    bool negative_mean;
    float light_value;
};

class DivideFlatFault : public testing::TestWithParam<FlatFault> {};

// No division result is Inf or NaN, and no flat at or below zero divides.
TEST_P(DivideFlatFault, DarkFlatPixelsBecomeTransparent) {
    const FlatFault& c = GetParam();
    const Image flat = filled(16, 16, 1, [&](int x, int y, int) {
        // A 4 x 4 corner holds the faulty value.
        if (x < 4 && y < 4) return c.flat_value;
        // With a negative mean the columns alternate between 1000 and -3000, averaging -1000.
        return c.negative_mean ? (x % 2 ? -3000.0f : 1000.0f) : 1000.0f;
    });
    for (bool fitted : {false, true}) {
        Image light = filled(16, 16, 1, [&](int, int, int) { return c.light_value; });
        FlatParams fp;
        fp.fitted = fitted;
        fp.scale_result = true;
        // scale_result is on in both modes, so the scaling must not produce Inf or NaN either.
        ASSERT_TRUE(divide_flat(light, flat, fp, threads(2)).ok());
        EXPECT_TRUE(clean(light));
        EXPECT_EQ(at(light, 1, 1), T) << "fitted " << fitted;
        if (c.negative_mean) {
            // (9, 9) is in an odd column, where the flat is -3000.
            EXPECT_EQ(at(light, 9, 9), T);  // a negative flat never divides
        }
    }
}

// 150 lies below 1000 / 5 = 200; 3e38 divided by 1e-30 would overflow a float.
INSTANTIATE_TEST_SUITE_P(Calibration, DivideFlatFault,
                         testing::Values(FlatFault{"zero_flat", 0.0f, false, 500},
                                         FlatFault{"below_a_fifth_of_the_mean", 150.0f, false, 500},
                                         FlatFault{"transparent_flat", T, false, 500},
                                         FlatFault{"negative_flat_over_a_negative_mean", -50.0f, true, 500},
                                         FlatFault{"tiny_flat_under_a_huge_light", 1e-30f, false,
                                                   3e38f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- bias frames and mosaic flats --------------------------------------------------

double mean_of(const Image& im, const std::function<bool(int, int)>& in) {
    // The average over the pixels the predicate accepts.
    double s = 0;
    int n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (in(x, y)) {
                s += at(im, x, y);
                ++n;
            }
    return s / n;
}

// The population standard deviation around mean_of.
double sd_of(const Image& im, const std::function<bool(int, int)>& in) {
    const double m = mean_of(im, in);
    double s = 0;
    int n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (in(x, y)) {
                s += (at(im, x, y) - m) * (at(im, x, y) - m);
                ++n;
            }
    return std::sqrt(s / n);
}

TEST(MakeBias, SmoothSameSizeAndTheDarksLevel) {
    // 300 x 200 is filtered at full size; 1010 x 520 is binned once first, and the
    // binning's dropping of each block's largest value lowers the level by about a third
    // of the noise (the price of losing hot pixels there).
    for (auto [W, H, tolerance] : {std::tuple{300, 200, 0.5}, std::tuple{1010, 520, 2.0}}) {
        SCOPED_TRACE(W);
        Field noise(W, H, 11, 0, 5);
        Image dark = filled(W, H, 1, [&](int x, int y, int) { return float(100 + noise(x, y)); });
        // Thirty hot pixels at 4000, kept 5 pixels inside the border.
        for (int i = 0; i < 30; ++i)
            at(dark, 5 + (17 + 31 * i) % (W - 10), 5 + (9 + 17 * i) % (H - 10)) = 4000;
        // false: the dark is not treated as a mosaic.
        auto r = make_bias(dark, false, threads(2));
        ASSERT_TRUE(r.ok()) << r.status().detail();
        EXPECT_EQ(r->width, W);
        EXPECT_EQ(r->height, H);
        // An 8-pixel border is left out of the statistics.
        auto inner = [&](int x, int y) { return x >= 8 && y >= 8 && x < W - 8 && y < H - 8; };
        EXPECT_NEAR(mean_of(*r, inner), 100, tolerance);
        EXPECT_LT(sd_of(*r, inner), 1.0);
        // No pixel reaches 200, so every hot pixel of 4000 is gone.
        EXPECT_LT(*std::max_element(r->plane(1).begin(), r->plane(1).end()), 200.0f);
        EXPECT_TRUE(clean(*r));
    }
}

TEST(MakeBias, MosaicKeepsTheThreeClassesApart) {
    const int W = 160, H = 120;
    Field noise(W, H, 12, 0, 4);
    auto level = [](int x, int y) {
        // Green is 100, red 130 on even rows, blue 160 on odd rows.
        return (x + y) % 2 == 1 ? 100.0 : y % 2 == 0 ? 130.0 : 160.0;  // RGGB
    };
    Image dark =
        filled(W, H, 1, [&](int x, int y, int) { return float(level(x, y) + noise(x, y)); });
    at(dark, 50, 51) = 5000;
    auto r = make_bias(dark, true, threads(2));
    ASSERT_TRUE(r.ok()) << r.status().detail();
    EXPECT_EQ(r->width, W);
    for (double want : {100.0, 130.0, 160.0}) {
        auto cls = [&](int x, int y) {
            // Each class is measured on its own; mixing the classes would pull every mean toward
            // 0.5 * 100 + 0.25 * 130 + 0.25 * 160 = 122.5.
            return level(x, y) == want && x >= 8 && y >= 8 && x < W - 8 && y < H - 8;
        };
        EXPECT_NEAR(mean_of(*r, cls), want, 0.4) << want;
        EXPECT_LT(sd_of(*r, cls), 1.0) << want;
    }
    // A three-plane image is refused with bad_parameter.
    EXPECT_EQ(make_bias(filled(8, 8, 3, [](int, int, int) { return 1.0f; }), true, threads(1))
                  .status()
                  .code(),
              Error::bad_parameter);
}

TEST(NormaliseMosaicFlat, BringsEveryClassToTheGreenLevel) {
    // Every 2 x 2 cell has its own brightness, so each class sees the same vignetting.
    auto cell = [](int x, int y) { return 1 + 0.01 * (x / 2) + 0.02 * (y / 2); };
    Image flat = filled(12, 10, 1, [&](int x, int y, int) {
        // Green is 1000, red 600, blue 400, each times its cell.
        const double base = (x + y) % 2 == 1 ? 1000.0 : y % 2 == 0 ? 600.0 : 400.0;
        return float(base * cell(x, y));
    });
    flat.cfa_pattern = 0x16161616u;  // RGGB: green where x + y is odd
    double sum = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) sum += cell(x, y);
    // Every 2 x 2 cell holds two greens with the same factor, and 12 x 10 holds 30 whole cells, so
    // 1000 times the mean over all pixels is the green mean.
    const double level = 1000 * sum / 120;
    auto r = normalise_mosaic_flat(flat, threads(2));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->unchanged_classes, 0);
    EXPECT_NEAR(r->target, level, 1e-3);
    // Red is raised by 1000 / 600 and blue by 1000 / 400; green keeps its values.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_NEAR(at(flat, x, y), 1000 * cell(x, y), 1e-2);
}

TEST(NormaliseMosaicFlat, ClassWithoutLightIsLeftAndReported) {
    // A red class of zero or below cannot be scaled to green, so it is left as it was and counted.
    for (float red : {0.0f, -50.0f}) {
        Image flat = filled(12, 10, 1, [&](int x, int y, int) {
            return (x + y) % 2 == 1 ? 1000.0f : y % 2 == 0 ? red : 400.0f;
        });
        flat.cfa_pattern = 0x16161616u;
        auto r = normalise_mosaic_flat(flat, threads(1));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->unchanged_classes, 1);
        EXPECT_EQ(at(flat, 0, 0), red);
        EXPECT_FLOAT_EQ(at(flat, 0, 1), 1000.0f);
        EXPECT_TRUE(clean(flat));
    }
    Image colour = filled(4, 4, 3, [](int, int, int) { return 1.0f; });
    // A colour image is refused with bad_parameter.
    EXPECT_EQ(normalise_mosaic_flat(colour, threads(1)).status().code(), Error::bad_parameter);
}

// ---- the menu commands ------------------------------------------------------------

struct Bench : test::Bench {
    Result<int> run(const char* caption) {
        // Looks the command up by its menu caption and runs it with its initial values on the
        // active slot.
        const OperationDescriptor* op = find_operation_by_caption(caption);
        // An unknown caption fails instead of running anything.
        if (!op) return Status{Error::bad_parameter, "no such command"};
        OpValues v = initial_values(*op, wb.settings);
        return run_operation(wb, wb.active_slot, *op, v);
    }
    int history_count(int slot, const std::string& text) const {
        int n = 0;
        for (const std::string& line : wb.slot(slot).header.header_lines())
            n += line.rfind("HISTORY", 0) == 0 && line.find(text) != std::string::npos;
        return n;
    }
};

TEST(CalibrationCommands, ActiveImageCalibratedByTheOtherInANewSlot) {
    struct Row {
        const char* caption;
        float want;  // light 600, dark 100, flat 400 (mean 400)
    };
    for (const Row& row : {Row{"Bildsubtraktion normal", 500.0f},
                           Row{"Bildsubtraktion mit Hotpixelkorrektur", 500.0f},
                           Row{"(Hell-)Bild &dividieren", 600.0f},
                           Row{"Hellbild dividieren - automatisch skaliert", 600.0f}}) {
        SCOPED_TRACE(row.caption);
        // Division captions get a flat of 400; subtraction captions get a dark of 100.
        const bool divide = std::string(row.caption).find("divid") != std::string::npos;
        Bench b;
        // Scaled division multiplies back by the flat's mean: 600 / 400 * 400 = 600.
        b.wb.settings.scale_division_results = true;
        b.put(1, filled(24, 20, 1, [](int, int, int) { return 600.0f; }), "light.fit");
        b.put(2, filled(24, 20, 1, [&](int, int, int) { return divide ? 400.0f : 100.0f; }),
              "other.fit");
        b.wb.active_slot = 1;
        auto r = b.run(row.caption);
        ASSERT_TRUE(r.ok()) << r.status().detail();
        // The result goes to slot 3, since the light and the other image hold slots 1 and 2.
        EXPECT_EQ(*r, 3);
        EXPECT_FLOAT_EQ(at(b.wb.slot(3).image, 10, 10), row.want);
        EXPECT_EQ(at(b.wb.slot(1).image, 10, 10), 600.0f);  // the light is untouched
        // The command is recorded once in the new slot's header, under its plain caption.
        EXPECT_EQ(b.history_count(3, plain_caption(row.caption)), 1);
    }
}

TEST(CalibrationCommands, MosaicCommandsRefuseColourAndSubtractionNeedsRoomForColour) {
    Bench b;
    b.put(1, filled(16, 16, 3, [](int, int, int) { return 600.0f; }), "colour.fit");
    b.wb.active_slot = 1;
    for (const char* caption :
         {"Ein Biasbild vom Masterdark generieren - Bayer", "Bayer Masterflat normalisieren"}) {
        b.host.messages.clear();
        // Each refusal shows exactly one message and adds no slot.
        EXPECT_FALSE(b.run(caption).ok());
        ASSERT_EQ(b.host.messages.size(), 1u);
        EXPECT_EQ(b.host.messages[0], "Das Bild ist nicht s/w");
        EXPECT_EQ(b.wb.slots().count_used(), 1);
    }
    // Only two slots left: a colour light cannot be dark-subtracted.
    b.put(2, filled(16, 16, 1, [](int, int, int) { return 100.0f; }), "dark.fit");
    // Slots 3 to kSlotCount - 2 are filled, leaving two free.
    for (int s = 3; s <= kSlotCount - 2; ++s)
        b.put(s, filled(2, 2, 1, [](int, int, int) { return 1.0f; }), "x.fit");
    auto r = b.run("Bildsubtraktion normal");
    EXPECT_EQ(r.status().code(), Error::no_free_slot);
    // Freeing slot 3 leaves a third slot free.
    b.wb.slot(3).used = false;
    // The scripted host answers its next question with "2".
    b.host.values = {std::string("2")};
    r = b.run("Bildsubtraktion normal");
    ASSERT_TRUE(r.ok()) << r.status().detail();
    // Plane 3 of the result is 600 - 100.
    EXPECT_FLOAT_EQ(at(b.wb.slot(*r).image, 5, 5, 3), 500.0f);
}

TEST(CalibrationCommands, BiasFrameInANewSlotOfTheDarksSize) {
    Bench b;
    Field noise(64, 48, 5, 0, 3);
    b.put(1, filled(64, 48, 1, [&](int x, int y, int) { return float(100 + noise(x, y)); }),
          "mdark.fit");
    b.wb.active_slot = 1;
    auto r = b.run("Ein Biasbild vom Masterdark generieren");
    ASSERT_TRUE(r.ok()) << r.status().detail();
    const Slot& s = b.wb.slot(*r);
    EXPECT_EQ(s.image.width, 64);
    EXPECT_EQ(s.image.height, 48);
    // The dark's noise of 3 must be smoothed to a range below 6.
    EXPECT_LT(s.image.max_value - s.image.min_value, 6);  // statistics of the new planes
    EXPECT_EQ(b.history_count(*r, "Ein Biasbild vom Masterdark generieren"), 1);
}

}  // namespace
}  // namespace kv
