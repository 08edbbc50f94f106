// Colour images from a 4096 x 4096 RGGB mosaic against OpenCV's demosaicing in the same
// run: linear interpolation and half size against its bilinear conversion, V.N.G. against
// its VNG, astro against its edge-aware conversion. Counters as bench/opencv_compare.h
// says, plus the PSNR of each result against the scene the mosaic was made of
// ("psnr_ours", "psnr_opencv"; goal: ours at least OpenCV's, ratio >= 1 for linear and
// half size, V.N.G. within 1.5 x).
//
// What differs in the work: OpenCV takes 16-bit integers (bilinear, edge-aware) or 8-bit
// ones (VNG) and writes the same; ours reads and writes float32, fills transparent
// pixels and applies bias and multipliers on the way. OpenCV names a pattern from its
// second row and column, so our RGGB is its "BayerBG" (checked on a pure red scene at
// start). Its results are compared in their own scale with the truth scaled alike.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "colour/debayer.h"
#include "opencv_compare.h"

namespace {

constexpr int kSize = 4096;
constexpr double kTop = 50000;  // the scene's brightest value

// A sky-like scene: smooth colour gradients, fine structure and coloured stars.
const kv::Image& scene() {
    static const kv::Image s = [] {
        kv::Image im;
        im.width = im.height = kSize;
        im.plane_count = 3;
        im.is_colour = true;
        im.allocate(3);
        for (int p = 1; p <= 3; ++p) {
            float* d = im.plane(p).data();
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    double v = 3000 + 2000 * p * std::sin(x * 0.0011 + p) * std::cos(y * 0.0007) +
                               800 * std::sin(x * 0.05 + y * 0.031 * p) +
                               400 * std::sin(x * 0.21 - y * 0.17);
                    d[size_t(y) * kSize + x] = float(v + 8000);
                }
        }
        // Stars every 97 pixels, their colour changing with the position.
        for (int cy = 40; cy < kSize - 40; cy += 97)
            for (int cx = 40; cx < kSize - 40; cx += 89)
                for (int y = cy - 8; y <= cy + 8; ++y)
                    for (int x = cx - 8; x <= cx + 8; ++x) {
                        const double r2 = (x - cx - 0.3) * (x - cx - 0.3) + (y - cy + 0.2) * (y - cy + 0.2);
                        const double g = 30000 * std::exp(-r2 / (2 * 1.6 * 1.6));
                        const double tint[3] = {0.6 + 0.4 * ((cx / 89) % 2), 0.8, 0.5 + 0.5 * ((cy / 97) % 2)};
                        for (int p = 1; p <= 3; ++p)
                            im.plane(p)[size_t(y) * kSize + x] += float(g * tint[p - 1]);
                    }
        return im;
    }();
    return s;
}

// RGGB: red where x and y are even, blue where both are odd.
int rggb_plane(int x, int y) { return (x & 1) == 0 && (y & 1) == 0 ? 1 : (x & 1) && (y & 1) ? 3 : 2; }

const kv::Image& mosaic() {
    static const kv::Image m = [] {
        kv::Image im;
        im.width = im.height = kSize;
        im.allocate(1);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                im.plane(1)[size_t(y) * kSize + x] = scene().plane(rggb_plane(x, y))[size_t(y) * kSize + x];
        return im;
    }();
    return m;
}

// The mosaic in OpenCV's integer inputs, scaled so that the scene's top fits.
cv::Mat mosaic_as(int type, double scale) {
    cv::Mat out;
    kv::bench::plane_mat(mosaic()).convertTo(out, type, scale);
    return out;
}

double scale_of(int depth) { return depth == CV_8U ? 255 / kTop : 65535 / kTop; }

// PSNR against the scene over pixels at least 8 from the edge; `at(p, x, y)` reads the
// result in scene units; half: against the 2 x 2 cell means.
template <class At>
double psnr(int width, int height, int ox, bool half, At at) {
    double se = 0;
    int64_t n = 0;
    const kv::Image& s = scene();
    for (int p = 1; p <= 3; ++p)
        for (int y = 8; y < height - 8; ++y)
            for (int x = 8; x < width - 8; ++x) {
                auto t = [&](int tx, int ty) { return double(s.plane(p)[size_t(ty) * kSize + tx]); };
                const double truth = half ? (t(2 * x, 2 * y) + t(2 * x + 1, 2 * y) +
                                             t(2 * x, 2 * y + 1) + t(2 * x + 1, 2 * y + 1)) / 4
                                          : t(x + ox, y + ox);
                const double d = at(p, x, y) - truth;
                se += d * d;
                ++n;
            }
    return 10 * std::log10(kTop * kTop / (se / double(n)));
}

double psnr_ours(const kv::Image& out, int algorithm) {
    return psnr(out.width, out.height, algorithm == 0 ? 1 : 0, algorithm == 2,
                [&](int p, int x, int y) { return double(out.plane(p)[size_t(y) * out.width + x]); });
}

double psnr_opencv(const cv::Mat& rgb, double scale, bool half) {
    return psnr(rgb.cols, rgb.rows, 0, half, [&](int p, int x, int y) {
        const int c = p - 1;
        const double v = rgb.depth() == CV_8U ? rgb.at<cv::Vec3b>(y, x)[c] : rgb.at<cv::Vec3w>(y, x)[c];
        return v / scale;
    });
}

// OpenCV's naming checked once: a pure red RGGB scene must come out red.
void check_pattern_name() {
    cv::Mat m(8, 8, CV_16U, cv::Scalar(0));
    for (int y = 0; y < 8; y += 2)
        for (int x = 0; x < 8; x += 2) m.at<uint16_t>(y, x) = 1000;
    cv::Mat rgb;
    cv::cvtColor(m, rgb, cv::COLOR_BayerBG2RGB);
    const cv::Vec3w v = rgb.at<cv::Vec3w>(4, 4);
    if (!(v[0] > 500 && v[2] < 100)) {
        std::fprintf(stderr, "COLOR_BayerBG2RGB does not read RGGB here\n");
        std::exit(1);
    }
}

void run_case(benchmark::State& state, int algorithm, int code, int depth, bool half) {
    check_pattern_name();
    const double scale = scale_of(depth);
    const cv::Mat in = mosaic_as(depth == CV_8U ? CV_8U : CV_16U, scale);
    kv::DebayerParams p;
    p.algorithm = algorithm;
    kv::Image ours;
    cv::Mat theirs;
    kv::bench::compare_with_opencv(
        state,
        [&](const kv::Run& run) {
            // Both write into the result of the previous run, as OpenCV reuses its matrix.
            if (!kv::debayer_into(mosaic(), p, ours, run).ok()) state.SkipWithError("debayer failed");
        },
        [&] {
            cv::cvtColor(in, theirs, code);
            if (half) cv::resize(theirs, theirs, cv::Size(kSize / 2, kSize / 2), 0, 0, cv::INTER_AREA);
        });
    state.counters["psnr_ours"] = psnr_ours(ours, algorithm);
    state.counters["psnr_opencv"] = psnr_opencv(theirs, scale, half);
}

void linear(benchmark::State& s) { run_case(s, 0, cv::COLOR_BayerBG2RGB, CV_16U, false); }
void vng(benchmark::State& s) { run_case(s, 1, cv::COLOR_BayerBG2RGB_VNG, CV_8U, false); }
// OpenCV has no half-size conversion: its bilinear result brought to half size.
void half_size(benchmark::State& s) { run_case(s, 2, cv::COLOR_BayerBG2RGB, CV_16U, true); }
void astro(benchmark::State& s) { run_case(s, 4, cv::COLOR_BayerBG2RGB_EA, CV_16U, false); }

}  // namespace

BENCHMARK(linear)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vng)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(half_size)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(astro)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
