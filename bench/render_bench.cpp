// Display rendering and automatic scaling of 4096 x 4096 images, against a plain memory
// pass over the same source planes (memcpy of the same bytes) measured in the same run.
//
// Ratio to report: counter "x_memcpy" = time of the operation / time of the memory pass
// (goal: render at 100 % within 3, at 25 % below 1).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/host.h"
#include "workbench/workbench.h"
#include "image/statistics.h"
#include "view/histogram.h"
#include "workbench/load_display.h"
#include "view/render.h"
#include "workbench/slot_display.h"

namespace {

constexpr int kSize = 4096;

// Slot 1 monochrome, slot 2 RGB: a sky with a smooth gradient, fine structure and stars.
struct Fixture {
    kv::ConsoleHost host;
    kv::Workbench wb{host};
    std::vector<float> copy_target;
    double memcpy_seconds[2] = {0, 0};  // mono, RGB

    Fixture() {
        for (int n : {1, 2}) {
            kv::Slot& s = wb.slot(n);
            const int planes = n == 1 ? 1 : 3;
            s.image.width = s.image.height = kSize;
            s.image.plane_count = planes;
            s.image.is_colour = planes == 3;
            s.image.allocate(planes);
            for (int p = 1; p <= planes; ++p) {
                float* d = s.image.plane(p).data();
                for (int y = 0; y < kSize; ++y)
                    for (int x = 0; x < kSize; ++x) {
                        float v = 1000 + 200 * std::sin(x * 0.001f + p) +
                                  30 * std::sin(x * 0.7f + y * 1.3f);
                        if ((x * 7919 + y * 104729) % 9973 == 0) v += 20000;
                        d[size_t(y) * kSize + x] = v;
                    }
            }
            s.used = true;
            s.has_window = true;
            s.file_name = "bench.fit";
            kv::recompute_statistics(s.image);
            kv::finish_load_display(wb, n, std::nullopt);
        }
        copy_target.resize(size_t(3) * kSize * kSize);
        memcpy_seconds[0] = time_memcpy(1);
        memcpy_seconds[1] = time_memcpy(3);
    }

    // Best of a few runs of a memcpy of the source planes.
    double time_memcpy(int planes) {
        double best = 1e9;
        for (int rep = 0; rep < 5; ++rep) {
            auto t0 = std::chrono::steady_clock::now();
            for (int p = 1; p <= planes; ++p) {
                const kv::Plane& src = wb.slot(planes == 1 ? 1 : 2).image.plane(p);
                std::memcpy(copy_target.data() + size_t(p - 1) * src.size(), src.data(),
                            src.size() * sizeof(float));
            }
            benchmark::ClobberMemory();
            auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        }
        return best;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

kv::Run run_with(const benchmark::State& state) {
    kv::Run run;
    run.threads = int(state.range(1));
    return run;
}

using Clock = std::chrono::steady_clock;

// Mean time per iteration of the loop that started at t0, over the memory pass.
void set_ratio(benchmark::State& state, int slot, Clock::time_point t0) {
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double per_iteration = seconds / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["x_memcpy"] = per_iteration / fixture().memcpy_seconds[slot - 1];
}

void memory_pass(benchmark::State& state) {
    Fixture& fx = fixture();
    const int slot = int(state.range(0));
    const int planes = slot == 1 ? 1 : 3;
    for (auto _ : state) {
        for (int p = 1; p <= planes; ++p) {
            const kv::Plane& src = fx.wb.slot(slot).image.plane(p);
            std::memcpy(fx.copy_target.data() + size_t(p - 1) * src.size(), src.data(),
                        src.size() * sizeof(float));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * planes * kSize * kSize * 4);
}

void render(benchmark::State& state, int scale) {
    Fixture& fx = fixture();
    const int slot = int(state.range(0));
    const kv::Run run = run_with(state);
    kv::Bitmap bitmap;
    kv::RenderRequest request;
    request.scale = scale;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        kv::Status s = kv::render_bitmap(fx.wb.slot(slot), request, bitmap, run);
        if (!s.ok()) state.SkipWithError(s.detail().c_str());
        benchmark::DoNotOptimize(bitmap.pixels.data());
    }
    set_ratio(state, slot, t0);
}

void render_full(benchmark::State& state) {
    render(state, 100);
}
void render_quarter(benchmark::State& state) {
    render(state, 25);
}

// The automatic scaling after a command: histograms, then black and white points.
void histogram_auto(benchmark::State& state) {
    Fixture& fx = fixture();
    const int slot = int(state.range(0));
    fx.wb.settings.multicore = state.range(1) > 1;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        kv::refresh_statistics(fx.wb, slot, false, false);
        kv::auto_black_white(fx.wb, slot, false);
        benchmark::DoNotOptimize(fx.wb.slot(slot).view.black);
    }
    set_ratio(state, slot, t0);
}

// Args: slot (1 monochrome, 2 RGB), threads.
void args(benchmark::internal::Benchmark* b) {
    const int cores = kv::hardware_threads();
    for (int slot : {1, 2}) {
        b->Args({slot, 1});
        if (cores > 1) b->Args({slot, cores});
    }
    b->ArgNames({"slot", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(memory_pass)->Arg(1)->Arg(2)->ArgName("slot")->Unit(benchmark::kMillisecond);
BENCHMARK(render_full)->Apply(args);
BENCHMARK(render_quarter)->Apply(args);
BENCHMARK(histogram_auto)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
