// Fourier transforms side by side with FFTW: the 2D spectrum of an image and back, at a
// power-of-two size and at a mixed-radix size, with 1 and 2 threads against FFTW's
// single-precision real 2D transforms (FFTW_MEASURE, planned outside the timed loop,
// same thread count); and 1D complex transforms of several length classes.
// Ratio to watch: our time / FFTW's time for the same name and thread count.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/run.h"
#include "image/image.h"
#include "process/fft/fft.h"
#include "process/fft/fourier_image.h"

namespace {

using namespace kv;

struct Case {
    const char* name;
    int width, height;
    bool mixed_radix;  // 3000 and 2000 are lengths of the mixed-radix engine as they are
};

constexpr Case kCases[] = {{"4096x4096", 4096, 4096, false}, {"3000x2000", 3000, 2000, true}};

const Image& test_image(const Case& c) {
    static std::map<std::string, Image> images;
    Image& im = images[c.name];
    if (im.width != c.width) {
        im.width = c.width;
        im.height = c.height;
        im.allocate(1);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                im.plane(1)[size_t(y) * size_t(c.width) + size_t(x)] =
                    float(100 + 20 * std::sin(x * 0.01) + 30 * std::cos(y * 0.02) +
                          (x * 7 + y * 13) % 17);
    }
    return im;
}

SpectrumOptions options_of(const Case& c) {
    SpectrumOptions o;
    o.mixed_radix = c.mixed_radix;
    return o;
}

const Spectrum& test_spectrum(const Case& c) {
    static std::map<std::string, Spectrum> spectra;
    auto found = spectra.find(c.name);
    if (found == spectra.end())
        found = spectra.emplace(c.name, *spectrum_2d(test_image(c), options_of(c), Run{})).first;
    return found->second;
}

Run run_with(const benchmark::State& state) {
    Run run;
    run.threads = int(state.range(0));
    return run;
}

void BM_Spectrum2D(benchmark::State& state, Case c) {
    const Run run = run_with(state);
    const Image& im = test_image(c);
    for (auto _ : state) benchmark::DoNotOptimize(spectrum_2d(im, options_of(c), run));
}

void BM_Image2D(benchmark::State& state, Case c) {
    const Run run = run_with(state);
    const Spectrum& sp = test_spectrum(c);
    for (auto _ : state) benchmark::DoNotOptimize(image_2d(sp, 0, 0, run));
}

// FFTW's out-of-place real-to-complex transform keeps its input, so only the transform
// is timed.
void BM_FftwR2C2D(benchmark::State& state, Case c) {
    fftwf_plan_with_nthreads(int(state.range(0)));
    const size_t n = size_t(c.width) * size_t(c.height);
    const size_t spectrum = size_t(c.width / 2 + 1) * size_t(c.height);
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(spectrum);
    fftwf_plan plan = fftwf_plan_dft_r2c_2d(c.height, c.width, in, out, FFTW_MEASURE);
    std::memcpy(in, test_image(c).plane(1).data(), n * sizeof(float));
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

// The complex-to-real transform overwrites its input: it is restored outside the timing.
void BM_FftwC2R2D(benchmark::State& state, Case c) {
    fftwf_plan_with_nthreads(int(state.range(0)));
    const size_t n = size_t(c.width) * size_t(c.height);
    const size_t spectrum = size_t(c.width / 2 + 1) * size_t(c.height);
    fftwf_complex* in = fftwf_alloc_complex(spectrum);
    float* out = fftwf_alloc_real(n);
    fftwf_plan plan = fftwf_plan_dft_c2r_2d(c.height, c.width, in, out, FFTW_MEASURE);
    std::vector<fftwf_complex> source(spectrum);
    fftwf_plan forward = fftwf_plan_dft_r2c_2d(c.height, c.width, out, source.data(),
                                               FFTW_ESTIMATE | FFTW_UNALIGNED);
    std::memcpy(out, test_image(c).plane(1).data(), n * sizeof(float));
    fftwf_execute(forward);
    fftwf_destroy_plan(forward);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(in, source.data(), spectrum * sizeof(fftwf_complex));
        state.ResumeTiming();
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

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

void register_2d() {
    using Body = void (*)(benchmark::State&, Case);
    const std::pair<const char*, Body> bodies[] = {{"BM_Spectrum2D", BM_Spectrum2D},
                                                   {"BM_FftwR2C2D", BM_FftwR2C2D},
                                                   {"BM_Image2D", BM_Image2D},
                                                   {"BM_FftwC2R2D", BM_FftwC2R2D}};
    for (const Case& c : kCases)
        for (const auto& [name, body] : bodies)
            benchmark::RegisterBenchmark((std::string(name) + "/" + c.name).c_str(), body, c)
                ->ArgName("threads")
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    fftw_init_threads();
    fftwf_init_threads();
    register_2d();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fftwf_cleanup_threads();
    fftw_cleanup_threads();
    return 0;
}
