#include "core/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// The helpers pass 32-byte vectors by value; they are always inlined, so the calling
// convention the warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

using simd::Double4;
using simd::Float4;

TEST(Simd, TransposeTurnsRowsIntoColumnsAndBack) {
    Double4 b[4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) b[r][c] = 10 * r + c;
    simd::transpose4(b);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(b[r][c], 10 * c + r) << r << " " << c;
    simd::transpose4(b);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(b[r][c], 10 * r + c) << r << " " << c;
}

TEST(Simd, SlideTakesTheLanesAcrossTwoVectors) {
    using F8 = simd::Vector<float, 8>;
    F8 a, b;
    for (int k = 0; k < 8; ++k) {
        a[k] = float(k);
        b[k] = float(8 + k);
    }
    const F8 one = simd::slide<1>(a, b), seven = simd::slide<7>(a, b);
    const F8 none = simd::slide<0>(a, b), all = simd::slide<8>(a, b);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(one[k], float(1 + k));
        EXPECT_EQ(seven[k], float(7 + k));
        EXPECT_EQ(none[k], a[k]);
        EXPECT_EQ(all[k], b[k]);
    }
}

// Statistics rely on which argument survives a tie of +0 and -0 and a NaN.
TEST(Simd, MinAndMaxKeepTheFirstArgumentUnlessTheSecondIsStrictlyBeyond) {
    const float nan = std::nanf("");
    const Float4 a = {0.0f, -0.0f, nan, 1.0f}, b = {-0.0f, 0.0f, 2.0f, nan};
    const Float4 lo = simd::vmin(a, b), hi = simd::vmax(a, b);
    EXPECT_FALSE(std::signbit(lo[0]));
    EXPECT_TRUE(std::signbit(lo[1]));
    EXPECT_TRUE(std::isnan(lo[2]));  // NaN < x is false: the first stays
    EXPECT_EQ(lo[3], 1.0f);
    EXPECT_FALSE(std::signbit(hi[0]));
    EXPECT_TRUE(std::signbit(hi[1]));
    EXPECT_TRUE(std::isnan(hi[2]));
    EXPECT_EQ(hi[3], 1.0f);
}

TEST(Simd, NoneSeesASingleSetLane) {
    simd::Vector<int, 16> v = {};
    EXPECT_TRUE(simd::none(v));
    for (int k = 0; k < 16; ++k) {
        v = simd::Vector<int, 16>{};
        v[k] = 1;
        EXPECT_FALSE(simd::none(v)) << k;
    }
}

// Pieces of a strip at two column offsets, full and partial strips, rows enough to reach
// the read-ahead: every value lands in its buffer place and comes back to its own place,
// and nothing outside the strip is written.
TEST(Simd, StripGatherAndScatterRoundTrip) {
    constexpr int N = 8;
    const int width = 41, rows = simd::kStripAhead + 5;
    for (int cols : {N, 3, 1}) {
        std::vector<float> image(size_t(width) * rows);
        for (size_t i = 0; i < image.size(); ++i) image[i] = float(i);
        const std::array<size_t, 2> parts = {2, 20};
        std::vector<float> line(size_t(rows) * 2 * N, -1.0f);
        simd::gather_strip<N, 2>(image.data(), size_t(width), parts, cols, rows, line.data());
        for (int y = 0; y < rows; ++y)
            for (int p = 0; p < 2; ++p)
                for (int c = 0; c < N; ++c) {
                    const float got = line[size_t(y) * 2 * N + size_t(p) * N + size_t(c)];
                    const float want =
                        c < cols ? image[size_t(y) * width + parts[size_t(p)] + size_t(c)] : -1.0f;
                    ASSERT_EQ(got, want) << cols << " " << y << " " << p << " " << c;
                }
        for (float& v : line) v = -v;
        std::vector<float> back = image;
        simd::scatter_strip<N, 2>(line.data(), cols, rows, back.data(), size_t(width), parts);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + size_t(x);
                const bool inside = (x >= 2 && x < 2 + cols) || (x >= 20 && x < 20 + cols);
                ASSERT_EQ(back[i], inside ? -image[i] : image[i]) << cols << " " << y << " " << x;
            }
    }
}

TEST(Simd, LooseVectorsNeedOnlyTheLaneAlignment) {
    using Loose = simd::LooseVectorOf<double, 4>::type;
    static_assert(alignof(Loose) == alignof(double));
    static_assert(sizeof(Loose) == 4 * sizeof(double));
    std::vector<double> v(9);
    for (size_t i = 0; i < v.size(); ++i) v[i] = double(i);
    // One double past an aligned start: a plain vector load there would need alignment.
    const Loose* p = reinterpret_cast<const Loose*>(v.data() + 1);
    const Loose sum = p[0] + p[1];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sum[k], double(1 + k) + double(5 + k));
}

}  // namespace
}  // namespace kv
