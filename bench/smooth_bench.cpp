// Smoothing kernels side by side with OpenCV on the same 4096 x 4096 float plane and
// the same thread count (the non-local-means pair on 1024 x 1024, 8-bit for the peer).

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

Run threads_run() {
    Run r = all_cores_run();
    cv::setNumThreads(r.threads);
    return r;
}

cv::Mat as_mat(Image& im) {
    return cv::Mat(im.height, im.width, CV_32F, im.plane(1).data());
}

void BM_GaussBlur(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    GaussParams p;
    p.radius = double(state.range(0));
    Run run = threads_run();
    for (auto _ : state) benchmark::DoNotOptimize(gauss_blur(src, dst, p, {0, 0, 4095, 4095}, run));
}
BENCHMARK(BM_GaussBlur)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvGaussianBlur(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    threads_run();
    const double sigma = double(state.range(0)) / 1.49;
    cv::Mat in = as_mat(src), out = as_mat(dst);
    for (auto _ : state)
        cv::GaussianBlur(in, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
}
BENCHMARK(BM_OpenCvGaussianBlur)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Median(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    MedianParams p;
    p.pixels = int(state.range(0));  // 9 = 3 x 3, 21 = 5 x 5 without corners
    Run run = threads_run();
    for (auto _ : state)
        benchmark::DoNotOptimize(median_filter(src, dst, p, {0, 0, 4095, 4095}, run));
}
BENCHMARK(BM_Median)->Arg(9)->Arg(21)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvMedianBlur(benchmark::State& state) {
    Image& src = test_image(4096);
    Image dst = src;
    threads_run();
    cv::Mat in = as_mat(src), out = as_mat(dst);
    for (auto _ : state) cv::medianBlur(in, out, int(state.range(0)));
}
BENCHMARK(BM_OpenCvMedianBlur)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Patch 7 x 7, search 21 x 21 for both.
void BM_Nlm(benchmark::State& state) {
    Image& src = test_image(1024);
    Image dst = src;
    NlmParams p;
    p.patch_radius = 3;
    p.search_radius = 10;
    Run run = threads_run();
    for (auto _ : state) benchmark::DoNotOptimize(nlm_filter(src, dst, p, {0, 0, 1023, 1023}, run));
}
BENCHMARK(BM_Nlm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_OpenCvFastNlMeans(benchmark::State& state) {
    Image& src = test_image(1024);
    threads_run();
    cv::Mat in8, out8;
    as_mat(src).convertTo(in8, CV_8U, 255.0 / 2000);
    for (auto _ : state) cv::fastNlMeansDenoising(in8, out8, 3, 7, 21);
}
BENCHMARK(BM_OpenCvFastNlMeans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
