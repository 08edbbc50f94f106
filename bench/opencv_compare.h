#pragma once
// What the benchmarks against OpenCV share: a timer, a plane seen as a cv::Mat, and the
// side-by-side run that reports both best times and their ratio.
//
// Counters of compare_with_opencv: "ours_ms" and "opencv_ms" are the best of the runs
// (interleaved, so that both see the same machine load); "ratio" = opencv_ms / ours_ms.
// The benchmark's argument is the thread count given to both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <opencv2/core.hpp>

#include "core/run.h"
#include "image/image.h"

namespace kv::bench {

inline double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Plane `p` of an image as a single-channel float matrix over the same memory.
inline cv::Mat plane_mat(const Image& im, int p = 1) {
    return cv::Mat(im.height, im.width, CV_32F, const_cast<float*>(im.plane(p).data()));
}

inline void compare_with_opencv(benchmark::State& state,
                                const std::function<void(const Run&)>& ours,
                                const std::function<void()>& peer) {
    const int threads = int(state.range(0));
    cv::setNumThreads(threads);
    Run run;
    run.threads = threads;
    double best_ours = 1e9, best_peer = 1e9;
    for (auto _ : state) {
        best_peer = std::min(best_peer, seconds(peer));
        best_ours = std::min(best_ours, seconds([&] { ours(run); }));
    }
    state.counters["ours_ms"] = best_ours * 1e3;
    state.counters["opencv_ms"] = best_peer * 1e3;
    state.counters["ratio"] = best_peer / best_ours;
}

}  // namespace kv::bench
