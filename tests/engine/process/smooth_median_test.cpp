// The shaped median filter against a naive sort over the window drawn as a mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image_assert.h"
#include "process/smooth/median.h"
#include "op_kernel.h"

namespace kv {
namespace {

// The windows as the user sees them, 7 x 7, centre in the middle.
const std::pair<int, const char*> kMasks[] = {
    {5,
     "......."
     "......."
     "...#..."
     "..###.."
     "...#..."
     "......."
     "......."},
    {9,
     "......."
     "......."
     "..###.."
     "..###.."
     "..###.."
     "......."
     "......."},
    {13,
     "......."
     "...#..."
     "..###.."
     ".#####."
     "..###.."
     "...#..."
     "......."},
    {21,
     "......."
     "..###.."
     ".#####."
     ".#####."
     ".#####."
     "..###.."
     "......."},
    {29,
     "...#..."
     ".#####."
     ".#####."
     "#######"
     ".#####."
     ".#####."
     "...#..."},
    {37,
     "..###.."
     ".#####."
     "#######"
     "#######"
     "#######"
     ".#####."
     "..###.."},
    {45,
     ".#####."
     "#######"
     "#######"
     "#######"
     "#######"
     "#######"
     ".#####."},
};

// Collects the defined samples under the mask that lie inside the region, without clamping at its
// edges, then adds weight − 1 more copies of the centre. The centre is in every mask and only
// defined centres are checked, so v is never empty.
float naive_median(const Image& im, int p, int x, int y, const char* mask, int weight,
                   const WorkRegion& r) {
    std::vector<float> v;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            if (mask[(dy + 3) * 7 + dx + 3] != '#') continue;
            const int xx = x + dx, yy = y + dy;
            if (xx < r.x0 || xx > r.x1 || yy < r.y0 || yy > r.y1) continue;
            const float s = im.plane(p)[size_t(yy) * im.width + xx];
            if (is_defined(s)) v.push_back(s);
        }
    for (int k = 1; k < weight; ++k) v.push_back(im.plane(p)[size_t(y) * im.width + x]);
    std::sort(v.begin(), v.end());
    // An even count interpolates between the two middle values. Four values give pos 1.5 and v[1]
    // + 0.5·(v[2] − v[1]). An odd count lands on one value.
    const double pos = (v.size() - 1) * 0.5;
    const size_t i = size_t(pos);
    return i + 1 < v.size() ? float(v[i] + (pos - i) * (double(v[i + 1]) - v[i])) : v[i];
}

Image speckled(int w, int h, int planes) {
    // About 3 % of samples, r < 30, become holes. The rest take values 30 to 999.
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> u(0, 999);
    return test::make_image(w, h, planes, [&](int, int, int) {
        const int r = u(gen);
        return r < 30 ? double(kTransparent) : double(r);
    });
}

// Mostly plain rows, as in most images: a few transparent pixels, runs of equal values
// and zeros of both signs among noise, so that whole blocks of neighbouring windows go
// through the vector paths next to windows that cannot.
Image sparse(int w, int h) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> u(0, 9999);
    return test::make_image(w, h, 1, [&](int x, int y, int) {
        const int r = u(gen);
        // 8 in 10000 samples become holes and 32 in 10000 become +0 or −0. Every 7th row from row
        // 3 holds a run of 24 equal 250s at x 21..44.
        if (r < 8) return double(kTransparent);
        if (r < 40) return r % 2 ? 0.0 : -0.0;
        if (y % 7 == 3 && x > 20 && x < 45) return 250.0;
        return double(r % 500);
    });
}

// Every pixel of every plane is checked. Inside the region a defined pixel must equal the naive
// median, and anything else must keep its source value.
TEST(Median, MatchesNaiveSortForEveryWindowAndWeight) {
    struct Case {
        Image src;
        std::vector<WorkRegion> regions;
    } cases[] = {{speckled(31, 23, 3), {{0, 0, 30, 22}, {4, 3, 25, 17}}},
                 {sparse(83, 45), {{0, 0, 82, 44}, {3, 2, 77, 40}}}};
    // 2 images × 2 regions × 7 masks × 4 weights make 112 runs.
    for (const auto& [src, regions] : cases)
        for (const WorkRegion& region : regions)
            for (auto [pixels, mask] : kMasks)
                for (int weight : {1, 2, 5, 20}) {
                    MedianParams mp;
                    mp.pixels = pixels;
                    mp.centre_weight = weight;
                    Image dst = src;
                    kv::Run run;
                    ASSERT_TRUE(median_filter(src, dst, mp, region, run).ok());
                    for (int p = 1; p <= src.plane_count; ++p)
                        for (int y = 0; y < src.height; ++y)
                            for (int x = 0; x < src.width; ++x) {
                                const size_t i = size_t(y) * src.width + x;
                                const bool inside = x >= region.x0 && x <= region.x1 &&
                                                    y >= region.y0 && y <= region.y1;
                                const float expect =
                                    inside && is_defined(src.plane(p)[i])
                                        ? naive_median(src, p, x, y, mask, weight, region)
                                        : src.plane(p)[i];
                                ASSERT_EQ(dst.plane(p)[i], expect)
                                    << "n " << pixels << " m " << weight << " at " << x << "," << y;
                            }
                }
}

// With weight 1, the 5-pixel window holds four 100s and one 900, so the median is 100. Weight 20
// adds 19 copies of 900, giving four 100s against twenty 900s, so the median is 900.
TEST(Median, CentreWeightDecidesAboutASingleBrightPixel) {
    Image src =
        test::make_image(9, 9, 1, [](int x, int y, int) { return x == 4 && y == 4 ? 900 : 100; });
    kv::Run run;
    for (auto [weight, survives] : {std::pair{1, false}, {20, true}}) {
        MedianParams mp;
        mp.pixels = 5;
        mp.centre_weight = weight;
        Image dst = src;
        ASSERT_TRUE(median_filter(src, dst, mp, {0, 0, 8, 8}, run).ok());
        EXPECT_EQ(dst.plane(1)[4 * 9 + 4], survives ? 900 : 100) << weight;
    }
}

// The default parameters must give the same bytes for 1, 2 and 3 threads.
TEST(Median, ThreadsUniformAndParameters) {
    Image src = speckled(80, 70, 1);
    kv::Run one;
    MedianParams mp;
    Image ref = src;
    ASSERT_TRUE(median_filter(src, ref, mp, {0, 0, 79, 69}, one).ok());
    for (int t : {2, 3}) {
        kv::Run many;
        many.threads = t;
        Image dst = src;
        ASSERT_TRUE(median_filter(src, dst, mp, {0, 0, 79, 69}, many).ok());
        EXPECT_IMAGE_IDENTICAL(dst, ref);
    }
    Image flat = test::make_image(20, 20, 1, [](int, int, int) { return 77.0; });
    Image out = flat;
    mp.pixels = 45;
    // A flat image stays flat even under the largest, 45-pixel window.
    ASSERT_TRUE(median_filter(flat, out, mp, {0, 0, 19, 19}, one).ok());
    EXPECT_IMAGE_IDENTICAL(out, flat);
    // A window of 7 pixels and centre weights of 0 and 21 are each rejected.
    for (auto [pixels, weight] : {std::pair{7, 1}, {9, 0}, {9, 21}}) {
        mp.pixels = pixels;
        mp.centre_weight = weight;
        EXPECT_EQ(median_filter(flat, out, mp, {0, 0, 19, 19}, one).code(), Error::bad_parameter);
    }
    OpValues v;
    // The summary lists the first two values in brackets: " [21,3]".
    v.p = {21, 3, 0};
    std::string summary;
    out = flat;
    ASSERT_TRUE(test::op_kernel("median")(flat, out, v, {0, 0, 19, 19}, one, summary).ok());
    EXPECT_EQ(summary, " [21,3]");
}

}  // namespace
}  // namespace kv
