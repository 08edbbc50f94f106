// Pixel mathematics and colour models over 4096 x 4096 images (monochrome and RGB),
// against a plain memory pass over the same planes (memcpy of the same bytes) measured in
// the same run, and the colour conversions against OpenCV's cvtColor where it has the
// same conversion (interleaved float pixels, one thread, as the peer's fastest layout).
//
// Counters: "x_memcpy" = time of the kernel / time of the memcpy of its source planes;
// for the OpenCV peers the same counter is given, so the two can be compared directly.
// Arguments: planes (1 or 3), threads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "colour/colour_models.h"
#include "workbench/workbench.h"
#include "process/pixel_math/pixel_math.h"

namespace {

constexpr int kSize = 4096;

// Builds a kSize x kSize image with planes numbered from 1. Each pixel sits near 1000 as a slow
// ramp, shifted per plane by the +p term, plus fine structure, so the planes of the RGB image
// differ.
kv::Image make(int planes) {
    kv::Image im;
    im.width = im.height = kSize;
    im.plane_count = planes;
    im.is_colour = planes == 3;
    im.allocate(planes);
    for (int p = 1; p <= planes; ++p) {
        float* d = im.plane(p).data();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                float v =
                    1000 + 200 * std::sin(x * 0.001f + p) + 30 * std::sin(x * 0.7f + y * 1.3f);
                // This sets a sparse pattern of pixels to kv::kTransparent, those where x*7919 +
                // y*104729 is a multiple of 9973, so every kernel also meets that value. Pixel
                // (0,0) gives 0 and is always one of them.
                if ((x * 7919 + y * 104729) % 9973 == 0) v = kv::kTransparent;
                d[size_t(y) * kSize + x] = v;
            }
    }
    return im;
}

// Index 0 of each array holds the monochrome image and index 1 the RGB image. Every benchmark uses
// this layout through index_of.
struct Fixture {
    kv::Image src[2] = {make(1), make(3)};
    // Members start in declaration order, so src is built before dst copies it. Each kernel then
    // writes into planes already allocated with the source's shape.
    kv::Image dst[2] = {src[0], src[1]};
    double memcpy_seconds[2] = {0, 0};
    cv::Mat interleaved, peer_out;

    // The memcpy baselines are timed here, before the interleaved peer input is allocated.
    Fixture() {
        memcpy_seconds[0] = time_memcpy(0);
        memcpy_seconds[1] = time_memcpy(1);
        // The RGB image interleaved for the peer, values scaled to 0..1 as it expects.
        interleaved.create(kSize, kSize, CV_32FC3);
        for (int y = 0; y < kSize; ++y) {
            float* row = interleaved.ptr<float>(y);
            for (int x = 0; x < kSize; ++x)
                for (int p = 0; p < 3; ++p)
                    row[3 * x + p] =
                        std::max(0.f, src[1].plane(p + 1)[size_t(y) * kSize + x]) / 1300.f;
        }
        peer_out.create(kSize, kSize, CV_32FC3);
    }

    void copy_planes(int k) {
        for (int p = 1; p <= src[k].plane_count; ++p)
            std::memcpy(dst[k].plane(p).data(), src[k].plane(p).data(),
                        src[k].pixel_count() * sizeof(float));
        // Without this the copies could be treated as dead stores, and the baseline would shrink.
        benchmark::ClobberMemory();
    }

    // Returns the fastest of 5 copies of all planes of image k, in seconds. Taking the minimum
    // keeps a single slow run from inflating every ratio.
    double time_memcpy(int k) {
        double best = 1e9;
        for (int rep = 0; rep < 5; ++rep) {
            auto t0 = std::chrono::steady_clock::now();
            copy_planes(k);
            auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        }
        return best;
    }
};

// The function-local static is built on the first call, by whichever benchmark runs first, and is
// shared by all of them. Any change to it, such as colour_model below, stays for the benchmarks
// that follow.
Fixture& fixture() {
    static Fixture f;
    return f;
}

using Clock = std::chrono::steady_clock;
using Kernel =
    std::function<kv::Status(const kv::Image&, kv::Image&, const kv::WorkRegion&, const kv::Run&)>;

// Time is taken from t0, set just before the loop, and divided by the iteration count, floored at
// 1. For example, 12 ms per iteration over a 4 ms memcpy gives x_memcpy = 3.0.
void set_ratio(benchmark::State& state, int k, Clock::time_point t0) {
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double per_iteration = seconds / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["x_memcpy"] = per_iteration / fixture().memcpy_seconds[k];
}

// A planes argument of 1 selects the monochrome image; any other value selects RGB.
int index_of(const benchmark::State& state) {
    return state.range(0) == 1 ? 0 : 1;
}

void memory_pass(benchmark::State& state) {
    Fixture& fx = fixture();
    const int k = index_of(state);
    const auto t0 = Clock::now();
    // The same copy as the baseline, so this ratio shows how close to 1 a pure memory pass lands
    // in this run.
    for (auto _ : state) fx.copy_planes(k);
    set_ratio(state, k, t0);
}

void run_kernel(benchmark::State& state, const Kernel& kernel) {
    Fixture& fx = fixture();
    const int k = index_of(state);
    kv::Run run;
    run.threads = int(state.range(1));
    // Corners are inclusive: 0..kSize-1 on both axes covers every pixel.
    const kv::WorkRegion whole{0, 0, kSize - 1, kSize - 1};
    const auto t0 = Clock::now();
    for (auto _ : state) {
        // Every iteration reads the same source and overwrites the same destination. Inputs
        // therefore never drift between iterations.
        kv::Status s = kernel(fx.src[k], fx.dst[k], whole, run);
        if (!s.ok()) state.SkipWithError(s.detail().c_str());
        benchmark::ClobberMemory();
    }
    set_ratio(state, k, t0);
}

// Always divides by the RGB memcpy time, since the peer input comes from the RGB image. A threads
// argument of 1 passes 0 to cv::setNumThreads, which makes OpenCV run sequentially.
void peer(benchmark::State& state, int code) {
    Fixture& fx = fixture();
    cv::setNumThreads(int(state.range(1)) > 1 ? int(state.range(1)) : 0);
    const auto t0 = Clock::now();
    for (auto _ : state) {
        cv::cvtColor(fx.interleaved, fx.peer_out, code);
        benchmark::ClobberMemory();
    }
    set_ratio(state, 1, t0);
}

// One iteration times both conversions, so its ratio covers twice the work of a single peer call.
// The lab Mat is allocated by the first call and reused after that.
void lab_round_trip_peer(benchmark::State& state) {
    Fixture& fx = fixture();
    cv::setNumThreads(int(state.range(1)) > 1 ? int(state.range(1)) : 0);
    cv::Mat lab;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        cv::cvtColor(fx.interleaved, lab, cv::COLOR_RGB2Lab);
        cv::cvtColor(lab, fx.peer_out, cv::COLOR_Lab2RGB);
        benchmark::ClobberMemory();
    }
    set_ratio(state, 1, t0);
}

// Registers four runs, (1,1), (1,2), (3,1) and (3,2). Real time is used because worker threads do
// not count toward the main thread's CPU time.
void both(benchmark::internal::Benchmark* b) {
    for (int planes : {1, 3})
        for (int threads : {1, 2}) b->Args({planes, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Colour conversions only make sense on the three-plane image, so the planes argument is always 3.
void colour_args(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 2}) b->Args({3, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The macro defines the benchmark and registers it with both. The body is a single expression that
// can use s, d, r and run.
#define KV_PIXEL_BENCH(name, body)                                                      \
    void name(benchmark::State& state) {                                                \
        run_kernel(state, [](const kv::Image& s, kv::Image& d, const kv::WorkRegion& r, \
                             const kv::Run& run) { return body; });                     \
    }                                                                                   \
    BENCHMARK(name)->Apply(both)

BENCHMARK(memory_pass)->Apply(both);
KV_PIXEL_BENCH(add_value, kv::add_values(s, d, {1, 2, 3}, r, run));
KV_PIXEL_BENCH(multiply_value, kv::multiply_values(s, d, {1.5, 2, 3}, r, run));
KV_PIXEL_BENCH(divide_value, kv::divide_values(s, d, {1.5, 2, 3}, r, run));
KV_PIXEL_BENCH(limit_below, kv::limit_below(s, d, 1000, kv::kAllPlanes, r, run));
KV_PIXEL_BENCH(limit_above, kv::limit_above(s, d, 1000, kv::kAllPlanes, r, run));
KV_PIXEL_BENCH(invert, kv::invert_values(s, d, 800, 1200, kv::kAllPlanes, r, run));
KV_PIXEL_BENCH(logarithm, kv::logarithm_values(s, d, kv::kAllPlanes, r, run));
KV_PIXEL_BENCH(square_root, kv::square_root_values(s, d, kv::kAllPlanes, r, run));
KV_PIXEL_BENCH(square, kv::square_values(s, d, kv::kAllPlanes, r, run));
KV_PIXEL_BENCH(round_values, kv::round_values(s, d, r, run));
KV_PIXEL_BENCH(shift_toward_zero, kv::shift_toward_zero(s, d, 1, r, run));
KV_PIXEL_BENCH(noise_gauss, kv::add_noise(s, d, kv::NoiseParams{}, kv::kAllPlanes, r, run));
// The immediately invoked lambda returns default NoiseParams with only low_pass switched on.
KV_PIXEL_BENCH(noise_low_pass, kv::add_noise(
                                   s, d,
                                   [] {
                                       kv::NoiseParams n;
                                       n.low_pass = true;
                                       return n;
                                   }(),
                                   kv::kAllPlanes, r, run));

void rgb_to_yuv(benchmark::State& state) {
    // This is written to the shared source on every run, before timing starts. It also stays set
    // for every benchmark registered after this one.
    fixture().src[1].colour_model = 0;
    run_kernel(state, [](const kv::Image& s, kv::Image& d, const kv::WorkRegion&,
                         const kv::Run& run) { return kv::rgb_to_yuv(s, d, run); });
}
void peer_rgb_to_yuv(benchmark::State& state) {
    peer(state, cv::COLOR_RGB2YUV);
}
void xyz_to_rgb(benchmark::State& state) {
    run_kernel(state, [](const kv::Image& s, kv::Image& d, const kv::WorkRegion&,
                         const kv::Run& run) { return kv::xyz_to_rgb(s, d, run); });
}
void peer_xyz_to_rgb(benchmark::State& state) {
    peer(state, cv::COLOR_XYZ2RGB);
}
void luma(benchmark::State& state) {
    // Copied once, outside the timed loop. The kernel writes into this copy each iteration, and
    // fixture dst is left untouched.
    kv::Image out = fixture().src[1];  // as the frame hands it over: a copy of the source
    run_kernel(state,
               [&](const kv::Image& s, kv::Image&, const kv::WorkRegion&, const kv::Run& run) {
                   return kv::colour_to_mono(s, out, false, 0, 1, run);
               });
}
void peer_luma(benchmark::State& state) {
    Fixture& fx = fixture();
    cv::setNumThreads(int(state.range(1)) > 1 ? int(state.range(1)) : 0);
    cv::Mat grey;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        cv::cvtColor(fx.interleaved, grey, cv::COLOR_RGB2GRAY);
        benchmark::ClobberMemory();
    }
    set_ratio(state, 1, t0);
}
void cielab(benchmark::State& state) {
    run_kernel(state,
               [](const kv::Image& s, kv::Image& d, const kv::WorkRegion& r, const kv::Run& run) {
                   return kv::cielab_adjust(s, d, r, 1.2, 5, 1300, 0, run);
               });
}

BENCHMARK(rgb_to_yuv)->Apply(colour_args);
BENCHMARK(peer_rgb_to_yuv)->Apply(colour_args);
BENCHMARK(xyz_to_rgb)->Apply(colour_args);
BENCHMARK(peer_xyz_to_rgb)->Apply(colour_args);
BENCHMARK(luma)->Apply(colour_args);
BENCHMARK(peer_luma)->Apply(colour_args);
BENCHMARK(cielab)->Apply(colour_args);
BENCHMARK(lab_round_trip_peer)->Apply(colour_args);

}  // namespace

// Supplies main, which runs the benchmarks in registration order.
BENCHMARK_MAIN();
