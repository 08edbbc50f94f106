// Geometry kernels on a 4096 x 4096 float32 plane against OpenCV (resize, warpAffine)
// with the matching interpolation, at the same thread count, in the same run.
// Counters as bench/opencv_compare.h says (goal: ratio >= 1.0).
//
// Note on the kernels: our bicubic is a = -0.8 (OpenCV -0.75), our Lanczos has 6 taps
// (OpenCV's LANCZOS4 has 8), and our samplers skip transparent pixels and normalise by
// the weight sum, which OpenCV does not do. Reductions: our anti-moire path widens the
// kernel (it filters), OpenCV's INTER_CUBIC only samples; our plain path averages pixel
// pairs, which is what OpenCV's INTER_AREA does at 0.5.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_compare.h"
#include "process/geometry/geometry.h"

namespace {

constexpr int kSize = 4096;

const kv::Image& source() {
    static const kv::Image im = [] {
        kv::Image s;
        s.width = s.height = kSize;
        s.allocate(1);
        float* d = s.plane(1).data();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                d[size_t(y) * kSize + x] =
                    1000 + 200 * std::sin(x * 0.001f) + 30 * std::sin(x * 0.7f + y * 1.3f);
        return s;
    }();
    return im;
}

const cv::Mat& source_mat() {
    static const cv::Mat m(kSize, kSize, CV_32F, const_cast<float*>(source().plane(1).data()));
    return m;
}


void resize_case(benchmark::State& state, double factor, kv::Interpolation method, bool anti_moire,
                 int cv_method) {
    kv::Image out;
    cv::Mat peer;
    kv::bench::compare_with_opencv(
        state,
        [&](const kv::Run& run) {
            kv::Status s =
                kv::resize_image(source(), out, {factor, factor, method, anti_moire}, run);
            if (!s) state.SkipWithError(s.detail().c_str());
            benchmark::DoNotOptimize(out.plane(1).data());
        },
        [&] {
            cv::resize(source_mat(), peer, cv::Size(), factor, factor, cv_method);
            benchmark::DoNotOptimize(peer.data);
        });
}

void BM_ResizeUpBicubic(benchmark::State& s) {
    resize_case(s, 2, kv::Interpolation::bicubic, false, cv::INTER_CUBIC);
}
void BM_ResizeUpLanczos(benchmark::State& s) {
    resize_case(s, 2, kv::Interpolation::lanczos3, false, cv::INTER_LANCZOS4);
}
void BM_ResizeDownBicubicAntiMoire(benchmark::State& s) {
    resize_case(s, 0.5, kv::Interpolation::bicubic, true, cv::INTER_CUBIC);
}
void BM_ResizeDownLanczosAntiMoire(benchmark::State& s) {
    resize_case(s, 0.5, kv::Interpolation::lanczos3, true, cv::INTER_LANCZOS4);
}
void BM_ResizeDownPairsVsArea(benchmark::State& s) {
    resize_case(s, 0.5, kv::Interpolation::bicubic, false, cv::INTER_AREA);
}
// The anti-moire reduction filters with a widened kernel of 8 taps per axis; INTER_AREA
// at 0.5 only averages pixel pairs, so this ratio is not like for like (it is the peer
// a user would reach for to reduce without moire).
void BM_ResizeDownAntiMoireVsArea(benchmark::State& s) {
    resize_case(s, 0.5, kv::Interpolation::bicubic, true, cv::INTER_AREA);
}

void warp_case(benchmark::State& state, bool rotate, kv::Interpolation method, int cv_method) {
    kv::Image out;
    cv::Mat peer;
    const double angle = 10, dx = 2.3, dy = 1.7;
    kv::bench::compare_with_opencv(
        state,
        [&](const kv::Run& run) {
            kv::Status s =
                rotate ? kv::rotate_image(source(), out,
                                          {angle, kv::RotateFraming::cut_scaled, method}, run)
                       : kv::shift_image(source(), out, {dx, dy, method},
                                         {0, 0, kSize - 1, kSize - 1}, run);
            if (!s) state.SkipWithError(s.detail().c_str());
            benchmark::DoNotOptimize(out.plane(1).data());
        },
        [&] {
            // The same mapping: a turn about the centre (negative angle is clockwise in
            // OpenCV's convention) or a translation, the same output size.
            cv::Mat m = rotate
                            ? cv::getRotationMatrix2D(
                                  cv::Point2f((kSize - 1) / 2.0f, (kSize - 1) / 2.0f), -angle, 1.0)
                            : (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
            cv::warpAffine(source_mat(), peer, m, cv::Size(kSize, kSize), cv_method,
                           cv::BORDER_CONSTANT, cv::Scalar(-1e11));
            benchmark::DoNotOptimize(peer.data);
        });
}

void BM_ShiftBicubic(benchmark::State& s) {
    warp_case(s, false, kv::Interpolation::bicubic, cv::INTER_CUBIC);
}
void BM_ShiftLanczos(benchmark::State& s) {
    warp_case(s, false, kv::Interpolation::lanczos3, cv::INTER_LANCZOS4);
}
void BM_ShiftLinear(benchmark::State& s) {
    warp_case(s, false, kv::Interpolation::linear, cv::INTER_LINEAR);
}
void BM_RotateBicubic(benchmark::State& s) {
    warp_case(s, true, kv::Interpolation::bicubic, cv::INTER_CUBIC);
}
void BM_RotateLanczos(benchmark::State& s) {
    warp_case(s, true, kv::Interpolation::lanczos3, cv::INTER_LANCZOS4);
}
void BM_RotateLinear(benchmark::State& s) {
    warp_case(s, true, kv::Interpolation::linear, cv::INTER_LINEAR);
}

#define KV_GEOMETRY_BENCH(name) \
    BENCHMARK(name)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()

KV_GEOMETRY_BENCH(BM_ResizeUpBicubic);
KV_GEOMETRY_BENCH(BM_ResizeUpLanczos);
KV_GEOMETRY_BENCH(BM_ResizeDownBicubicAntiMoire);
KV_GEOMETRY_BENCH(BM_ResizeDownLanczosAntiMoire);
KV_GEOMETRY_BENCH(BM_ResizeDownPairsVsArea);
KV_GEOMETRY_BENCH(BM_ResizeDownAntiMoireVsArea);
KV_GEOMETRY_BENCH(BM_ShiftBicubic);
KV_GEOMETRY_BENCH(BM_ShiftLanczos);
KV_GEOMETRY_BENCH(BM_ShiftLinear);
KV_GEOMETRY_BENCH(BM_RotateBicubic);
KV_GEOMETRY_BENCH(BM_RotateLanczos);
KV_GEOMETRY_BENCH(BM_RotateLinear);

}  // namespace

BENCHMARK_MAIN();
