// Aligning and adding frames against OpenCV at the same thread count, in the same run:
// 16 frames of 2048 x 2048 float32 added onto a reference, each moved by its own
// transform (a sub-pixel translation, or a similarity with a small turn and scale) with
// bicubic interpolation. The peer is cv::warpAffine (INTER_CUBIC) + cv::accumulate; ours
// is combine_shifted. Also one frame resampled onto the reference: resample_onto
// against warpAffine alone.
// Counters as bench/opencv_compare.h says (goal: ratio >= 1.0).
//
// What differs in the work: ours also finds both images' 30 % background levels (two
// histogram passes per frame), skips transparent taps and normalises by the weight sum,
// and marks positions beyond the other image as without data; OpenCV does none of that.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_compare.h"
#include "stack/combine.h"

namespace {

constexpr int kSize = 2048;
constexpr int kFrames = 16;

kv::Image make_frame(int k) {
    kv::Image s;
    s.width = s.height = kSize;
    s.allocate(1);
    float* d = s.plane(1).data();
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            d[size_t(y) * kSize + x] = 1000 + 200 * std::sin(x * 0.001f + k) +
                                       30 * std::sin(x * 0.7f + y * 1.3f + k);
    return s;
}

const std::vector<kv::Image>& frames() {
    static const std::vector<kv::Image> f = [] {
        std::vector<kv::Image> v;
        for (int k = 0; k < kFrames; ++k) v.push_back(make_frame(k));
        return v;
    }();
    return f;
}

kv::AlignmentTransform transform_of(int k, bool similarity) {
    kv::AlignmentTransform t;
    const double dx = 0.37 + 0.61 * k, dy = -0.23 - 0.41 * k;
    if (!similarity) {
        t.count = 1;
        t.dx = t.ox = dx;
        t.dy = t.oy = dy;
        return t;
    }
    const double a = (0.1 + 0.05 * k) * M_PI / 180, s = 1 + 0.0003 * k;
    t.count = 2;
    t.c = s * std::cos(a);
    t.sn = s * std::sin(a);
    t.ox = dx;
    t.oy = dy;
    return t;
}

// OpenCV maps destination to source with WARP_INVERSE_MAP by the same matrix.
cv::Mat matrix_of(const kv::AlignmentTransform& t) {
    return (cv::Mat_<double>(2, 3) << t.c, -t.sn, t.ox, t.sn, t.c, t.oy);
}



void align_add(benchmark::State& state, bool similarity) {
    const auto& f = frames();
    kv::Image sum;
    cv::Mat acc, warped;
    kv::bench::compare_with_opencv(
        state,
        [&](const kv::Run& run) {
            // The sum's planes are reused, as the peer's accumulator is.
            if (sum.width != kSize) sum = f[0];
            std::copy_n(f[0].plane(1).data(), f[0].pixel_count(), sum.plane(1).data());
            for (int k = 1; k < kFrames; ++k) {
                kv::CombineParams p;
                p.transform = transform_of(k, similarity);
                p.method = kv::Interpolation::bicubic;
                if (!kv::combine_shifted(sum, f[size_t(k)], p, run)) std::abort();
            }
        },
        [&] {
            kv::bench::plane_mat(f[0]).copyTo(acc);
            for (int k = 1; k < kFrames; ++k) {
                cv::warpAffine(kv::bench::plane_mat(f[size_t(k)]), warped, matrix_of(transform_of(k, similarity)),
                               acc.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP);
                cv::accumulate(warped, acc);
            }
        });
}

void resample(benchmark::State& state, bool similarity) {
    const auto& f = frames();
    kv::Image target;
    cv::Mat warped;
    const kv::AlignmentTransform t = transform_of(5, similarity);
    kv::bench::compare_with_opencv(
        state,
        [&](const kv::Run& run) {
            target = f[0];
            if (!kv::resample_onto(f[1], target, t, kv::Interpolation::bicubic, run)) std::abort();
        },
        [&] {
            cv::warpAffine(kv::bench::plane_mat(f[1]), warped, matrix_of(t), kv::bench::plane_mat(f[0]).size(),
                           cv::INTER_CUBIC | cv::WARP_INVERSE_MAP);
        });
}

void BM_AlignAddTranslation(benchmark::State& s) { align_add(s, false); }
void BM_AlignAddSimilarity(benchmark::State& s) { align_add(s, true); }
void BM_ResampleOntoTranslation(benchmark::State& s) { resample(s, false); }
void BM_ResampleOntoSimilarity(benchmark::State& s) { resample(s, true); }

BENCHMARK(BM_AlignAddTranslation)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignAddSimilarity)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleOntoTranslation)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleOntoSimilarity)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
