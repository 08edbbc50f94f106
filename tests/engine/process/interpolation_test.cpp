// Kernel tables and samplers, checked against a naive weighted sum written here.

#include "process/geometry/interpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image_assert.h"

namespace kv {
namespace {

constexpr Interpolation kAll[] = {Interpolation::linear, Interpolation::neural,
                                  Interpolation::bicubic, Interpolation::dsinc,
                                  Interpolation::lanczos3};

const char* name(Interpolation m) {
    static const char* names[] = {"linear", "neural", "bicubic", "dsinc", "lanczos3"};
    return names[int(m)];
}

// A rough, deterministic test picture with a few transparent pixels.
Image rough(int w, int h, bool holes) {
    return test::make_image(w, h, 1, [&](int x, int y, int) {
        if (holes && (x * 5 + y * 11) % 17 == 0) return double(kTransparent);
        return 100 + 50 * std::sin(x * 0.9 + y * 0.4) + ((x * 7 + y * 3) % 11);
    });
}

TEST(KernelTable, WholeDistancesAndSymmetry) {
    for (Interpolation m : kAll) {
        const KernelTable& t = kernel_table(m);
        for (int i = -8; i <= 8; ++i) EXPECT_EQ(t.at(i), i == 0 ? 1.0f : 0.0f) << name(m) << i;
        for (int i = 1; i <= 800; ++i)
            ASSERT_EQ(t.entry[size_t(800 + i)], t.entry[size_t(800 - i)]) << name(m) << i;
        EXPECT_EQ(t.at(8.5), 0.0f);
        EXPECT_EQ(t.at(-100), 0.0f);
    }
    // The cubic kernels at a few places against the closed form.
    EXPECT_FLOAT_EQ(kernel_table(Interpolation::bicubic).at(0.5), float(cubic_kernel(0.5, -0.8)));
    EXPECT_FLOAT_EQ(kernel_table(Interpolation::neural).at(1.25),
                    float(cubic_kernel(1.25, -0.375)));
}

// The weights a sampler uses over its taps add up to 1 at every table step: exactly
// for the linear and cubic kernels, nearly for the windowed sincs (the samplers divide
// by the weight sum, so the deviation never shows as a brightness change).
TEST(KernelTable, WeightsSumToOneAtEveryStep) {
    struct Row {
        Interpolation method;
        double tolerance;
    } rows[] = {{Interpolation::linear, 1e-6},
                {Interpolation::neural, 1e-6},
                {Interpolation::bicubic, 1e-6},
                {Interpolation::lanczos3, 0.01},
                {Interpolation::dsinc, 0.005}};
    for (const Row& r : rows) {
        const KernelTable& t = kernel_table(r.method);
        double worst = 0;
        for (int step = 0; step < 100; ++step) {
            const double f = step / 100.0;
            double sum = 0;
            for (int c = t.first_tap; c <= t.last_tap; ++c) sum += t.at(c - f);
            worst = std::max(worst, std::fabs(sum - 1));
        }
        EXPECT_LT(worst, r.tolerance) << name(r.method);
    }
}

// Naive sample: every tap of the method, weight from the closed-form kernel at the
// distance rounded to 0.01 (linear: exact), transparent and outside taps left out.
float naive_sample(const Image& im, Interpolation m, double x, double y) {
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    const KernelTable& t = kernel_table(m);
    auto w = [&](double d) {
        return m == Interpolation::linear ? std::max(0.0, 1 - std::fabs(d))
                                          : kernel_value(m, std::nearbyint(d * 100) / 100);
    };
    double sum = 0, weight = 0;
    for (int r = t.first_tap; r <= t.last_tap; ++r)
        for (int c = t.first_tap; c <= t.last_tap; ++c) {
            const int xx = ix + c, yy = iy + r;
            if (xx < 0 || yy < 0 || xx >= im.width || yy >= im.height) continue;
            const float v = im.plane(1)[size_t(yy) * im.width + xx];
            if (!is_defined(v)) continue;
            const double k = w(c - fx) * w(r - fy);
            sum += k * v;
            weight += k;
        }
    return weight > 0.3 ? float(sum / weight) : kTransparent;
}

TEST(Sample2D, MatchesNaiveWeightedSum) {
    const Image im = rough(23, 19, true);
    const PlaneRef p{im.plane(1).data(), im.width, im.height};
    for (Interpolation m : kAll)
        for (int i = 0; i < 400; ++i) {
            // Positions over the whole plane including its edges and just outside.
            const double x = std::fmod(i * 1.618034, 24.4) - 0.7;
            const double y = std::fmod(i * 0.37, 19.5) - 0.4;
            const float want = naive_sample(im, m, x, y);
            const float got = sample_2d(p, m, x, y);
            if (!is_defined(want)) {
                EXPECT_FALSE(is_defined(got)) << name(m) << " at " << x << ", " << y;
                continue;
            }
            EXPECT_NEAR(got, want, 2e-3) << name(m) << " at " << x << ", " << y;
        }
}

TEST(Sample2D, WholePositionsGiveThePixelItself) {
    const Image im = rough(12, 9, true);
    const PlaneRef p{im.plane(1).data(), im.width, im.height};
    for (Interpolation m : kAll)
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const float v = im.plane(1)[size_t(y) * im.width + x];
                const float got = sample_2d(p, m, x, y);
                if (is_defined(v))
                    ASSERT_EQ(got, v) << name(m) << " (" << x << ", " << y << ")";
                else  // the other taps weigh 0 there, whatever they hold
                    ASSERT_FALSE(is_defined(got)) << name(m) << " (" << x << ", " << y << ")";
            }
}

TEST(Sample2D, WeightedVariant) {
    const Image im = rough(10, 10, false);
    const PlaneRef p{im.plane(1).data(), im.width, im.height};
    WeightedSample inside = sample_2d_weighted(p, Interpolation::bicubic, 4.3, 5.6);
    EXPECT_EQ(inside.value, sample_2d(p, Interpolation::bicubic, 4.3, 5.6));
    EXPECT_NEAR(inside.weight, 1, 1e-5);
    // Negative positions carry no data here (sample_2d counts them as 0).
    for (auto [x, y] : {std::pair{-0.1, 3.0}, {3.0, -2.0}}) {
        WeightedSample outside = sample_2d_weighted(p, Interpolation::bicubic, x, y);
        EXPECT_EQ(outside.weight, 0);
        EXPECT_FALSE(is_defined(outside.value));
    }
    // At the corner only a quarter of the bilinear weight lies inside.
    WeightedSample corner = sample_2d_weighted(p, Interpolation::linear, 9.5, 9.5);
    EXPECT_FLOAT_EQ(corner.weight, 0.25f);
    EXPECT_FALSE(is_defined(corner.value));  // 0.25 <= 0.3
}

TEST(SampleLine, RowAndColumnAgreeWithTwoDimensionalSampling) {
    const Image im = rough(17, 15, true);
    const PlaneRef p{im.plane(1).data(), im.width, im.height};
    for (Interpolation m : kAll)
        for (double t : {0.0, 0.25, 3.5, 7.01, 15.9, 16.5}) {
            // On a whole row the other axis has one tap of weight 1.
            EXPECT_EQ(sample_row(p, 6, m, t), sample_2d(p, m, t, 6)) << name(m) << t;
            EXPECT_EQ(sample_column(p, 4, m, t), sample_2d(p, m, 4, t)) << name(m) << t;
        }
}

TEST(LinearInRow, Cases) {
    const float row[] = {10, 20, kTransparent, 40};
    struct Case {
        double x;
        float want;
    } cases[] = {
        {0, 10},
        {0.25, 12.5},
        {1, 20},
        {1.5, 20},  // transparent neighbour left out
        {2, kTransparent},
        {2.75,
         40},  // exactly at a transparent pixel   {3, 40},  {-0.5, 10},     // only the inside tap
        {3.5, 40},
        {-1.5, kTransparent},
        {4, kTransparent},
        {NAN, kTransparent},
    };
    for (const Case& c : cases) {
        const float got = linear_in_row(row, 4, c.x);
        if (is_defined(c.want))
            EXPECT_FLOAT_EQ(got, c.want) << c.x;
        else
            EXPECT_FALSE(is_defined(got)) << c.x;
    }
}

// The column pass done row by row must give the same bits as resampling each column.
TEST(LineResampler, RowsAndColumnsGiveTheSameBits) {
    const Image im = rough(9, 21, true);
    for (Interpolation m : kAll) {
        LineResampler r = LineResampler::sampling(
            im.height, 30, m, [](int n) { return n * 0.7 - 0.2; }, [](int n) { return n != 5; });
        std::vector<float> by_rows(size_t(30 * im.width)), weight(size_t(im.width));
        for (int n = 0; n < 30; ++n)
            r.apply_rows(im.plane(1).data(), size_t(im.width), n, 0, im.width,
                         by_rows.data() + size_t(n * im.width), weight.data());
        std::vector<float> column(30);
        for (int x = 0; x < im.width; ++x) {
            r.apply_line(im.plane(1).data() + x, im.width, column.data());
            for (int n = 0; n < 30; ++n) {
                ASSERT_EQ(std::memcmp(&column[size_t(n)], &by_rows[size_t(n * im.width + x)], 4), 0)
                    << name(m) << " column " << x << " output " << n;
            }
            EXPECT_FALSE(is_defined(column[5]));  // marked outside
        }
    }
}

// A line resampler gives the same bits whether its outputs go through the blocks of the
// vector path (stride 1) or one at a time: every tap count the blocks take, clipped taps
// at the ends, outputs marked outside, and taps on NaN, infinities, -0, transparent
// values and values just above the transparent limit.
TEST(LineResampler, BlocksGiveTheBitsOfOneOutputAtATime) {
    const float specials[] = {kTransparent, NAN, INFINITY, -0.0f, -1e9f + 64, -3e38f};
    std::vector<float> line(301);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = i % 23 == 7 ? specials[i / 23 % 6] : float(100 + 40 * std::sin(i * 0.7));
    auto check = [&](const LineResampler& r, const char* what) {
        std::vector<float> out(size_t(r.output_length()));
        r.apply_line(line.data(), 1, out.data());
        for (int n = 0; n < r.output_length(); ++n) {
            const float want = r.apply_at(line.data(), 1, n);
            ASSERT_EQ(std::memcmp(&out[size_t(n)], &want, sizeof want), 0)
                << what << " output " << n << ": " << out[size_t(n)] << " vs " << want;
        }
    };
    const int length = int(line.size());
    for (Interpolation m : kAll) {
        check(LineResampler::sampling(
                  length, 2 * length, m, [](int n) { return n * 0.5 - 0.25; },
                  [](int n) { return n != 40; }),
              name(m));
        check(LineResampler::sampling(
                  length, length, m, [](int n) { return n - 0.3; }, [](int) { return true; }),
              name(m));
    }
    // The widened kernels of reductions: 8, 12 and 16 taps per output, a count the vector
    // path does not take, and outputs whose taps start before those of the output to
    // their left.
    for (int taps : {8, 12, 16, 5})
        for (int back : {0, 7}) {
            LineResampler r;
            r.threshold = 0.1f;
            std::vector<float> w(static_cast<size_t>(taps));
            for (int n = 0; n < 140; ++n) {
                for (int k = 0; k < taps; ++k)
                    w[size_t(k)] = 0.3f * std::cos(0.4f * float(k - taps / 2) + float(n));
                const int shift = n % 5 == 2 ? -back : 0;
                r.add(std::clamp(2 * n - taps / 2 + shift, 0, length - taps), w.data(), taps);
            }
            check(r, "widened");
        }
}

}  // namespace
}  // namespace kv
