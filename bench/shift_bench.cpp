// Shift determination on 16 frames of a 2048 x 2048 float32 star field with known
// sub-pixel shifts, against OpenCV in the same run.
//
// Template search: a 100 x 100 template, candidate extent 64, against matchTemplate
// (TM_SQDIFF_NORMED) + minMaxLoc over the same window. Star fit: 200 stars measured in
// each frame (the shift is the mean of their displacements) against phaseCorrelate on
// the whole frame. Counters: "ours_ms" and "opencv_ms" per frame, best of the runs;
// "ratio" = opencv_ms / ours_ms; "ours_err" and "opencv_err" the RMS shift error in
// pixels over the 16 frames. Single thread on both sides (both measure one frame).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "opencv_compare.h"
#include "image/statistics.h"
#include "stack/shift.h"

namespace {

constexpr int kSize = 2048, kFrames = 16, kStars = 400;

struct Field {
    std::vector<std::array<double, 3>> stars;  // x, y, amplitude in frame 0
    std::vector<std::pair<double, double>> shifts;
    std::vector<kv::Image> frames;
};

kv::Image draw(const std::vector<std::array<double, 3>>& stars, double dx, double dy,
               unsigned seed) {
    kv::Image im;
    im.width = im.height = kSize;
    im.allocate(1);
    float* p = im.plane(1).data();
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 25);
    for (size_t i = 0; i < im.pixel_count(); ++i) p[i] = float(500 + noise(rng));
    const double s2 = 2 * 1.8 * 1.8;
    for (const auto& s : stars) {
        const double sx = s[0] + dx, sy = s[1] + dy;
        for (int y = int(sy) - 8; y <= int(sy) + 8; ++y)
            for (int x = int(sx) - 8; x <= int(sx) + 8; ++x) {
                if (x < 0 || y < 0 || x >= kSize || y >= kSize) continue;
                double sum = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        const double ex = x - 1.0 / 3 + i / 3.0 - sx, ey = y - 1.0 / 3 + j / 3.0 - sy;
                        sum += std::exp(-(ex * ex + ey * ey) / s2);
                    }
                p[size_t(y) * kSize + size_t(x)] += float(s[2] * sum / 9);
            }
    }
    kv::recompute_statistics(im);
    return im;
}

const Field& field() {
    static const Field f = [] {
        Field f;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> pos(100, kSize - 100), amp(3000, 20000),
            shift(-20, 20);
        while (int(f.stars.size()) < kStars) {
            const double x = pos(rng), y = pos(rng);
            bool apart = true;
            for (const auto& s : f.stars)
                apart = apart && std::hypot(s[0] - x, s[1] - y) > 40;
            if (apart) f.stars.push_back({x, y, amp(rng)});
        }
        for (int i = 0; i < kFrames; ++i) {
            const double dx = i ? shift(rng) : 0, dy = i ? shift(rng) : 0;
            f.shifts.push_back({dx, dy});
            f.frames.push_back(draw(f.stars, dx, dy, 100u + unsigned(i)));
        }
        return f;
    }();
    return f;
}

/// Runs ours and the peer over frames 1..15, alternately, and reports the best time per
/// frame and the RMS error of each.
void compare(benchmark::State& state,
             const std::function<std::pair<double, double>(const kv::Image&, const kv::Image&)>& ours,
             const std::function<std::pair<double, double>(const kv::Image&, const kv::Image&)>& peer) {
    cv::setNumThreads(1);
    const Field& f = field();
    double best_ours = 1e9, best_peer = 1e9, err_ours = 0, err_peer = 0;
    for (auto _ : state) {
        double t_ours = 0, t_peer = 0, e_ours = 0, e_peer = 0;
        for (int i = 1; i < kFrames; ++i) {
            std::pair<double, double> a, b;
            t_peer += kv::bench::seconds([&] { b = peer(f.frames[0], f.frames[size_t(i)]); });
            t_ours += kv::bench::seconds([&] { a = ours(f.frames[0], f.frames[size_t(i)]); });
            const auto [tx, ty] = f.shifts[size_t(i)];
            e_ours += (a.first - tx) * (a.first - tx) + (a.second - ty) * (a.second - ty);
            e_peer += (b.first - tx) * (b.first - tx) + (b.second - ty) * (b.second - ty);
        }
        best_ours = std::min(best_ours, t_ours / (kFrames - 1));
        best_peer = std::min(best_peer, t_peer / (kFrames - 1));
        err_ours = std::sqrt(e_ours / (kFrames - 1));
        err_peer = std::sqrt(e_peer / (kFrames - 1));
    }
    state.counters["ours_ms"] = best_ours * 1e3;
    state.counters["opencv_ms"] = best_peer * 1e3;
    state.counters["ratio"] = best_peer / best_ours;
    state.counters["ours_err"] = err_ours;
    state.counters["opencv_err"] = err_peer;
}

void BM_TemplateSearch(benchmark::State& state) {
    const auto& star = field().stars[0];
    const int cx = int(star[0]), cy = int(star[1]);
    const kv::PixelRect ref_rect{cx - 50, cy - 50, cx + 49, cy + 49};
    compare(
        state,
        [&](const kv::Image& ref, const kv::Image& other) {
            // The other image's rectangle is placed where the star is expected, as a
            // tracked mark would be, to a whole pixel.
            const auto [dx, dy] = field().shifts[size_t(&other - &field().frames[0])];
            const int ox = int(std::lround(dx)), oy = int(std::lround(dy));
            kv::ShiftContext ctx;
            const kv::PixelRect other_rect{ref_rect.x1 + ox, ref_rect.y1 + oy, ref_rect.x2 + ox,
                                           ref_rect.y2 + oy};
            const kv::PointF p =
                kv::search_template(ref, 1, other, 1, ref_rect, other_rect, 64, false, ctx);
            return std::pair{p.x - (ref_rect.x1 + 49.0), p.y - (ref_rect.y1 + 49.0)};
        },
        [&](const kv::Image& ref, const kv::Image& other) {
            const auto [dx, dy] = field().shifts[size_t(&other - &field().frames[0])];
            const int ox = int(std::lround(dx)), oy = int(std::lround(dy));
            // The same window: the template's place in the other image +- 32 pixels.
            const cv::Rect tpl(ref_rect.x1, ref_rect.y1, 100, 100);
            const cv::Rect window(ref_rect.x1 + ox - 32, ref_rect.y1 + oy - 32, 164, 164);
            cv::Mat score;
            cv::matchTemplate(kv::bench::plane_mat(other)(window), kv::bench::plane_mat(ref)(tpl),
                              score, cv::TM_SQDIFF_NORMED);
            double lo = 0;
            cv::Point at;
            cv::minMaxLoc(score, &lo, nullptr, &at);
            return std::pair{double(window.x + at.x - tpl.x), double(window.y + at.y - tpl.y)};
        });
}

void BM_StarFitVsPhaseCorrelate(benchmark::State& state) {
    const Field& f = field();
    compare(
        state,
        [&](const kv::Image& ref, const kv::Image& other) {
            const auto [dx, dy] = f.shifts[size_t(&other - &f.frames[0])];
            const int ox = int(std::lround(dx)), oy = int(std::lround(dy));
            kv::ShiftContext ctx;
            double sx = 0, sy = 0;
            for (int i = 0; i < 200; ++i) {
                const auto& s = f.stars[size_t(i)];
                const int x = int(s[0]), y = int(s[1]);
                const kv::PixelRect r{x - 8, y - 8, x + 8, y + 8};
                const kv::PixelRect o{x - 8 + ox, y - 8 + oy, x + 8 + ox, y + 8 + oy};
                const kv::PointF a = kv::measure_rectangle(ref, r, 2, {}, false, false, 25, ctx).position;
                const kv::PointF b =
                    kv::measure_rectangle(other, o, 2, {}, false, false, 25, ctx).position;
                sx += b.x - a.x;
                sy += b.y - a.y;
            }
            return std::pair{sx / 200, sy / 200};
        },
        [&](const kv::Image& ref, const kv::Image& other) {
            const cv::Point2d p =
                cv::phaseCorrelate(kv::bench::plane_mat(ref), kv::bench::plane_mat(other));
            return std::pair{p.x, p.y};
        });
}

BENCHMARK(BM_TemplateSearch)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarFitVsPhaseCorrelate)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
