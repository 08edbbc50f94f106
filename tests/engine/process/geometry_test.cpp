// Geometry kernels: exact permutations, shifts, resizing, rotation, perspective, border,
// video fields, and the same bytes for any thread count.

#include "process/geometry/geometry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "core/parallel.h"
#include "image_assert.h"

namespace kv {
namespace {

// The five interpolation methods that the resampling tests loop over.
constexpr Interpolation kAll[] = {Interpolation::linear, Interpolation::neural,
                                  Interpolation::bicubic, Interpolation::dsinc,
                                  Interpolation::lanczos3};

// A Run with only its thread count set, so the same kernel can be run on 1, 2 or 3 threads.
Run threads(int n) {
    Run r;
    r.threads = n;
    return r;
}

// Plane p counts from 1; pixels are row-major, and size_t keeps the index from overflowing int on
// large images.
float at(const Image& im, int x, int y, int p = 1) {
    return im.plane(p)[size_t(y) * size_t(im.width) + size_t(x)];
}

// Every pixel different, so a permutation is checked pixel by pixel.
Image numbered(int w, int h, int planes) {
    // Values are distinct while x and y stay below 100; for example, plane 1 at (3, 2) holds
    // 10203.
    return test::make_image(w, h, planes,
                            [](int x, int y, int p) { return x + 100 * y + 1e4 * p; });
}

// A slow wave of amplitude 300 around 1000 plus a 2·x ramp, with the phase shifted per plane so
// the planes differ.
Image smooth(int w, int h, int planes = 1) {
    return test::make_image(w, h, planes, [&](int x, int y, int p) {
        return 1000 + 300 * std::sin(x * 0.11 + p) * std::cos(y * 0.07) + 2 * x;
    });
}

// Inclusive bounds, so the last column is width - 1.
WorkRegion whole(const Image& im) {
    return {0, 0, im.width - 1, im.height - 1};
}

int transparent_count(const Image& im) {
    int n = 0;
    for (int p = 1; p <= im.plane_count; ++p)
        for (float v : im.plane(p)) n += !is_defined(v);
    return n;
}

TEST(Permutations, MirrorFlipAndQuarterTurnMovePixelsExactly) {
    struct Size {
        int w, h, planes;
    } sizes[] = {{1, 1, 1}, {5, 3, 1}, {4, 6, 3}, {7, 7, 1}, {8, 5, 3}, {2, 9, 1}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.planes);
        const Image src = numbered(s.w, s.h, s.planes);
        Image mirrored, flipped, turned;
        ASSERT_TRUE(mirror_image(src, mirrored, whole(src), threads(2)).ok());
        ASSERT_TRUE(flip_image(src, flipped, whole(src), threads(2)).ok());
        ASSERT_TRUE(quarter_turn(src, turned, threads(2)).ok());
        ASSERT_EQ(turned.width, s.h);
        ASSERT_EQ(turned.height, s.w);
        for (int p = 1; p <= s.planes; ++p)
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    const float v = at(src, x, y, p);
                    ASSERT_EQ(at(mirrored, s.w - 1 - x, y, p), v);
                    ASSERT_EQ(at(flipped, x, s.h - 1 - y, p), v);
                    // Clockwise turn: in a 5×3 image, source (0, 0) goes to column 3 - 1 - 0 = 2
                    // of row 0, the top-right corner.
                    ASSERT_EQ(at(turned, s.h - 1 - y, x, p), v);  // clockwise
                }
        // Four quarter turns are the identity.
        Image round = src;
        // The same image serves as source and destination, so the quarter turn works in place.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(quarter_turn(round, round, threads(3)).ok());
        EXPECT_IMAGE_IDENTICAL(round, src);
    }
}

TEST(Permutations, MirrorAndFlipStayInsideTheRegion) {
    const Image src = numbered(9, 7, 1);
    const WorkRegion r{2, 1, 5, 4};
    Image mirrored, flipped;
    ASSERT_TRUE(mirror_image(src, mirrored, r, threads(2)).ok());
    ASSERT_TRUE(flip_image(src, flipped, r, threads(2)).ok());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool in = x >= 2 && x <= 5 && y >= 1 && y <= 4;
            // Inside x 2..5 and y 1..4, mirroring maps x to 2 + 5 - x = 7 - x and flipping maps y
            // to 1 + 4 - y = 5 - y; pixels outside are copied unchanged.
            EXPECT_EQ(at(mirrored, x, y), in ? at(src, 7 - x, y) : at(src, x, y));
            EXPECT_EQ(at(flipped, x, y), in ? at(src, x, 5 - y) : at(src, x, y));
        }
}

TEST(Shift, WholePixelsAreACopyWithTransparentEdges) {
    const Image src = numbered(11, 8, 3);
    for (Interpolation m : kAll)
        for (auto [dx, dy] : {std::pair{3, -2}, {1, 0}, {0, 2}, {-4, 5}}) {
            SCOPED_TRACE(testing::Message() << int(m) << " shift " << dx << ", " << dy);
            Image out;
            ASSERT_TRUE(
                shift_image(src, out, {double(dx), double(dy), m}, whole(src), threads(2)).ok());
            for (int p = 1; p <= 3; ++p)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 11; ++x) {
                        const int sx = x - dx, sy = y - dy;
                        if (sx >= 0 && sx < 11 && sy >= 0 && sy < 8)
                            ASSERT_EQ(at(out, x, y, p), at(src, sx, sy, p)) << x << "," << y;
                        else
                            ASSERT_FALSE(is_defined(at(out, x, y, p))) << x << "," << y;
                    }
        }
}

TEST(Shift, HalfPixelOfARampIsExactInside) {
    // At half a pixel every symmetric kernel weighs both sides alike, so a linear ramp
    // comes out exactly (away from the edges, where taps are cut off).
    const Image src =
        test::make_image(40, 30, 1, [](int x, int y, int) { return 3.0 * x - 2.0 * y + 50; });
    for (Interpolation m : kAll) {
        Image out;
        ASSERT_TRUE(shift_image(src, out, {0.5, -0.5, m}, whole(src), threads(1)).ok());
        // The edge margin grows with the kernel's reach: last_tap + 1 pixels from each side.
        const int margin = kernel_table(m).last_tap + 1;
        // out(x, y) = src(x - 0.5, y + 0.5); at (10, 10) that is 3 · 9.5 - 2 · 10.5 + 50 = 57.5.
        for (int y = margin; y < 30 - margin; ++y)
            for (int x = margin; x < 40 - margin; ++x)
                ASSERT_NEAR(at(out, x, y), 3.0 * (x - 0.5) - 2.0 * (y + 0.5) + 50, 2e-3)
                    << int(m) << " at " << x << ", " << y;
    }
}

TEST(Shift, OnlyTheRegionAndTheChosenPlanesChange) {
    const Image src = smooth(20, 16, 3);
    const WorkRegion r{4, 3, 12, 10};
    Image out;
    // The plane bit equals the plane number, so 0b1110 below selects planes 1 to 3.
    ShiftParams params{1.5, 2.25, Interpolation::bicubic, 0b0100};  // plane 2 only
    ASSERT_TRUE(shift_image(src, out, params, r, threads(2)).ok());
    Image full;
    params.planes_mask = 0b1110;
    ASSERT_TRUE(shift_image(src, full, params, whole(src), threads(2)).ok());
    for (int p = 1; p <= 3; ++p)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool in = p == 2 && x >= 4 && x <= 12 && y >= 3 && y <= 10;
                // Inside the region, plane 2 matches the whole-image shift, so the region limits
                // the pixels written and not the source pixels read.
                ASSERT_EQ(at(out, x, y, p), in ? at(full, x, y, p) : at(src, x, y, p));
            }
}

TEST(Resize, FactorOneChangesNothingAndQuarterIsPairAveraging) {
    const Image src = smooth(16, 12, 3);
    Image same;
    ASSERT_TRUE(
        resize_image(src, same, {1.0, 1.0, Interpolation::lanczos3, true}, threads(2)).ok());
    EXPECT_IMAGE_IDENTICAL(same, src);

    Image quarter;
    ASSERT_TRUE(
        resize_image(src, quarter, {0.25, 0.25, Interpolation::bicubic, false}, threads(2)).ok());
    ASSERT_EQ(quarter.width, 4);
    ASSERT_EQ(quarter.height, 3);
    for (int p = 1; p <= 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                double sum = 0;
                for (int yy = 0; yy < 4; ++yy)
                    for (int xx = 0; xx < 4; ++xx) sum += at(src, 4 * x + xx, 4 * y + yy, p);
                EXPECT_NEAR(at(quarter, x, y, p), sum / 16, 1e-3);
            }
}

TEST(Resize, PairAveragingKeepsDefinedPixels) {
    const Image src = test::make_image(4, 1, 1, [](int x, int, int) {
        // Pixel 0 holds 8 and pixels 1 to 3 are transparent, so pair (0, 1) has one defined value
        // and pair (2, 3) has none.
        return x == 1 || x == 2 || x == 3 ? double(kTransparent) : 8.0;
    });
    Image half;
    ASSERT_TRUE(resize_image(src, half, {0.5, 1.0, Interpolation::linear, false}, threads(1)).ok());
    ASSERT_EQ(half.width, 2);
    EXPECT_EQ(at(half, 0, 0), 8.0f);           // the defined one of the pair
    EXPECT_FALSE(is_defined(at(half, 1, 0)));  // neither defined
}

// Halving both sides at once must equal the width first, then the height.
TEST(Resize, HalvingBothSidesEqualsOneAfterTheOther) {
    for (auto [w, h] : {std::pair{24, 18}, {2, 2}, {40, 6}}) {
        Image src = smooth(w, h, 3);
        // Places 40 transparent pixels at index i·37 mod w·h on plane 1 + i mod 3, so both orders
        // must also treat undefined pixels alike.
        for (int i = 0; i < 40; ++i) src.plane(1 + i % 3)[size_t(i * 37 % (w * h))] = kTransparent;
        Image both, first, second;
        ASSERT_TRUE(
            resize_image(src, both, {0.5, 0.5, Interpolation::bicubic, false}, threads(2)).ok());
        ASSERT_TRUE(
            resize_image(src, first, {0.5, 1, Interpolation::bicubic, false}, threads(1)).ok());
        ASSERT_TRUE(
            resize_image(first, second, {1, 0.5, Interpolation::bicubic, false}, threads(1)).ok());
        // Compared bit for bit, although the single pass uses two threads and the two-step path
        // uses one.
        EXPECT_IMAGE_IDENTICAL(both, second) << w << "x" << h;
    }
}

// Doubling and halving again a smooth picture (amplitude 200) comes back close to it;
// the bounds are about twice the error measured per kernel.
TEST(Resize, DoubleThenHalfReturnsTheImage) {
    const Image src = test::make_image(64, 48, 1, [](int x, int y, int) {
        return 1000 + 200 * std::sin(x * 0.21) * std::cos(y * 0.17);
    });
    struct Row {
        Interpolation method;
        bool anti_moire;
        double bound;
    } rows[] = {
        {Interpolation::linear, false, 4},    {Interpolation::bicubic, false, 0.2},
        {Interpolation::neural, false, 1.5},  {Interpolation::lanczos3, false, 1},
        {Interpolation::dsinc, false, 1.5},   {Interpolation::bicubic, true, 3},
        {Interpolation::lanczos3, true, 0.1}, {Interpolation::dsinc, true, 1},
    };
    for (const Row& r : rows) {
        Image twice, back;
        ASSERT_TRUE(resize_image(src, twice, {2, 2, r.method, r.anti_moire}, threads(2)).ok());
        ASSERT_EQ(twice.width, 128);
        ASSERT_EQ(twice.height, 96);
        bool am = false;
        ASSERT_TRUE(
            resize_image(twice, back, {0.5, 0.5, r.method, r.anti_moire}, threads(2), &am).ok());
        EXPECT_EQ(am, r.anti_moire);
        ASSERT_EQ(back.width, 64);
        // The outer rows and columns lose taps (dSinc reaches 8 pixels); compare inside.
        double worst = 0;
        // The window starts 9 pixels in from each edge: x 9..54 of 64 and y 9..38 of 48.
        for (int y = 9; y < 39; ++y)
            for (int x = 9; x < 55; ++x)
                worst = std::max(worst, double(std::fabs(at(back, x, y) - at(src, x, y))));
        EXPECT_LT(worst, r.bound) << int(r.method) << (r.anti_moire ? " anti-moire" : "");
    }
}

TEST(Resize, SizesFollowTheFactorAndBadFactorsAreRefused) {
    const Image src = smooth(101, 37);
    Image out;
    ASSERT_TRUE(resize_image(src, out, {1.5, 0.3, Interpolation::bicubic, true}, threads(1)).ok());
    EXPECT_EQ(out.width, 151);  // trunc(2 * 1.5 * 101 + 0.1) div 2
    // The same rounding gives the height: 2 · 0.3 · 37 + 0.1 = 22.3, which truncates to 22, and 22
    // div 2 = 11.
    EXPECT_EQ(out.height, 11);
    ASSERT_TRUE(resize_image(src, out, {0.3, 1, Interpolation::bicubic, false}, threads(1)).ok());
    EXPECT_EQ(out.width, resized_length(101, 0.3, true));
    EXPECT_EQ(out.width, 30);  // 101 -> 50 by pairs, then 0.606 of 50
    Image untouched = src;
    // Each refused factor must also leave the destination as it was.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 1e12}) {
        Status s = resize_image(src, untouched, {bad, 1, Interpolation::bicubic, true}, threads(1));
        EXPECT_FALSE(s.ok()) << bad;
        EXPECT_IMAGE_IDENTICAL(untouched, src);
    }
}

TEST(Rotate, QuarterTurnByAngleKeepsEveryPixel) {
    const Image src = numbered(100, 60, 1);
    Image out;
    ASSERT_TRUE(
        rotate_image(src, out, {90, RotateFraming::full, Interpolation::bicubic}, threads(2)).ok());
    ASSERT_EQ(out.width, 60);
    ASSERT_EQ(out.height, 100);
    EXPECT_EQ(transparent_count(out), 0);
    Image turned;
    ASSERT_TRUE(quarter_turn(src, turned, threads(1)).ok());
    EXPECT_IMAGE_IDENTICAL(out, turned);
}

TEST(Rotate, NTimesTheNthPartOfACircleReturnsThePicture) {
    const Image src = smooth(61, 45);
    for (int n : {3, 5, 8}) {
        Image im = src;
        for (int i = 0; i < n; ++i) {
            // Source and destination are the same image, so each turn starts from the last result.
            ASSERT_TRUE(rotate_image(im, im,
                                     {360.0 / n, RotateFraming::full, Interpolation::lanczos3},
                                     threads(2))
                            .ok());
        }
        // Parity is kept, so the centres share the pixel grid.
        const int ox = (im.width - src.width) / 2, oy = (im.height - src.height) / 2;
        // The full frame may differ in size from the source, so the comparison offsets by half the
        // size difference, which must be whole.
        ASSERT_EQ((im.width - src.width) % 2, 0);
        double worst = 0;
        // Only an inner window, x 15..45 and y 12..32, is compared, away from the edges the turns
        // spoil.
        for (int y = 12; y < 33; ++y)
            for (int x = 15; x < 46; ++x)
                worst = std::max(worst, double(std::fabs(at(im, x + ox, y + oy) - at(src, x, y))));
        EXPECT_LT(worst, 0.6 * n) << n;  // each turn adds its interpolation error
    }
}

// Every pixel, in the vector blocks of a row as at its ends, has the bits of the
// two-dimensional sample at its source position; the picture holds transparent pixels,
// NaN, infinities, -0 and values near the transparent limit among plain ones.
TEST(Rotate, EveryPixelIsTheSampleAtItsSourcePosition) {
    const float specials[] = {kTransparent, NAN, INFINITY, -0.0f, -1e9f + 64, 3e38f};
    Image src = test::make_image(83, 61, 2, [](int x, int y, int p) {
        return 1000 + 300 * std::sin(x * 0.37 + y * 0.21 + p) + (x * 7 + y * 3) % 11;
    });
    for (int i = 0; i < 40; ++i)
        src.plane(1 + i % 2)[size_t(i * 997 % (83 * 61))] = specials[size_t(i % 6)];
    for (Interpolation m : kAll)
        for (double angle : {10.0, -33.3})
            for (RotateFraming framing : {RotateFraming::full, RotateFraming::cut_scaled}) {
                Image out;
                ASSERT_TRUE(rotate_image(src, out, {angle, framing, m}, threads(2)).ok());
                const RotatedFrame f = rotated_frame(src.width, src.height, angle, framing);
                ASSERT_EQ(out.width, f.width);
                // The expected source position is the output pixel's offset from the output
                // centre, rotated by minus the angle, multiplied by the frame's scale and added to
                // the source centre.
                const double a = -angle * std::numbers::pi / 180;
                const double cx = (src.width - 1) / 2.0, cy = (src.height - 1) / 2.0;
                for (int j = 0; j < out.height; ++j)
                    for (int i = 0; i < out.width; ++i) {
                        const double dx = i - (out.width - 1) / 2.0;
                        const double dy = j - (out.height - 1) / 2.0;
                        const double x = cx + f.scale * (std::cos(a) * dx - std::sin(a) * dy);
                        const double y = cy + f.scale * (std::sin(a) * dx + std::cos(a) * dy);
                        // Positions up to one pixel beyond an edge still count as inside and are
                        // sampled; anything farther is transparent.
                        const bool inside = x > -1 && x < src.width && y > -1 && y < src.height;
                        for (int p = 1; p <= 2; ++p) {
                            const float want =
                                inside ? sample_2d({src.plane(p).data(), src.width, src.height}, m,
                                                   x, y)
                                       : kTransparent;
                            const float got = at(out, i, j, p);
                            // memcmp compares bits, so NaN matches NaN and -0 is told apart from
                            // +0, which == would not do.
                            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                                << int(m) << " " << angle << " " << int(framing) << " (" << i
                                << ", " << j << ") plane " << p << ": " << got << " vs " << want;
                        }
                    }
            }
}

TEST(Rotate, FramingChoices) {
    const Image src = smooth(100, 60, 3);
    Image cut, scaled;
    ASSERT_TRUE(
        rotate_image(src, cut, {7, RotateFraming::cut, Interpolation::bicubic}, threads(2)).ok());
    // Cut framing crops to smaller, even sides that hold no transparent pixel.
    EXPECT_LT(cut.width, 100);
    EXPECT_LT(cut.height, 60);
    EXPECT_EQ(cut.width % 2, 0);
    EXPECT_EQ(cut.height % 2, 0);
    EXPECT_EQ(transparent_count(cut), 0);
    ASSERT_TRUE(rotate_image(src, scaled, {-7, RotateFraming::cut_scaled, Interpolation::bicubic},
                             threads(2))
                    .ok());
    // cut_scaled keeps the source size with no transparent pixel, as the scaling fills the frame.
    EXPECT_EQ(scaled.width, 100);
    EXPECT_EQ(scaled.height, 60);
    EXPECT_EQ(transparent_count(scaled), 0);
    // The full frame keeps every source pixel and leaves transparent corners.
    Image full;
    ASSERT_TRUE(
        rotate_image(src, full, {30, RotateFraming::full, Interpolation::bicubic}, threads(2))
            .ok());
    EXPECT_GT(full.width, 100);
    EXPECT_GT(transparent_count(full), 0);
    EXPECT_FALSE(is_defined(at(full, 0, 0)));
    const RotatedFrame f = rotated_frame(100, 60, 30, RotateFraming::full);
    // rotated_frame predicts the size that rotate_image produces.
    EXPECT_EQ(f.width, full.width);
    EXPECT_EQ(f.height, full.height);
    Image bad = src;
    // A NaN angle is refused as bad_parameter.
    EXPECT_EQ(rotate_image(src, bad, {NAN, RotateFraming::full, Interpolation::bicubic}, threads(1))
                  .code(),
              Error::bad_parameter);
}

TEST(Rotate, MarginsAreRemovedUpToTheMiddleOnly) {
    Image im = test::make_image(8, 6, 1, [](int x, int y, int) {
        // Only x 2..4 of row 3 is defined, so the margins shrink to a 3×1 block.
        return x >= 2 && x <= 4 && y == 3 ? 1.0 : double(kTransparent);
    });
    remove_transparent_margins(im);
    EXPECT_EQ(im.width, 3);
    EXPECT_EQ(im.height, 1);
    Image empty = test::make_image(5, 4, 1, [](int, int, int) { return double(kTransparent); });
    remove_transparent_margins(empty);  // nothing defined: at most up to the middle
    // With nothing defined, 5 wide and 4 high both end at 1.
    EXPECT_EQ(empty.width, 1);
    EXPECT_EQ(empty.height, 1);
}

TEST(GuideLine, AngleStraightensTheLine) {
    struct Case {
        GuideLine line;
        double angle;
    } cases[] = {
        {{0, 10, 50, 10}, 0},
        {{50, 10, 0, 10}, 0},
        {{5, 0, 5, 40}, 0},
        {{5, 40, 5, 0}, 0},
        {{0, 0, 100, 10}, -std::atan(0.1) * 180 / M_PI},
        {{100, 10, 0, 0}, -std::atan(0.1) * 180 / M_PI},
        {{0, 0, 10, 100}, std::atan(0.1) * 180 / M_PI},
        {{0, 0, 10, 10}, 45},
    };
    // Horizontal and vertical lines give 0 in either direction; 100 across and 10 down give
    // -atan(0.1) ≈ -5.71°, the steep line gives +5.71°, and the diagonal gives 45.
    for (const Case& c : cases)
        EXPECT_NEAR(guide_line_angle(c.line), c.angle, 1e-9)
            << c.line.x1 << "," << c.line.y1 << " - " << c.line.x2 << "," << c.line.y2;
}

TEST(Perspective, ConvergingLinesBecomeParallel) {
    // The value is the fraction of the way between two lines that meet below the image;
    // after the correction the lines are parallel, so the value is the same down every
    // column between them.
    const int w = 120, h = 90;
    // At y 0 the lines span x 20..100 and at y 90 they span x 38..82, the guide lines given below.
    auto left = [](double y) { return 20 + 0.2 * y; };
    auto right = [](double y) { return 100 - 0.2 * y; };
    // Each value is the fraction across between the lines: 0 on the left line and 1 on the right.
    const Image src = test::make_image(
        w, h, 1, [&](int x, int y, int) { return (x - left(y)) / (right(y) - left(y)); });
    PerspectiveParams params{{20, 0, 38, 90}, {100, 0, 82, 90}, Interpolation::bicubic};
    Image out;
    ASSERT_TRUE(correct_perspective(src, out, params, threads(2)).ok());
    ASSERT_EQ(out.width, w);
    for (int x = 30; x <= 90; x += 10) {
        float lo = 1e9f, hi = -1e9f;
        for (int y = 5; y < h - 5; ++y) {
            const float v = at(out, x, y);
            if (!is_defined(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_LT(hi - lo, 0.01) << "column " << x;
        // With no defined pixel, lo stays 1e9 and hi stays -1e9, so this check fails where the
        // spread check alone would pass.
        EXPECT_LT(lo, hi + 1) << "column " << x << " has data";
    }
    // The source varies down the same columns.
    EXPECT_GT(std::fabs(at(src, 30, 5) - at(src, 30, 84)), 0.05);
}

TEST(Perspective, MixedOrientationIsRefused) {
    const Image src = smooth(50, 40);
    Image out = src;
    // The first line runs nearly down the height and the second nearly across the width.
    PerspectiveParams params{{10, 0, 12, 39}, {0, 10, 49, 12}, Interpolation::bicubic};
    EXPECT_EQ(correct_perspective(src, out, params, threads(1)).code(), Error::bad_parameter);
    params.second = {30, 30, 30, 30};  // a point is no line
    EXPECT_EQ(correct_perspective(src, out, params, threads(1)).code(), Error::bad_parameter);
    // Neither refusal touched out.
    EXPECT_IMAGE_IDENTICAL(out, src);
}

TEST(Border, NewPixelsGetTheValueAndOldOnesKeepTheirPlace) {
    const Image src = numbered(5, 4, 3);
    Image out;
    // Top 1, bottom 2, left 3 and right 0 give 5 + 3 = 8 by 4 + 1 + 2 = 7, with value -7.5 for the
    // new pixels.
    ASSERT_TRUE(add_border(src, out, {1, 2, 3, 0, -7.5f}, threads(2)).ok());
    ASSERT_EQ(out.width, 8);
    ASSERT_EQ(out.height, 7);
    for (int p = 1; p <= 3; ++p)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool old = x >= 3 && y >= 1 && y < 5;
                ASSERT_EQ(at(out, x, y, p), old ? at(src, x - 3, y - 1, p) : -7.5f);
            }
    Image same;
    // A zero border gives a bit-for-bit copy.
    ASSERT_TRUE(add_border(src, same, {0, 0, 0, 0, 1}, threads(1)).ok());
    EXPECT_IMAGE_IDENTICAL(same, src);
    // Refused: a negative width, 15000 rows, and a NaN value.
    for (BorderParams bad : {BorderParams{-1, 0, 0, 0, 0}, BorderParams{0, 15000, 0, 0, 0},
                             BorderParams{1, 0, 0, 0, NAN}})
        EXPECT_EQ(add_border(src, out, bad, threads(1)).code(), Error::bad_parameter);
}

TEST(Fields, AlignmentMovesTheSecondField) {
    const Image src = numbered(12, 10, 1);
    const WorkRegion all = whole(src);
    Image out;
    // Zero shift leaves the image as it was.
    ASSERT_TRUE(align_fields(src, out, {0, 0}, all, threads(2)).ok());
    EXPECT_IMAGE_IDENTICAL(out, src);
    // Two rows down: odd row y takes row y + 2 (the last odd row keeps itself: no row 11).
    ASSERT_TRUE(align_fields(src, out, {0, 2}, all, threads(2)).ok());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(at(out, x, y), y % 2 == 1 && y + 2 < 10 ? at(src, x, y + 2) : at(src, x, y));
    // One row: halfway between the row itself and the one two below; and 1 pixel right.
    ASSERT_TRUE(align_fields(src, out, {1, 1}, all, threads(2)).ok());
    EXPECT_FLOAT_EQ(at(out, 5, 3), (at(src, 4, 3) + at(src, 4, 5)) / 2);
    // A horizontal shift of 5 is refused as bad_parameter.
    EXPECT_EQ(align_fields(src, out, {5, 0}, all, threads(1)).code(), Error::bad_parameter);
}

TEST(Fields, SplittingKeepsOneFieldAndInterpolatesTheOther) {
    const Image ramp = test::make_image(6, 12, 1, [](int x, int y, int) { return 10.0 * y + x; });
    for (int field : {1, 2}) {
        Image half, full;
        ASSERT_TRUE(field_half_height(ramp, half, field, threads(2)).ok());
        ASSERT_EQ(half.height, 6);
        // Half row y is full row 2y + field - 1; for example, field 2 at y 2 is row 5.
        for (int y = 0; y < 6; ++y) EXPECT_EQ(at(half, 2, y), at(ramp, 2, 2 * y + field - 1));
        ASSERT_TRUE(field_interpolated(ramp, full, field, whole(ramp), threads(2)).ok());
        // Kept rows unchanged; the symmetric four-tap weights reproduce the ramp inside.
        for (int y = 0; y < 12; ++y) {
            // Checks the kept field's rows and rows 3 to 8, where all four taps lie inside the 12
            // rows.
            if ((y % 2 == 0) == (field == 1) || (y >= 3 && y <= 8)) {
                EXPECT_NEAR(at(full, 3, y), at(ramp, 3, y), 1e-3) << field << " row " << y;
            }
        }
    }
    Image odd = test::make_image(3, 1, 1, [](int, int, int) { return 1.0; });
    Image out;
    // A one-row image would halve to 0 rows, so it is refused.
    EXPECT_FALSE(field_half_height(odd, out, 1, threads(1)).ok());  // no row left
}

// Kernels with real parameters (the registry check runs them at their defaults only).
TEST(Threads, SameBytesForOneTwoAndThreeThreads) {
    Image src = smooth(53, 41, 3);
    // A transparent pixel on plane 2, so the thread splits must also treat undefined pixels alike.
    src.plane(2)[100] = kTransparent;
    using Kernel = std::function<Status(Image&, const kv::Run&)>;
    // Covers each resampling path with parameters other than the defaults: rotation with two
    // framings, fractional shift, upscaling, anti-moire and pair downscaling, perspective and
    // field alignment.
    const std::pair<const char*, Kernel> kernels[] = {
        {"rotate",
         [&](Image& o, const kv::Run& r) {
             return rotate_image(src, o, {23, RotateFraming::full, Interpolation::lanczos3}, r);
         }},
        {"rotate-dsinc",
         [&](Image& o, const kv::Run& r) {
             return rotate_image(src, o, {-11, RotateFraming::cut_scaled, Interpolation::dsinc}, r);
         }},
        {"shift",
         [&](Image& o, const kv::Run& r) {
             return shift_image(src, o, {2.3, -1.7, Interpolation::bicubic}, whole(src), r);
         }},
        {"resize-up",
         [&](Image& o, const kv::Run& r) {
             return resize_image(src, o, {2.6, 1.7, Interpolation::dsinc, false}, r);
         }},
        {"resize-am",
         [&](Image& o, const kv::Run& r) {
             return resize_image(src, o, {0.37, 0.6, Interpolation::dsinc, true}, r);
         }},
        {"resize-pairs",
         [&](Image& o, const kv::Run& r) {
             return resize_image(src, o, {0.2, 0.3, Interpolation::lanczos3, false}, r);
         }},
        {"perspective",
         [&](Image& o, const kv::Run& r) {
             return correct_perspective(
                 src, o, {{5, 2, 9, 40}, {48, 0, 44, 40}, Interpolation::bicubic}, r);
         }},
        {"fields",
         [&](Image& o, const kv::Run& r) {
             return align_fields(src, o, {1.3, -2.6}, whole(src), r);
         }},
    };
    for (const auto& [label, kernel] : kernels) {
        Image one, many;
        // One thread gives the reference bytes; two and three threads must reproduce them exactly,
        // so the way rows are split among threads may not change any result.
        ASSERT_TRUE(kernel(one, threads(1)).ok()) << label;
        for (int t : {2, 3}) {
            ASSERT_TRUE(kernel(many, threads(t)).ok()) << label;
            EXPECT_IMAGE_IDENTICAL(one, many) << label << " threads " << t;
        }
    }
}

}  // namespace
}  // namespace kv
