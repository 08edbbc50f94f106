// Fourier transforms side by side with FFTW (same thread count): the 2D spectrum of a
// 4096 x 4096 image and back, and 1D complex transforms of several length classes.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "core/run.h"
#include "image/image.h"
#include "process/fft/fft.h"
#include "process/fft/fourier_image.h"

namespace {

using namespace kv;

constexpr int kSide = 4096;

Image& test_image() {
    static Image im;
    if (im.width != kSide) {
        im.width = im.height = kSide;
        im.allocate(1);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                im.plane(1)[size_t(y) * kSide + x] = float(std::sin(x * 0.01) + std::cos(y * 0.02));
    }
    return im;
}

void BM_Spectrum2D(benchmark::State& state) {
    Run run = all_cores_run();
    for (auto _ : state) benchmark::DoNotOptimize(spectrum_2d(test_image(), {}, run));
}
BENCHMARK(BM_Spectrum2D)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrumRoundTrip(benchmark::State& state) {
    Run run = all_cores_run();
    auto sp = spectrum_2d(test_image(), {}, run);
    for (auto _ : state) benchmark::DoNotOptimize(image_2d(*sp, 0, 0, run));
}
BENCHMARK(BM_SpectrumRoundTrip)->Name("BM_Image2D")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FftwR2C2D(benchmark::State& state) {
    fftw_plan_with_nthreads(all_cores_run().threads);
    std::vector<double> in(size_t(kSide) * kSide);
    std::vector<fftw_complex> out(size_t(kSide) * (kSide / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_2d(kSide, kSide, in.data(), out.data(), FFTW_ESTIMATE);
    const Image& im = test_image();
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) in[i] = im.plane(1)[i];  // it reads floats too
        fftw_execute(plan);
    }
    fftw_destroy_plan(plan);
}
BENCHMARK(BM_FftwR2C2D)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fft1D(benchmark::State& state) {
    const int n = int(state.range(0));
    auto plan = FftPlan::get(n);
    std::vector<double> re(size_t(n), 1.0), im(size_t(n), 0.5);
    for (auto _ : state) {
        plan->forward(re.data(), im.data());
        benchmark::ClobberMemory();
    }
}

void BM_Fftw1D(benchmark::State& state) {
    const int n = int(state.range(0));
    fftw_plan_with_nthreads(1);
    std::vector<fftw_complex> data(static_cast<size_t>(n));
    for (auto& c : data) c[0] = 1, c[1] = 0.5;
    fftw_plan plan = fftw_plan_dft_1d(n, data.data(), data.data(), FFTW_FORWARD, FFTW_ESTIMATE);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
}

// Powers of two, a mixed even length, an odd length of small primes, a length with 37.
#define KV_LENGTHS ->Arg(1024)->Arg(4096)->Arg(65536)->Arg(1000)->Arg(15015)->Arg(37 * 64)
BENCHMARK(BM_Fft1D) KV_LENGTHS;
BENCHMARK(BM_Fftw1D) KV_LENGTHS;

}  // namespace

int main(int argc, char** argv) {
    fftw_init_threads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fftw_cleanup_threads();
    return 0;
}
