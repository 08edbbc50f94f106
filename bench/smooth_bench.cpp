// Smoothing kernels side by side with OpenCV on the same 4096 x 4096 float plane, each
// pair with 1 and 2 threads (the last argument): our Run gets that many threads, OpenCV
// cv::setNumThreads of the same. The non-local-means pair runs on 1024 x 1024, 8-bit
// for the peer (fastNlMeansDenoising takes no float input), so its ratio compares
// different work and only shows the order of magnitude.

#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <random>

#include "core/run.h"
#include "image/image.h"
#include "process/smooth/gauss.h"
#include "process/smooth/median.h"
#include "process/smooth/nlm.h"

namespace {

using namespace kv;

Image& test_image(int size) {
    static Image big, small;
    Image& im = size == 4096 ? big : small;
    if (im.width != size) {
        im.width = im.height = size;
        im.allocate(1);
        std::mt19937 gen(1);
        std::normal_distribution<float> n(0, 8);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                im.plane(1)[size_t(y) * size + x] =
                    1000 + 500 * std::sin(x * 0.01f) * std::cos(y * 0.013f) + n(gen);
    }
    return im;
}

// The thread count of the run, for us and for the peer alike.
Run threads_run(const benchmark::State& state, int arg) {
    Run r;
    r.threads = int(state.range(arg));
    cv::setNumThreads(r.threads);
    return r;
}

cv::Mat as_mat(Image& im) {
    return cv::Mat(im.height, im.width, CV_32F, im.plane(1).data());
}

// Arguments: Gaussian deviation sigma in pixels, threads. Our radius is sigma x 1.49.
void gauss_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sigma", "threads"});
    for (int sigma : {2, 10})
        for (int threads : {1, 2}) b->Args({sigma, threads});
}

void BM_GaussBlur(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    GaussParams p;
    p.radius = double(state.range(0)) * 1.49;
    Run run = threads_run(state, 1);
    for (auto _ : state) benchmark::DoNotOptimize(gauss_blur(src, dst, p, {0, 0, 4095, 4095}, run));
}
BENCHMARK(BM_GaussBlur)->Apply(gauss_args)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvGaussianBlur(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    threads_run(state, 1);
    const double sigma = double(state.range(0));
    cv::Mat in = as_mat(src), out = as_mat(dst);
    for (auto _ : state)
        cv::GaussianBlur(in, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
}
BENCHMARK(BM_OpenCvGaussianBlur)->Apply(gauss_args)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: OpenCV's square window side (3 or 5), threads. Our nearest windows are 3 x 3
// (9 pixels) and 5 x 5 without its four corners (21 pixels): the window list has no full
// 5 x 5, so the 5 pair compares 21 samples with medianBlur's 25.
void median_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"side", "threads"});
    for (int side : {3, 5})
        for (int threads : {1, 2}) b->Args({side, threads});
}

void BM_Median(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    MedianParams p;
    p.pixels = state.range(0) == 3 ? 9 : 21;
    Run run = threads_run(state, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(median_filter(src, dst, p, {0, 0, 4095, 4095}, run));
}
BENCHMARK(BM_Median)->Apply(median_args)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvMedianBlur(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    threads_run(state, 1);
    cv::Mat in = as_mat(src), out = as_mat(dst);
    for (auto _ : state) cv::medianBlur(in, out, int(state.range(0)));
}
BENCHMARK(BM_OpenCvMedianBlur)->Apply(median_args)->Unit(benchmark::kMillisecond)->UseRealTime();

// Patch 7 x 7, search 21 x 21 for both; argument: threads.
void BM_Nlm(benchmark::State& state) {
    Image& src = test_image(1024);
    Image dst = src;
    NlmParams p;
    p.patch_radius = 3;
    p.search_radius = 10;
    Run run = threads_run(state, 0);
    for (auto _ : state) benchmark::DoNotOptimize(nlm_filter(src, dst, p, {0, 0, 1023, 1023}, run));
}
BENCHMARK(BM_Nlm)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(2);

void BM_OpenCvFastNlMeans(benchmark::State& state) {
    Image& src = test_image(1024);
    threads_run(state, 0);
    cv::Mat in8, out8;
    as_mat(src).convertTo(in8, CV_8U, 255.0 / 2000);
    for (auto _ : state) cv::fastNlMeansDenoising(in8, out8, 3, 7, 21);
}
BENCHMARK(BM_OpenCvFastNlMeans)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
