// Loading a 24-megapixel DNG (6000 x 4000 RGGB, from the project's DNG writer) as a
// mosaic and as a colour image, side by side in the same run with:
// - LibRaw used directly as its own sample converter does (open, unpack, raw2image for
//   the mosaic; open, unpack, dcraw_process for colour): the adapter's and loader's
//   overhead (goal: ratio >= 0.9, i.e. under 10 % overhead);
// - OpenCV's bilinear Bayer conversion of the same mosaic (already in memory) against
//   our colour load of the file.
// Counters: "ours_ms", "peer_ms" (best of the interleaved runs) and "ratio" =
// peer_ms / ours_ms.

#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/host.h"
#include "dng_writer.h"
#include "workbench/raw_adapter.h"
#include "workbench/workbench.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

uint16_t sensor_value(int x, int y) {
    // A smooth sky with fine structure, different per colour site.
    return static_cast<uint16_t>(600 + (x * 3 + y * 5) % 2000 + ((x ^ y) & 63) * ((x & 1) + 1));
}

const std::string& dng_path() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "kv_raw_bench_24mp.dng").string();
        kv::tools::DngContent dng;
        dng.width = kWidth;
        dng.height = kHeight;
        dng.black = 512;
        dng.date = "2024:03:15 21:30:45";
        dng.exposure = 1.0 / 250;
        dng.iso = 800;
        dng.value = sensor_value;
        if (!kv::tools::write_dng(p, dng)) std::abort();
        return p;
    }();
    return path;
}

double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void compare(benchmark::State& state, const std::function<void()>& ours,
             const std::function<void()>& peer) {
    double best_ours = 1e9, best_peer = 1e9;
    for (auto _ : state) {
        best_peer = std::min(best_peer, seconds(peer));
        best_ours = std::min(best_ours, seconds(ours));
    }
    state.counters["ours_ms"] = best_ours * 1e3;
    state.counters["peer_ms"] = best_peer * 1e3;
    state.counters["ratio"] = best_peer / best_ours;
}

void load_ours(bool interpolate) {
    kv::ScriptedHost host;
    kv::Workbench wb(host);
    wb.settings.raw_scale = false;
    kv::CameraRawLoad how;
    how.interpolate = interpolate;
    if (!kv::load_camera_raw(wb, 1, dng_path(), how)) std::abort();
    benchmark::DoNotOptimize(wb.slot(1).image.plane(1).data());
}

void load_libraw(bool interpolate) {
    auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->open_file(dng_path().c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS)
        std::abort();
    const int rc = interpolate ? raw->dcraw_process() : raw->raw2image();
    if (rc != LIBRAW_SUCCESS) std::abort();
    benchmark::DoNotOptimize(raw->imgdata.image);
}

void BM_MosaicVsLibRaw(benchmark::State& state) {
    dng_path();
    compare(state, [] { load_ours(false); }, [] { load_libraw(false); });
}

void BM_ColourVsLibRaw(benchmark::State& state) {
    dng_path();
    compare(state, [] { load_ours(true); }, [] { load_libraw(true); });
}

void BM_ColourVsOpenCvBilinear(benchmark::State& state) {
    std::vector<uint16_t> mosaic(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) mosaic[size_t(y) * kWidth + size_t(x)] = sensor_value(x, y);
    const cv::Mat in(kHeight, kWidth, CV_16UC1, mosaic.data());
    cv::Mat out;
    cv::setNumThreads(1);
    compare(state, [] { load_ours(true); },
            [&] { cv::cvtColor(in, out, cv::COLOR_BayerBG2RGB); });
}

BENCHMARK(BM_MosaicVsLibRaw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColourVsLibRaw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ColourVsOpenCvBilinear)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
