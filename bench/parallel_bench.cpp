// parallel_for against a plain loop: the cost of cutting a 4096 x 4096 plane into one
// block per row (a memory-bound kernel), and the speed-up of a compute-bound kernel on
// two threads. Run: build/release/bench/parallel_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/parallel.h"

namespace {

constexpr int kSide = 4096;

std::vector<float>& input() {
    static std::vector<float> in = [] {
        std::vector<float> v(size_t(kSide) * kSide);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 4099) * 0.25f;
        return v;
    }();
    return in;
}

// The trivial kernel: one multiply-add per pixel.
inline void scale_row(const float* in, float* out, int width) {
    for (int x = 0; x < width; ++x) out[x] = in[x] * 1.0001f + 1.0f;
}

// The compute-bound kernel: a short series per pixel, nothing shared.
inline void series_row(const float* in, float* out, int width) {
    for (int x = 0; x < width; x += 4) {
        float v = in[x], s = 0;
        for (int k = 0; k < 24; ++k) s += std::sqrt(v + float(k)) * 0.5f;
        out[x] = s;
    }
}

// The row kernel is a template argument so both loops inline it alike.
template <void (*row)(const float*, float*, int)>
void plain_loop(benchmark::State& state) {
    const std::vector<float>& in = input();
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y)
            row(in.data() + size_t(y) * kSide, out.data() + size_t(y) * kSide, kSide);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

template <void (*row)(const float*, float*, int)>
void per_row_blocks(benchmark::State& state) {
    const std::vector<float>& in = input();
    std::vector<float> out(in.size());
    kv::Run run;
    run.threads = int(state.range(0));
    for (auto _ : state) {
        kv::Status s = kv::parallel_for(run, kSide, 1, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y)
                row(in.data() + size_t(y) * kSide, out.data() + size_t(y) * kSide, kSide);
        });
        if (!s.ok()) state.SkipWithError("parallel_for failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_PlainLoop_Scale(benchmark::State& state) {
    plain_loop<scale_row>(state);
}
void BM_ParallelFor_Scale(benchmark::State& state) {
    per_row_blocks<scale_row>(state);
}
void BM_PlainLoop_Series(benchmark::State& state) {
    plain_loop<series_row>(state);
}
void BM_ParallelFor_Series(benchmark::State& state) {
    per_row_blocks<series_row>(state);
}

BENCHMARK(BM_PlainLoop_Scale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelFor_Scale)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_Series)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelFor_Series)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
