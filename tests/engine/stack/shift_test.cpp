// Star positions, pair transforms and multipoint alignment on synthetic star fields
// with known sub-pixel shifts, rotations and scales.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/statistics.h"
#include "stack/shift.h"

namespace kv {
namespace {

struct Star {
    double x, y, amplitude;
};

/// other = (ox + c x - sn y, oy + sn x + c y), the transform under test.
struct Similarity {
    double c = 1, sn = 0, ox = 0, oy = 0;
    static Similarity make(double dx, double dy, double degrees = 0, double scale = 1,
                           double cx = 150, double cy = 100) {
        const double t = degrees * M_PI / 180;
        Similarity s{scale * std::cos(t), scale * std::sin(t), 0, 0};
        // Rotate and scale about (cx, cy), then shift.
        s.ox = cx + dx - s.c * cx + s.sn * cy;
        s.oy = cy + dy - s.sn * cx - s.c * cy;
        return s;
    }
    PointF map(double x, double y) const {
        return {float(ox + c * x - sn * y), float(oy + sn * x + c * y)};
    }
};

/// Gaussian stars (sigma in pixels) on a flat background, each pixel integrated over
/// 5x5 sub-samples, with Poisson noise of the photons and Gaussian read noise.
Image star_field(int w, int h, const std::vector<Star>& stars, double sigma, double background,
                 double read_noise, unsigned seed) {
    Image im;
    im.width = w;
    im.height = h;
    im.allocate(1);
    std::mt19937 rng(seed);
    std::normal_distribution<double> read(0, read_noise);
    float* p = im.plane(1).data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = background;
            for (const Star& s : stars) {
                if (std::abs(x - s.x) > 8 * sigma + 2 || std::abs(y - s.y) > 8 * sigma + 2)
                    continue;
                double sum = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i) {
                        const double dx = x - 0.4 + 0.2 * i - s.x, dy = y - 0.4 + 0.2 * j - s.y;
                        sum += std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    }
                v += s.amplitude * sum / 25;
            }
            std::poisson_distribution<int> photons(v);
            p[size_t(y) * size_t(w) + size_t(x)] = float(photons(rng) + read(rng));
        }
    float lo = p[0], hi = p[0];
    for (size_t i = 0; i < im.pixel_count(); ++i) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
    im.min_value = im.plane_min[0] = lo;
    im.max_value = im.plane_max[0] = hi;
    return im;
}

const std::vector<Star> kField = {{50.3, 60.7, 1}, {220.2, 40.1, 1}, {150.6, 150.4, 1},
                                  {80.1, 170.2, 1}, {260.5, 120.5, 1}, {120.4, 90.8, 1}};

std::vector<Star> scaled(const std::vector<Star>& field, double amplitude, const Similarity& t) {
    std::vector<Star> out;
    for (const Star& s : field) {
        const PointF p = t.map(s.x, s.y);
        out.push_back({p.x, p.y, amplitude * s.amplitude});
    }
    return out;
}

Mark box_around(double x, double y, int half = 10) {
    return Mark::rectangle(int(x) - half, int(y) - half, int(x) + half, int(y) + half);
}

/// Multipoint rectangles of 17 x 17 pixels around the stars.
std::vector<MultipointEntry> entries_around(const std::vector<Star>& stars) {
    std::vector<MultipointEntry> list;
    for (const Star& s : stars) {
        MultipointEntry e;
        const Mark m = box_around(s.x, s.y, 8);
        e.rect = {m.x0, m.y0, m.x1, m.y1};
        list.push_back(e);
    }
    return list;
}

TEST(StarProfileFit, CentresWithinTheNoiseFloor) {
    // Amplitude over the noise of the background (about 23 counts): SNR ~ 870 and ~ 26.
    struct Case {
        double amplitude, bound;
    } cases[] = {{20000, 0.05}, {600, 0.25}};
    for (const Case& c : cases) {
        double sum2 = 0;
        int n = 0;
        for (unsigned seed = 1; seed <= 8; ++seed) {
            const Image im = star_field(300, 200, scaled(kField, c.amplitude, {}), 1.8, 500, 5, seed);
            for (const Star& s : kField) {
                int px = 0, py = 0;
                float level = 0;
                const PixelRect r{int(s.x) - 10, int(s.y) - 10, int(s.x) + 10, int(s.y) + 10};
                ASSERT_TRUE(brightest_spot(im, 1, r, 1, px, py, level));
                const StarFit f = star_profile_fit(read_star_box(im, 1, px, py),
                                                   saturation_level(im, 1));
                ASSERT_TRUE(f.fitted);
                const double ex = px - 16 + f.cx - s.x, ey = py - 16 + f.cy - s.y;
                sum2 += ex * ex + ey * ey;
                ++n;
                EXPECT_NEAR(f.fwhm_x, 2.35482 * 1.8, 0.6) << c.amplitude;
            }
        }
        EXPECT_LE(std::sqrt(sum2 / (2 * n)), c.bound) << "amplitude " << c.amplitude;
    }
}

TEST(StarProfileFit, NoResultKeepsThePresetCentre) {
    std::array<float, kStarBox * kStarBox> flat;
    flat.fill(100);
    StarFit f = star_profile_fit(flat, 200);
    EXPECT_FALSE(f.fitted);
    EXPECT_EQ(f.cx, 15);
    EXPECT_EQ(f.cy, 15);

    // Too few valid pixels in the frame around the centre.
    std::array<float, kStarBox * kStarBox> hole;
    hole.fill(-1e11f);
    for (int y = 12; y < 20; ++y)
        for (int x = 12; x < 20; ++x) hole[size_t(y) * kStarBox + size_t(x)] = 1000;
    f = star_profile_fit(hole, 2000);
    EXPECT_FALSE(f.fitted);
    EXPECT_EQ(f.cx, 15);

    // A failed fit inside a rectangle measurement says so through the quality.
    Image im = star_field(64, 64, {}, 1.8, 500, 5, 3);
    ShiftContext ctx;
    measure_rectangle(im, {20, 20, 40, 40}, 1, {}, false, false, -1, ctx);
    EXPECT_LT(ctx.quality, 3);
}

/// The shift of every method against the truth, at two signal-to-noise ratios.
TEST(ShiftDetermination, MethodsFindTheKnownShift) {
    struct Case {
        const char* what;
        ShiftMethod method;
        double amplitude, bound, min_quality;
    } cases[] = {
        {"centroid, SNR ~870", ShiftMethod::centroid, 20000, 0.05, 10},
        {"centroid, SNR ~26", ShiftMethod::centroid, 600, 0.3, 2},
        {"cross-correlation, SNR ~870", ShiftMethod::cross_correlation, 20000, 0.15, 3},
        // The spread of differences over a noisy star barely beats the worst candidate.
        {"cross-correlation, SNR ~26", ShiftMethod::cross_correlation, 600, 0.5, 1},
    };
    const Similarity truth = Similarity::make(3.37, -2.61);
    for (const Case& c : cases) {
        const Image ref = star_field(300, 200, scaled(kField, c.amplitude, {}), 1.8, 500, 5, 11);
        const Image other = star_field(300, 200, scaled(kField, c.amplitude, truth), 1.8, 500, 5, 12);
        Marks rm, om;
        rm.add(box_around(150.6, 150.4, c.method == ShiftMethod::centroid ? 10 : 20));
        om = rm;
        ShiftContext ctx;
        ctx.method = c.method;
        const MarkPair pair = determine_pair_shift(ref, rm, other, om, false, ctx);
        ASSERT_EQ(pair.count, 1) << c.what;
        const AlignmentTransform t = transform_from_pair(pair, ctx);
        EXPECT_NEAR(t.dx, 3.37, c.bound) << c.what;
        EXPECT_NEAR(t.dy, -2.61, c.bound) << c.what;
        EXPECT_GT(ctx.quality, c.min_quality) << c.what;
    }
}

TEST(ShiftDetermination, TwoMarksAndMultipointGiveRotationAndScale) {
    for (double degrees : {0.5, 2.0}) {
        const Similarity truth = Similarity::make(1.2, -0.7, degrees, 1.01);
        const Image ref = star_field(300, 200, scaled(kField, 20000, {}), 1.8, 500, 5, 21);
        const Image other = star_field(300, 200, scaled(kField, 20000, truth), 1.8, 500, 5, 22);
        auto expect_truth = [&](const AlignmentTransform& t, double bound, const char* what) {
            // Compare where the transforms put the image's corners.
            for (auto [x, y] : {std::pair{0.0, 0.0}, {299.0, 0.0}, {0.0, 199.0}, {299.0, 199.0}}) {
                const PointF want = truth.map(x, y);
                EXPECT_NEAR(t.ox + t.c * x - t.sn * y, want.x, bound) << what << " " << degrees;
                EXPECT_NEAR(t.oy + t.sn * x + t.c * y, want.y, bound) << what << " " << degrees;
            }
        };
        // Two marks: the other image is searched where the stars now are.
        Marks rm, om;
        rm.add(box_around(50.3, 60.7));
        rm.add(box_around(260.5, 120.5));
        om.add(box_around(truth.map(50.3, 60.7).x, truth.map(50.3, 60.7).y));
        om.add(box_around(truth.map(260.5, 120.5).x, truth.map(260.5, 120.5).y));
        ShiftContext ctx;
        const MarkPair pair = determine_pair_shift(ref, rm, other, om, false, ctx);
        ASSERT_EQ(pair.count, 2);
        expect_truth(transform_from_pair(pair, ctx), 0.15, "two marks");

        std::vector<MultipointEntry> rl = entries_around(kField), ol = rl;
        ShiftContext mctx;
        int matched = 0;
        expect_truth(multipoint_align(ref, rl, other, ol, false, mctx, &matched), 0.1,
                     "multipoint");
        EXPECT_EQ(matched, int(kField.size()));
        EXPECT_GT(mctx.quality, 2);
        // The other list's rectangles moved onto their stars.
        const PointF moved = truth.map(kField[0].x, kField[0].y);
        EXPECT_NEAR((ol[0].rect.x1 + ol[0].rect.x2) / 2.0, moved.x, 1.0);
        EXPECT_NEAR((ol[0].rect.y1 + ol[0].rect.y2) / 2.0, moved.y, 1.0);
    }
}

TEST(ShiftDetermination, MultipointAtLowSignalToNoise) {
    // SNR ~ 26: the centre of the field lands within the statistical floor.
    const Similarity truth = Similarity::make(2.2, 1.3, 0.7, 1.0);
    const Image ref = star_field(300, 200, scaled(kField, 600, {}), 1.8, 500, 5, 71);
    const Image other = star_field(300, 200, scaled(kField, 600, truth), 1.8, 500, 5, 72);
    std::vector<MultipointEntry> rl = entries_around(kField);
    std::vector<MultipointEntry> ol = rl;
    ShiftContext ctx;
    const AlignmentTransform t = multipoint_align(ref, rl, other, ol, false, ctx);
    const PointF want = truth.map(150, 100);
    EXPECT_NEAR(t.ox + t.c * 150 - t.sn * 100, want.x, 0.25);
    EXPECT_NEAR(t.oy + t.sn * 150 + t.c * 100, want.y, 0.25);
}

TEST(ShiftDetermination, PairTransformsFromPositions) {
    ShiftContext ctx;
    // Integral shift: no interpolation; half a pixel: interpolated.
    MarkPair p;
    p.count = 1;
    p.ref1 = {10, 20};
    p.other1 = {13, 18};
    AlignmentTransform t = transform_from_pair(p, ctx);
    EXPECT_TRUE(t.integral);
    EXPECT_EQ(t.dx, 3);
    EXPECT_EQ(t.dy, -2);
    p.other1 = {13.5, 18};
    EXPECT_FALSE(transform_from_pair(p, ctx).integral);

    // Marks 100 pixels apart in the reference and 101 in the other: scale 1.01.
    p = {};
    p.count = 2;
    p.ref1 = {10, 10};
    p.ref2 = {110, 10};
    p.other1 = {12, 11};
    p.other2 = {113, 11};
    t = transform_from_pair(p, ctx);
    EXPECT_NEAR(std::hypot(t.c, t.sn), 1.01, 1e-9);
    EXPECT_NEAR(t.sn, 0, 1e-9);
    EXPECT_NEAR(t.ox + t.c * 10, 12, 1e-6);
    EXPECT_EQ(ctx.quality, 99);

    // Two reference marks on one spot: a translation from mark 1, and a failed quality
    // instead of a division by zero.
    p.ref2 = p.ref1;
    t = transform_from_pair(p, ctx);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.dx, 2);
    EXPECT_EQ(t.dy, 1);
    EXPECT_TRUE(std::isfinite(t.c));
    EXPECT_EQ(ctx.quality, 0);
}

TEST(ShiftDetermination, MultipointWeightsAndAngles) {
    // Stars on a line through the centroid: the left one sits near 180 degrees and
    // crosses to -180 under a small rotation; its angle must count as the small turn.
    const std::vector<Star> line = {{60, 100.3, 20000}, {150, 100, 20000}, {240, 99.7, 20000},
                                    {150, 60, 20000}, {150, 140, 20000}};
    const Similarity truth = Similarity::make(0.4, 0.3, 1.0, 1.0, 150, 100);
    const Image ref = star_field(300, 200, line, 1.8, 500, 5, 31);
    const Image other = star_field(300, 200, scaled(line, 1, truth), 1.8, 500, 5, 32);
    std::vector<MultipointEntry> rl = entries_around(line);
    std::vector<MultipointEntry> ol = rl;
    ShiftContext ctx;
    int matched = 0;
    const AlignmentTransform t = multipoint_align(ref, rl, other, ol, false, ctx, &matched);
    // The centre star lies within sqrt(8) of the centroid and gives no angle.
    EXPECT_EQ(matched, 4);
    EXPECT_NEAR(std::atan2(t.sn, t.c) * 180 / M_PI, 1.0, 0.05);
    EXPECT_NEAR(std::hypot(t.c, t.sn), 1.0, 0.002);

    // Every star within sqrt(8) of the centroid: nothing to learn, no NaN, quality 0.
    const std::vector<Star> clump = {{150, 100, 20000}, {151, 101, 20000}};
    const Image a = star_field(300, 200, clump, 0.6, 500, 5, 33);
    std::vector<MultipointEntry> cl(2);
    cl[0].rect = {140, 90, 150, 100};
    cl[1].rect = {151, 101, 160, 110};
    std::vector<MultipointEntry> cl2 = cl;
    ShiftContext cctx;
    const AlignmentTransform u = multipoint_align(a, cl, a, cl2, false, cctx, &matched);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(u.c, 1);
    EXPECT_EQ(u.sn, 0);
    EXPECT_TRUE(std::isfinite(u.ox) && std::isfinite(u.oy));
    EXPECT_EQ(cctx.quality, 0);
}

TEST(TemplateSearch, DegenerateTemplatesReportFailure) {
    const Image im = star_field(120, 80, {{60, 40, 5000}}, 1.8, 500, 5, 41);
    ShiftContext ctx;
    // Under 3 pixels wide: (0, 0) without searching, and the quality says it failed.
    PointF p = search_template(im, 1, im, 1, {10, 10, 11, 29}, {10, 10, 11, 29}, 100, false, ctx);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(ctx.quality, 0);

    // A constant image scores 0 everywhere: no position, whatever the grid corner says.
    Image flat;
    flat.width = 80;
    flat.height = 60;
    flat.allocate(1);
    std::fill_n(flat.plane(1).data(), flat.pixel_count(), 7.0f);
    ShiftContext fctx;
    search_template(flat, 1, flat, 1, {20, 20, 40, 40}, {20, 20, 40, 40}, 100, false, fctx);
    EXPECT_EQ(fctx.quality, 0);

    // Itself: found in place with a high quality.
    ShiftContext sctx;
    p = search_template(im, 1, im, 1, {45, 25, 75, 55}, {45, 25, 75, 55}, 100, false, sctx);
    EXPECT_NEAR(p.x, 60, 0.5);
    EXPECT_NEAR(p.y, 40, 0.5);
    EXPECT_GT(sctx.quality, 2);
}

TEST(RectangleMeasurement, SmallAndTinyImagesNeverReadOutside) {
    const Image im = star_field(40, 30, {{20.4, 15.2, 5000}}, 1.8, 500, 5, 51);
    int px = 0, py = 0;
    float level = 0;
    // A 2x2 rectangle with the largest peak radius: the box shrinks to fit.
    EXPECT_TRUE(brightest_spot(im, 1, {19, 14, 20, 15}, 5, px, py, level));
    EXPECT_TRUE(px >= 19 && px <= 20 && py >= 14 && py <= 15);

    // A star at the image corner: the 32x32 box reads transparent outside.
    ShiftContext ctx;
    const MeasureResult m = measure_rectangle(im, {0, 0, 39, 29}, 5, {}, false, false, -1, ctx);
    EXPECT_NEAR(m.position.x, 20.4, 0.1);
    EXPECT_NEAR(m.position.y, 15.2, 0.1);
    EXPECT_GE(m.peak_radius, 1);
    EXPECT_LE(m.peak_radius, 5);

    // One pixel high: nothing measurable, count 0.
    Image thin;
    thin.width = 50;
    thin.height = 1;
    thin.allocate(1);
    std::fill_n(thin.plane(1).data(), 50, 1.0f);
    Marks marks;
    marks.add(Mark::rectangle(0, 0, 49, 0));
    ShiftContext tctx;
    EXPECT_EQ(determine_pair_shift(thin, marks, thin, marks, false, tctx).count, 0);
    PixelRect r{0, 0, 49, 0};
    EXPECT_FALSE(clamp_to_image(thin, r));
}

/// A bright disk on a dark sky.
Image disk(int w, int h, double cx, double cy, double radius) {
    Image im;
    im.width = w;
    im.height = h;
    im.allocate(1);
    float* p = im.plane(1).data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double inside = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const double dx = x - 0.375 + 0.25 * i - cx, dy = y - 0.375 + 0.25 * j - cy;
                    inside += dx * dx + dy * dy <= radius * radius;
                }
            p[size_t(y) * size_t(w) + size_t(x)] = float(100 + 10000 * inside / 16);
        }
    im.min_value = im.plane_min[0] = 100;
    im.max_value = im.plane_max[0] = 10100;
    return im;
}

TEST(PlanetEdges, DiskCentreAndTheWideRectangleRule) {
    const Image im = disk(420, 300, 210.3, 150.6, 80);
    ShiftContext ctx;
    const PlanetEdges e = detect_planet_edges(im, {50, 20, 370, 280}, ctx);
    EXPECT_NEAR(e.centre.x, 210.3, 0.2);
    EXPECT_NEAR(e.centre.y, 150.6, 0.2);
    EXPECT_EQ(ctx.quality, 99);

    // 301 pixels wide: the edges, even with the centroid method; 300: a star fit,
    // which on a disk finds a point on the flat top, not its centre.
    ShiftContext a, b;
    const MeasureResult wide = measure_rectangle(im, {50, 20, 351, 280}, 1, {}, false, false, -1, a);
    EXPECT_NEAR(wide.position.x, 210.3, 0.3);
    EXPECT_NEAR(wide.position.y, 150.6, 0.3);
    const MeasureResult narrow =
        measure_rectangle(im, {50, 20, 350, 280}, 1, {}, false, false, -1, b);
    EXPECT_GT(std::hypot(narrow.position.x - 210.3, narrow.position.y - 150.6), 1.0);

    // A disk cut by the rectangle: the walk reaches its border, quality 0.
    ShiftContext c;
    detect_planet_edges(im, {180, 120, 240, 180}, c);
    EXPECT_EQ(c.quality, 0);
}

/// A star field seen through a colour mosaic: green where x + y is odd, red and blue
/// pixels darker.
Image mosaic(const std::vector<Star>& stars, unsigned seed) {
    Image im = star_field(200, 150, stars, 2.2, 500, 5, seed);
    float* p = im.plane(1).data();
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if ((x + y) % 2 == 0) p[size_t(y) * 200 + size_t(x)] *= (y % 2 ? 0.4f : 0.6f);
    im.cfa_pattern = 0x94949494u;
    recompute_statistics(im);
    return im;
}

TEST(RectangleMeasurement, MosaicStarsByExtentThenTemplate) {
    const std::vector<Star> stars = {{80.3, 70.6, 15000}};
    const Image ref = mosaic(stars, 61);
    const Image other = mosaic({{83.7, 68.2, 15000}}, 62);
    ShiftContext ctx;
    const MeasureResult a =
        measure_rectangle(ref, {70, 60, 90, 80}, 1, {}, true, false, -1, ctx);
    // The extent walk centres on whole pixels.
    EXPECT_NEAR(a.position.x, 80.3, 1.0);
    EXPECT_NEAR(a.position.y, 70.6, 1.0);
    EXPECT_EQ(a.position.x, std::floor(a.position.x));
    // The other image: the template search refines to a fraction of a pixel, carried
    // over to the reference's point.
    const MeasureResult b =
        measure_rectangle(other, {73, 58, 93, 78}, a.peak_radius, a.position, true, true, -1, ctx,
                          &ref);
    EXPECT_NEAR(b.position.x - a.position.x, 3.4, 0.2);
    EXPECT_NEAR(b.position.y - a.position.y, -2.4, 0.2);
    EXPECT_GT(ctx.quality, 2);
}

TEST(MeasuringPlane, GreenForColourFirstForMosaics) {
    Image im;
    im.width = im.height = 4;
    im.allocate(1);
    EXPECT_EQ(measuring_plane(im), 1);
    im.allocate(3);
    im.plane_count = 3;
    EXPECT_EQ(measuring_plane(im), 2);
    im.cfa_pattern = 0x94949494u;
    EXPECT_EQ(measuring_plane(im), 1);
}

}  // namespace
}  // namespace kv
