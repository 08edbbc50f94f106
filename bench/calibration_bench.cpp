// Calibrating 16 lights of 2048 x 2048 float32 with a master dark (with hot pixels) and a
// flat, against a numpy script (bench/calibration_peer.py) on the same frames in the same
// run. The frames are made here and handed to the script as raw float32 files in a
// temporary folder; both sides time the calibration only, not the reading.
//
// Variants (the argument is our thread count; numpy's element-wise work is one thread):
// - Plain: light - dark, divided by the flat normalised to its mean (numpy: the same).
// - HotPixels: with the hot-pixel repair on both sides (the script is given our threshold,
//   7 x the dark's noise, so both find the same pixels; that noise is measured once for
//   the series on our side too, outside the timing).
// - HotPixelsFittedFlat: ours with the fitted flat response as well; the script has no
//   such fit and divides plainly, so it does less work than we do there.
// Counters: "ours_ms" and "numpy_ms" per frame (best of a few passes), "ratio" =
// numpy_ms / ours_ms (goal: >= 1.0), and "max_rel_diff" between the two results of frame 0
// (-1 when the variants do different work). Siril's siril-cli, the other peer one would
// want here, is not installed on these machines, so it is not compared.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/noise_estimate.h"
#include "stack/calibration.h"

#ifndef KV_BENCH_SOURCE_DIR
#define KV_BENCH_SOURCE_DIR "."
#endif

namespace {

constexpr int kSize = 2048;
constexpr int kFrames = 16;

// A repeatable pseudo-random value in [0, 1) from a position and a seed.
float hash01(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return float(h >> 8) / float(1 << 24);
}

kv::Image blank() {
    kv::Image im;
    im.width = im.height = kSize;
    im.allocate(1);
    return im;
}

double vignette(int x, int y) {
    const double dx = (x - kSize / 2.0) / kSize, dy = (y - kSize / 2.0) / kSize;
    return 1 - 1.4 * (dx * dx + dy * dy);
}

struct Frames {
    kv::Image dark = blank(), flat = blank();
    std::vector<kv::Image> lights;
    std::string folder;

    Frames() {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const size_t i = size_t(y) * kSize + size_t(x);
                const float pattern = 40 * hash01(x, y, 1) * hash01(x, y, 2);
                const bool hot = hash01(x, y, 3) < 0.001f;
                dark.plane(1)[i] = 400 + pattern + (hot ? 6000 : 0) + hash01(x, y, 4);
                flat.plane(1)[i] = float(20000 * vignette(x, y) + 40 * hash01(x, y, 5));
            }
        for (int k = 0; k < kFrames; ++k) {
            kv::Image l = blank();
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const size_t i = size_t(y) * kSize + size_t(x);
                    const double sky = (1500 + 0.3 * x + 20 * k) * vignette(x, y);
                    l.plane(1)[i] = float(dark.plane(1)[i] + sky + 30 * hash01(x, y, 10 + k));
                }
            lights.push_back(std::move(l));
        }
        char name[] = "/tmp/kv-calibration-bench-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        folder = name;
        write("dark.raw", dark);
        write("flat.raw", flat);
        for (int k = 0; k < kFrames; ++k) write("light" + std::to_string(k) + ".raw", lights[k]);
    }
    ~Frames() { std::filesystem::remove_all(folder); }

    void write(const std::string& file, const kv::Image& im) const {
        std::ofstream out(folder + "/" + file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(im.plane(1).data()),
                  std::streamsize(im.pixel_count() * sizeof(float)));
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The script's time per frame in ms for a mode, run once per mode.
double numpy_ms(const std::string& mode, double threshold) {
    static std::map<std::string, double> done;
    if (auto it = done.find(mode); it != done.end()) return it->second;
    const std::string command = "/usr/bin/python3 " KV_BENCH_SOURCE_DIR "/calibration_peer.py " +
                                frames().folder + " " + std::to_string(kFrames) + " " +
                                std::to_string(kSize) + " " + mode + " " +
                                std::to_string(threshold);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) std::abort();
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    if (pclose(pipe) != 0 || !got) return done[mode] = NAN;
    return done[mode] = std::strtod(line, nullptr);
}

// Largest relative difference between our frame 0 and the script's.
double max_rel_diff(const kv::Image& ours) {
    std::ifstream in(frames().folder + "/peer0.raw", std::ios::binary);
    std::vector<float> peer(ours.pixel_count());
    in.read(reinterpret_cast<char*>(peer.data()), std::streamsize(peer.size() * sizeof(float)));
    if (!in) return NAN;
    double worst = 0;
    for (size_t i = 0; i < peer.size(); ++i) {
        const double a = ours.plane(1)[i], b = peer[i];
        worst = std::max(worst, std::fabs(a - b) / std::max(std::fabs(b), 1e-6));
    }
    return worst;
}

void calibrate(benchmark::State& state, bool hot, bool fitted) {
    Frames& f = frames();
    kv::Run run;
    run.threads = int(state.range(0));
    kv::DarkSubtractParams dp;
    dp.hot_pixels = hot;
    // One dark for the series: its noise is measured once, as the script's threshold is.
    dp.dark_noise = kv::dark_noise_levels(f.dark, false, run);
    kv::FlatParams fp;
    fp.fitted = fitted;
    fp.scale_result = true;
    std::vector<kv::Image> out(kFrames);
    double best = 1e9;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kFrames; ++k) {
            out[k] = f.lights[size_t(k)];
            if (!kv::subtract_dark(out[k], f.dark, dp, run).ok()) std::abort();
            if (!kv::divide_flat(out[k], f.flat, fp, run).ok()) std::abort();
        }
        best = std::min(best, seconds_since(t0) / kFrames);
    }
    const double threshold = 7.0 * dp.dark_noise[0];
    const double peer = numpy_ms(hot ? "hot" : "plain", threshold);
    state.counters["ours_ms"] = best * 1e3;
    state.counters["numpy_ms"] = peer;
    state.counters["ratio"] = peer / (best * 1e3);
    state.counters["max_rel_diff"] = fitted ? -1 : max_rel_diff(out[0]);
}

void BM_Plain(benchmark::State& s) {
    calibrate(s, false, false);
}
void BM_HotPixels(benchmark::State& s) {
    calibrate(s, true, false);
}
void BM_HotPixelsFittedFlat(benchmark::State& s) {
    calibrate(s, true, true);
}

BENCHMARK(BM_Plain)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotPixels)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotPixelsFittedFlat)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
