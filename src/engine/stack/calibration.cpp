// Dark subtraction, flat division, bias frames and mosaic flat balance.

#include "stack/calibration.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "stack/finite.h"
#include "core/simd.h"
#include "image/noise_estimate.h"
#include "process/geometry/geometry.h"
#include "process/geometry/image_shape.h"
#include "process/smooth/defect_pixels.h"
#include "process/smooth/nlm.h"

namespace kv {
namespace {

constexpr int64_t kRows = 8;  // rows per block; block bounds never depend on the threads

using detail::cancelled;
using detail::stored;

Status check_operands(const Image& image, const Image& other) {
    if (image.width < 1 || image.height < 1 || other.width < 1 || other.height < 1 ||
        image.plane_count < 1 || other.plane_count < 1 || image.plane(1).empty() ||
        other.plane(1).empty())
        return {Error::bad_parameter, "both images must hold pixels"};
    return Status::success();
}

// The plane a calibration frame is measured on: green of a colour frame.
int measuring_plane(const Image& im) {
    return im.plane_count >= 2 ? 2 : 1;
}

// The plane of a dark that serves plane p of the image: its own plane p, or plane 1 of a
// monochrome dark; never a plane the dark does not have.
int dark_plane(const Image& dark, int p) {
    return dark.plane_count == 1 ? 1 : std::min(p, dark.plane_count);
}

// The plane of a flat that serves plane p: a colour image's plane p takes the flat's plane
// p (plane 1 of a monochrome flat); a monochrome image takes the flat's measuring plane.
int flat_plane(const Image& image, const Image& flat, int p) {
    if (image.plane_count == 1) return measuring_plane(flat);
    return flat.plane_count == 1 ? 1 : std::min(p, flat.plane_count);
}

// The q-quantile of the valid pixels of a plane; kTransparent when it has none.
float plane_quantile(const Image& im, int p, double q) {
    std::vector<float> v;
    v.reserve(im.pixel_count());
    for (float f : im.plane(p))
        if (is_defined(f)) v.push_back(f);
    return quantile_of(v, q);
}

// Pixel classes of a mosaic with green phase `phase`: 0 green, 1 non-green in even rows,
// 2 non-green in odd rows; -1 every pixel.
inline bool in_class(int cls, int phase, int x, int y) {
    if (cls < 0) return true;
    const bool green = ((x + y) & 1) == phase;
    if (cls == 0) return green;
    return !green && (y & 1) == cls - 1;
}

// The first row and column of a class.
void class_start(int cls, int phase, int& x0, int& y0) {
    x0 = y0 = 0;
    if (cls == 0) x0 = phase;
    if (cls == 1) x0 = 1 - phase;
    if (cls == 2) {
        y0 = 1;
        x0 = phase;
    }
}

struct Mean {
    double sum = 0;
    int64_t count = 0;
    double value() const { return count ? sum / double(count) : 0; }
};

// Mean of the valid pixels of plane p in a class.
Result<Mean> class_mean(const Image& im, int p, int cls, int phase, const Run& run) {
    const float* v = im.plane(p).data();
    const int w = im.width;
    return parallel_reduce(
        run, im.height, kRows * 8, Mean{},
        [&](int64_t y0, int64_t y1) {
            Mean m;
            for (int64_t y = y0; y < y1; ++y)
                for (int x = 0; x < w; ++x) {
                    const float f = v[size_t(y) * size_t(w) + size_t(x)];
                    if (is_defined(f) && in_class(cls, phase, x, int(y))) {
                        m.sum += f;
                        ++m.count;
                    }
                }
            return m;
        },
        [](Mean a, const Mean& b) {
            a.sum += b.sum;
            a.count += b.count;
            return a;
        });
}

// Mean absolute difference of diagonal neighbours (x, y), (x + 1, y + 1) of plane 1 for
// pixels of each checkerboard phase, with the number of pairs.
void diagonal_differences(const Image& im, double d[2], int64_t n[2], const Run& run) {
    struct Sums {
        double d[2] = {0, 0};
        int64_t n[2] = {0, 0};
    };
    const float* v = im.plane(1).data();
    const size_t w = size_t(im.width);
    auto r = parallel_reduce(
        run, im.height - 1, kRows * 8, Sums{},
        [&](int64_t y0, int64_t y1) {
            Sums s;
            for (int64_t y = y0; y < y1; ++y)
                for (int x = 0; x + 1 < im.width; ++x) {
                    const float a = v[size_t(y) * w + size_t(x)],
                                b = v[size_t(y + 1) * w + size_t(x + 1)];
                    if (!is_defined(a) || !is_defined(b)) continue;
                    const int c = (x + int(y)) & 1;
                    s.d[c] += std::fabs(double(b) - a);
                    ++s.n[c];
                }
            return s;
        },
        [](Sums a, const Sums& b) {
            for (int c = 0; c < 2; ++c) {
                a.d[c] += b.d[c];
                a.n[c] += b.n[c];
            }
            return a;
        });
    // The figure is wanted whole: a cancel request is answered by the caller's next poll.
    const Sums s = r.ok() ? *r : Sums{};
    for (int c = 0; c < 2; ++c) {
        n[c] = s.n[c];
        d[c] = s.n[c] ? s.d[c] / double(s.n[c]) : 0;
    }
}

}  // namespace

int mosaic_phase(const Image& image, const Run& run) {
    if (image.plane_count != 1 || image.plane(1).empty()) return -1;
    double d[2];
    int64_t n[2];
    diagonal_differences(image, d, n, run);
    // Without pairs in both phases there is nothing to compare.
    if (n[0] == 0 || n[1] == 0) return -1;
    if (1.5 * d[1] < d[0]) return 1;
    if (d[1] > 1.5 * d[0]) return 0;
    return -1;
}

int green_phase(const Image& image, const Run& run) {
    switch (image.cfa_pattern) {
        case 0x16161616u:  // RGGB
        case 0x94949494u:  // BGGR
            return 1;
        case 0x49494949u:  // GRBG
        case 0x61616161u:  // GBRG
            return 0;
        default:
            break;
    }
    if (image.plane(1).empty()) return 0;
    double d[2];
    int64_t n[2];
    diagonal_differences(image, d, n, run);
    return d[0] > d[1] ? 1 : 0;
}

Result<double> find_dark_scale(const Image& image, const Image& dark, bool all_pixels,
                               const Run& run) {
    if (Status s = check_operands(image, dark); !s) return s;
    if (run.cancelled()) return cancelled();
    const int ip = measuring_plane(image), dp = measuring_plane(dark);
    const double sigma = dark.dark_rms > 0 ? dark.dark_rms : estimate_noise(dark, dp, 2, run);
    double cap = 1e18;
    if (!all_pixels) {
        // Hot pixels stand far above the dark's typical level: they are left out.
        const float q = plane_quantile(dark, dp, 0.4);
        cap = is_defined(q) ? q + 60.0 * estimate_noise(image, ip, 2, run) : 1e18;
    }
    // The roughness along the rows is a quadratic in k: the sums of the squared and
    // mixed differences are gathered once and every candidate costs nothing.
    struct Sums {
        double vv = 0, vd = 0, dd = 0;
        int64_t count = 0;
    };
    const int w = std::min(image.width, dark.width), h = std::min(image.height, dark.height);
    const float* v = image.plane(ip).data();
    const float* d = dark.plane(dp).data();
    auto sums = parallel_reduce(
        run, h, kRows * 4, Sums{},
        [&](int64_t y0, int64_t y1) {
            Sums s;
            for (int64_t y = y0; y < y1; ++y) {
                const float* vr = v + size_t(y) * size_t(image.width);
                const float* dr = d + size_t(y) * size_t(dark.width);
                bool chained = false;
                double pv = 0, pd = 0;
                for (int x = 0; x < w; x += 2) {
                    const float a = vr[x], b = dr[x];
                    const bool usable = is_defined(a) && is_defined(b) && double(b) < cap;
                    if (usable && chained) {
                        const double dv = double(a) - pv, dd = double(b) - pd;
                        s.vv += dv * dv;
                        s.vd += dv * dd;
                        s.dd += dd * dd;
                        ++s.count;
                    }
                    chained = usable;
                    pv = a;
                    pd = b;
                }
            }
            return s;
        },
        [](Sums a, const Sums& b) {
            a.vv += b.vv;
            a.vd += b.vd;
            a.dd += b.dd;
            a.count += b.count;
            return a;
        });
    if (!sums) return sums.status();
    // Nothing to compare: the dark is taken as it is.
    if (sums->count == 0) return 1.0;
    const double n = double(sums->count);
    auto roughness = [&](double k) {
        const double r =
            (sums->vv - 2 * k * sums->vd + k * k * sums->dd) / n - sigma * sigma * k * k;
        return std::isfinite(r) ? std::max(r, 0.0) : 1e18;
    };
    std::array<double, 3> k{0.8, 1.0, 1.2}, r{};
    for (int i = 0; i < 3; ++i) r[size_t(i)] = roughness(k[size_t(i)]);
    double step = 0.2;
    for (int round = 0; round < 13; ++round) {
        // Equal outer values end the search wherever the best lies: a roughness that is
        // flat (all three clamped to 0) would otherwise walk the candidates away.
        if (r[0] == r[2]) break;
        const size_t best = size_t(std::min_element(r.begin(), r.end()) - r.begin());
        if (best == 0) {
            k = {k[0] - step, k[0], k[1]};
            r = {roughness(k[0]), r[0], r[1]};
        } else if (best == 2) {
            k = {k[1], k[2], k[2] + step};
            r = {r[1], r[2], roughness(k[2])};
        } else {
            step /= 2;
            if (r[0] < r[2]) {
                k = {k[0], k[1] - step, k[1]};
                r = {r[0], roughness(k[1]), r[1]};
            } else {
                k = {k[1], k[1] + step, k[2]};
                r = {r[1], roughness(k[1]), r[2]};
            }
        }
    }
    return k[size_t(std::min_element(r.begin(), r.end()) - r.begin())];
}

namespace {

struct HotPixel {
    int x, y;
    double limit;  ///< (m1 + m2) / 2 + t: neighbours whose dark is below it may repair
};

// The two smallest of the nine same-colour dark pixels around every pixel of a row
// (offsets -2, 0, 2 in both directions), transparent ones counting as +inf. Written
// without branches so that the compiler can use vector registers.
KV_SIMD_CLONES void two_smallest_row(const float* r0, const float* r1, const float* r2, int w,
                                     float* m1, float* m2) {
    const float inf = HUGE_VALF;
    for (int x = 2; x <= w - 3; ++x) {
        float a = inf, b = inf;
        const float s[9] = {r0[x - 2], r0[x],     r0[x + 2], r1[x - 2], r1[x],
                            r1[x + 2], r2[x - 2], r2[x],     r2[x + 2]};
        for (float f : s) {
            const float u = f > kTransparentLimit ? f : inf;
            b = std::min(b, std::max(a, u));
            a = std::min(a, u);
        }
        m1[x] = a;
        m2[x] = b;
    }
}

// The hot pixels of image plane p over the w x h overlap, 2 pixels from its edges: image
// and dark valid there and the dark above the mean of the two smallest same-colour dark
// values by more than t. A pixel with fewer than two valid such values is never hot.
Result<std::vector<HotPixel>> find_hot_pixels(const Image& image, int p, const Image& dark, int dp,
                                              int w, int h, double t, const Run& run) {
    const float* v = image.plane(p).data();
    const float* d = dark.plane(dp).data();
    const size_t iw = size_t(image.width), dw = size_t(dark.width);
    return parallel_reduce(
        run, h - 4, kRows * 4, std::vector<HotPixel>{},
        [&](int64_t b0, int64_t b1) {
            std::vector<HotPixel> found;
            const size_t row_length = size_t(w);
            std::vector<float> m1(row_length), m2(row_length);
            for (int64_t y = b0 + 2; y < b1 + 2; ++y) {
                const float* dr = d + size_t(y) * dw;
                two_smallest_row(dr - 2 * dw, dr, dr + 2 * dw, w, m1.data(), m2.data());
                const float* vr = v + size_t(y) * iw;
                for (int x = 2; x <= w - 3; ++x) {
                    const double limit = (double(m1[size_t(x)]) + m2[size_t(x)]) / 2 + t;
                    if (!(double(dr[x]) > limit) || !is_defined(vr[x]) ||
                        !std::isfinite(m2[size_t(x)]))
                        continue;
                    found.push_back({x, int(y), limit});
                }
            }
            return found;
        },
        [](std::vector<HotPixel> a, const std::vector<HotPixel>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        });
}

}  // namespace

std::array<float, 3> dark_noise_levels(const Image& dark, bool stacking_run, const Run& run) {
    std::array<float, 3> n{-1, -1, -1};
    for (int p = 1; p <= std::min(dark.plane_count, 3); ++p)
        if (!dark.plane(p).empty())
            n[size_t(p - 1)] = estimate_noise(dark, p, stacking_run ? 2 : 1, run);
    return n;
}

Result<DarkSubtractReport> subtract_dark(Image& image, const Image& dark,
                                         const DarkSubtractParams& params, const Run& run) {
    if (Status s = check_operands(image, dark); !s) return s;
    if (run.cancelled()) return cancelled();
    DarkSubtractReport report;
    double level = 0;
    if (params.temperature) {
        auto k = find_dark_scale(image, dark, !params.hot_pixels, run);
        if (!k) return k.status();
        report.scale = *k;
        const float q = plane_quantile(dark, measuring_plane(dark), 0.3);
        level = is_defined(q) ? q : 0;
    }
    const double k = report.scale;
    const bool repair = params.hot_pixels && !params.stacking_run;
    int phase = -2;  // found when the first hot pixel is to be repaired
    const int w = std::min(image.width, dark.width), h = std::min(image.height, dark.height);
    const size_t iw = size_t(image.width), dw = size_t(dark.width);
    for (int p = 1; p <= image.plane_count; ++p) {
        float* v = image.plane(p).data();
        const int dpl = dark_plane(dark, p);
        const float* d = dark.plane(dpl).data();
        Status st = parallel_for(run, h, kRows * 4, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                float* vr = v + size_t(y) * iw;
                const float* dr = d + size_t(y) * dw;
                for (int x = 0; x < w; ++x) {
                    if (!is_defined(vr[x])) continue;
                    if (!is_defined(dr[x])) {
                        vr[x] = kTransparent;
                        continue;
                    }
                    vr[x] = params.temperature
                                ? stored(double(vr[x]) - (double(dr[x]) - level) * k - level)
                                : stored(double(vr[x]) - dr[x]);
                }
            }
        });
        if (!st) return st;
        if (!params.hot_pixels || w < 5 || h < 5) continue;
        const float known = params.dark_noise[size_t(dpl - 1)];
        const double t =
            7.0 *
            (known >= 0 ? known : estimate_noise(dark, dpl, params.stacking_run ? 2 : 1, run));
        auto hot = find_hot_pixels(image, p, dark, dpl, w, h, t, run);
        if (!hot) return hot.status();
        report.hot_pixels += int64_t(hot->size());
        if (hot->empty()) continue;
        if (!repair) {
            for (const HotPixel& hp : *hot) v[size_t(hp.y) * iw + size_t(hp.x)] = kTransparent;
            continue;
        }
        if (phase == -2) phase = mosaic_phase(image, run);
        // Every repair reads the subtracted values before any repair is written, so the
        // order of the pixels (and the threads) cannot matter.
        std::vector<float> repaired(hot->size());
        st = parallel_for(run, int64_t(hot->size()), 256, [&](int64_t b0, int64_t b1) {
            for (int64_t k = b0; k < b1; ++k) {
                const HotPixel& hp = (*hot)[size_t(k)];
                const size_t i = size_t(hp.y) * iw + size_t(hp.x);
                const size_t j = size_t(hp.y) * dw + size_t(hp.x);
                float got[8];
                int n = 0;
                auto take = [&](int dx, int dy) {
                    const float dv = d[size_t(int64_t(j) + dy * int64_t(dw) + dx)];
                    const float iv = v[size_t(int64_t(i) + dy * int64_t(iw) + dx)];
                    if (is_defined(dv) && dv < hp.limit && is_defined(iv)) got[n++] = iv;
                };
                static constexpr int kDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
                static constexpr int kSameColour[8][2] = {{-2, 0},  {2, 0},  {0, -2}, {0, 2},
                                                          {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
                if (phase >= 0 && ((hp.x + hp.y) & 1) == phase)
                    for (const auto& o : kDiagonal) take(o[0], o[1]);
                if (n == 0)
                    for (const auto& o : kSameColour) take(o[0], o[1]);
                repaired[size_t(k)] =
                    n > 0 ? quantile_of(std::span<float>(got, size_t(n)), 0.5) : v[i];
            }
        });
        if (!st) return st;
        for (size_t k = 0; k < hot->size(); ++k)
            v[size_t((*hot)[k].y) * iw + size_t((*hot)[k].x)] = repaired[k];
    }
    return report;
}

namespace {

// The fitted flat response of one pass.
struct FlatModel {
    double d = 1, c = 0, e = 0, x = 0, y = 0;
    double gx = 0, gy = 0;  // gradient per pixel across and down
    double ox = 0, oy = 0;  // positions where the gradient terms start
    double response(double n) const { return n * (c * n + d) + e; }
};

struct FlatSample {
    float v, n;
    float x, y;
};

// The histogram peak of the corrected samples under `m`.
int64_t histogram_peak(const std::vector<FlatSample>& samples, const FlatModel& m, double range,
                       int bins, std::vector<int32_t>& hist) {
    std::fill(hist.begin(), hist.end(), 0);
    const double scale = (m.d + m.c + m.e) * bins / (range + 0.01);
    for (const FlatSample& s : samples) {
        const double nr = m.response(s.n);
        if (nr <= 0.1) continue;
        const double b = (s.v / nr + m.gy * (s.y + m.oy) + m.gx * (s.x + m.ox)) * scale;
        if (!(b > 0 && b < bins)) continue;
        ++hist[size_t(b)];
    }
    return *std::max_element(hist.begin(), hist.end());
}

// Chooses D, C, E and the gradients X, Y that make the histogram of the corrected
// samples peak highest: one parameter at a time, with growing and halving steps.
FlatModel fit_flat(const std::vector<FlatSample>& samples, double range, int bins, double wf,
                   double hf, double ox, double oy) {
    FlatModel m;
    m.ox = ox;
    m.oy = oy;
    if (samples.empty()) return m;
    std::array<double, 5> val{0, 0, 1, 0, 0};  // X, Y, D, C, E
    std::array<double, 5> step{1, 1, 0.1, 0.1, 0.1};
    std::array<bool, 5> reversed{};
    std::vector<int32_t> hist(size_t(bins), 0);
    auto model = [&] {
        FlatModel f = m;
        f.x = val[0];
        f.y = val[1];
        f.d = val[2];
        f.c = val[3];
        f.e = val[4];
        f.gx = -0.02 * range * f.x / wf;
        f.gy = -0.02 * range * f.y / hf;
        return f;
    };
    int64_t peak = histogram_peak(samples, model(), range, bins, hist);
    size_t cur = 0;
    // The search ends when D's step gets small; the cap only guards against a histogram
    // that keeps growing without bound, which cannot happen with a finite sample count.
    for (int tries = 0; tries < 20000 && std::fabs(step[2]) >= 0.01; ++tries) {
        const double old = val[cur];
        val[cur] = old + step[cur];
        const int64_t next = histogram_peak(samples, model(), range, bins, hist);
        if (next > peak) {
            peak = next;
            if (reversed[cur]) {
                step[cur] /= 2;
                cur = (cur + 1) % 5;
            }
        } else {
            val[cur] = old;
            if (step[cur] > 0) {
                step[cur] = -step[cur];
            } else {
                step[cur] /= 2;
                reversed[cur] = true;
                cur = (cur + 1) % 5;
            }
        }
    }
    return model();
}

}  // namespace

Result<FlatFit> divide_flat(Image& image, const Image& flat, const FlatParams& params,
                            const Run& run) {
    if (Status s = check_operands(image, flat); !s) return s;
    if (run.cancelled()) return cancelled();
    FlatFit fit;
    auto whole = class_mean(flat, measuring_plane(flat), -1, 0, run);
    if (!whole) return whole.status();
    const double s = params.scale_result ? std::max(whole->value(), 0.1) : 1.0;

    // The source's value range and noise set the histogram of the fit.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    int bins = 1;
    if (params.fitted) {
        for (int p = 1; p <= image.plane_count; ++p)
            for (float f : image.plane(p))
                if (is_defined(f)) {
                    lo = std::min<double>(lo, f);
                    hi = std::max<double>(hi, f);
                }
        if (!(hi >= lo)) lo = hi = 0;
        const double noise =
            std::max<double>(estimate_noise(image, measuring_plane(image), 2, run), 0.01);
        bins = int(std::clamp(std::nearbyint((hi - lo) / noise), 1.0, 8192.0));
    }
    const double range = hi - lo;

    struct Pass {
        int plane, flat_plane, cls;
    };
    std::vector<Pass> passes;
    int phase = 0;
    if (image.plane_count >= 3) {
        for (int p = 1; p <= 3; ++p) passes.push_back({p, flat_plane(image, flat, p), -1});
    } else if (params.fitted && (phase = mosaic_phase(image, run)) >= 0) {
        for (int c = 0; c < 3; ++c) passes.push_back({1, flat_plane(image, flat, 1), c});
    } else {
        passes.push_back({1, flat_plane(image, flat, 1), -1});
    }

    const int w = std::min(image.width, flat.width), h = std::min(image.height, flat.height);
    const size_t iw = size_t(image.width), fw = size_t(flat.width);
    for (const Pass& pass : passes) {
        // The whole flat's measuring plane was averaged above already.
        auto mean = pass.cls < 0 && pass.flat_plane == measuring_plane(flat)
                        ? whole
                        : class_mean(flat, pass.flat_plane, pass.cls, phase, run);
        if (!mean) return mean.status();
        const double m = mean->value();
        // A flat at or below 20 % of its mean, or not above zero at all, has no light to
        // divide by.
        const double floor = std::max(0.2 * m, 0.0);
        const float* f = flat.plane(pass.flat_plane).data();
        float* v = image.plane(pass.plane).data();
        int x0 = 0, y0 = 0;
        class_start(pass.cls, phase, x0, y0);
        // A flat whose mean is not above zero gives no level to fit a response to.
        const bool fitted = params.fitted && m > 0;
        FlatModel model;
        if (fitted) {
            const int k = 2 * (image.width / 768) + 2;
            std::vector<FlatSample> samples;
            for (int y = y0; y < h; y += k)
                for (int x = pass.cls < 0 ? 0 : x0; x < w; x += k) {
                    const float a = v[size_t(y) * iw + size_t(x)],
                                b = f[size_t(y) * fw + size_t(x)];
                    if (!is_defined(a) || !(double(b) > floor)) continue;
                    samples.push_back({a, float(double(b) / m), float(x), float(y)});
                }
            model = fit_flat(samples, range, bins, flat.width, flat.height,
                             flat.width / 2.0 - 2 * x0, flat.height / 2.0 - 2 * y0);
        }
        if (fit.passes < 3) {
            fit.params[size_t(fit.passes)] = {model.d, model.c, model.e, model.x, model.y};
            ++fit.passes;
        }
        const double gain = model.d + model.c + model.e;
        Status st = parallel_for(run, h, kRows * 4, [&](int64_t r0, int64_t r1) {
            for (int64_t y = r0; y < r1; ++y) {
                float* vr = v + size_t(y) * iw;
                const float* fr = f + size_t(y) * fw;
                if (!fitted && pass.cls < 0) {
                    // The plain division of a whole plane, branch-free so that it runs in
                    // vector registers; the same arithmetic as the general loop below.
                    for (int x = 0; x < w; ++x) {
                        const float a = vr[x], fv = fr[x];
                        const double q = double(a) * s / double(fv);
                        const bool finite = std::fabs(q) <= 3.0e38;  // false for NaN, Inf
                        const float out = fv > floor && is_defined(fv)
                                              ? (finite ? float(q) : kTransparent)
                                              : kTransparent;
                        vr[x] = is_defined(a) ? out : a;
                    }
                    continue;
                }
                for (int x = 0; x < w; ++x) {
                    if (!is_defined(vr[x]) || !in_class(pass.cls, phase, x, int(y))) continue;
                    const double fv = fr[x];
                    if (!(fv > floor) || !is_defined(fr[x])) {
                        vr[x] = kTransparent;
                        continue;
                    }
                    if (!fitted) {
                        vr[x] = stored(double(vr[x]) * s / fv);
                        continue;
                    }
                    const double nr = model.response(fv / m);
                    if (nr <= 0.1) {
                        vr[x] = kTransparent;
                        continue;
                    }
                    const double a = model.gy * (double(y) + model.oy),
                                 b = model.gx * (double(x) + model.ox);
                    vr[x] = stored(s * (vr[x] / nr + a + b) * gain / m);
                }
            }
        });
        if (!st) return st;
    }
    return fit;
}

namespace {

// One plane of `im` as a monochrome image.
Image plane_image(const Image& im, int p) {
    Image out;
    out.width = im.width;
    out.height = im.height;
    out.allocate(1);
    out.plane(1) = im.plane(p);
    return out;
}

// 2 x 2 binning: the mean of the valid pixels of each block, without the largest one
// when three or four are valid (a hot pixel does not survive it).
Image bin_twice(const Image& im) {
    Image out;
    out.width = im.width / 2;
    out.height = im.height / 2;
    out.allocate(1);
    const float* v = im.plane(1).data();
    float* o = out.plane(1).data();
    const size_t w = size_t(im.width);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const size_t i = size_t(2 * y) * w + size_t(2 * x);
            double sum = 0, top = -HUGE_VAL;
            int n = 0;
            for (float s : {v[i], v[i + 1], v[i + w], v[i + w + 1]})
                if (is_defined(s)) {
                    sum += s;
                    top = std::max<double>(top, s);
                    ++n;
                }
            o[size_t(y) * size_t(out.width) + size_t(x)] = n == 0   ? kTransparent
                                                           : n >= 3 ? float((sum - top) / (n - 1))
                                                                    : float(sum / n);
        }
    return out;
}

// The smooth bias of a monochrome image: binned while the smaller side is at least
// `min_side`, defect pixels removed, the non-local-means filter, resized to w x h.
Result<Image> smooth_bias(Image im, int min_side, int w, int h, const Run& run) {
    while (std::min(im.width, im.height) >= min_side) im = bin_twice(im);
    if (run.cancelled()) return cancelled();
    const WorkRegion all{0, 0, im.width - 1, im.height - 1};
    Image cleaned = im;
    // The cleaner's factor 1.0, a tolerance of 1 / 1.5 spreads.
    if (Status s = remove_defect_pixels(im, cleaned, 1.0 / 1.5, 0b10, all, run); !s) return s;
    NlmParams nlm;
    nlm.patch_radius = 2;
    nlm.search_radius = 6;
    nlm.strength = 300;
    nlm.plane_mask = 0b10;
    Image smooth = cleaned;
    if (Status s = nlm_filter(cleaned, smooth, nlm, all, run); !s) return s;
    if (smooth.width == w && smooth.height == h) return smooth;
    ResizeParams rp;
    rp.fx = double(w) / smooth.width;
    rp.fy = double(h) / smooth.height;
    rp.method = Interpolation::bicubic;
    Image out;
    if (Status s = resize_image(smooth, out, rp, run); !s) return s;
    if (out.width != w || out.height != h)
        return Status{Error::bad_parameter, "the bias frame could not be brought to size"};
    return out;
}

}  // namespace

Result<Image> make_bias(const Image& dark, bool mosaic, const Run& run) {
    if (dark.width < 1 || dark.height < 1 || dark.plane(1).empty())
        return Status{Error::bad_parameter, "the master dark holds no pixels"};
    if (run.cancelled()) return cancelled();
    Image result = dark;
    if (!mosaic) {
        for (int p = 1; p <= dark.plane_count; ++p) {
            auto b = smooth_bias(plane_image(dark, p), 501, dark.width, dark.height, run);
            if (!b) return b.status();
            result.plane(p) = std::move(b->plane(1));
        }
        return result;
    }
    if (dark.plane_count != 1) return Status{Error::bad_parameter, "the image is not monochrome"};
    const int hw = dark.width / 2, hh = dark.height / 2;
    if (hw < 1 || hh < 1) return Status{Error::bad_parameter, "the mosaic is too small"};
    const int phase = green_phase(dark, run);
    // Positions of the classes in a 2 x 2 cell: (dx, dy) of green 1, green 2, the
    // non-green of the even row and that of the odd row.
    const int ge = phase, go = 1 - phase, ne = 1 - phase, no = phase;
    const float* v = dark.plane(1).data();
    const size_t w = size_t(dark.width);
    std::array<Image, 3> part;
    for (Image& im : part) {
        im.width = hw;
        im.height = hh;
        im.allocate(1);
    }
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            const size_t row0 = size_t(2 * y) * w, row1 = row0 + w;
            const float g1 = v[row0 + size_t(2 * x + ge)], g2 = v[row1 + size_t(2 * x + go)];
            const size_t o = size_t(y) * size_t(hw) + size_t(x);
            part[0].plane(1)[o] = is_defined(g1) && is_defined(g2) ? float((double(g1) + g2) / 2)
                                  : is_defined(g1)                 ? g1
                                                                   : g2;
            part[1].plane(1)[o] = v[row0 + size_t(2 * x + ne)];
            part[2].plane(1)[o] = v[row1 + size_t(2 * x + no)];
        }
    for (Image& im : part) {
        auto b = smooth_bias(std::move(im), 301, hw, hh, run);
        if (!b) return b.status();
        im = std::move(*b);
    }
    float* r = result.plane(1).data();
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            const size_t row0 = size_t(2 * y) * w, row1 = row0 + w;
            const size_t o = size_t(y) * size_t(hw) + size_t(x);
            r[row0 + size_t(2 * x + ge)] = part[0].plane(1)[o];
            r[row1 + size_t(2 * x + go)] = part[0].plane(1)[o];
            r[row0 + size_t(2 * x + ne)] = part[1].plane(1)[o];
            r[row1 + size_t(2 * x + no)] = part[2].plane(1)[o];
        }
    // An odd last column or row takes the bias of the same colour two pixels before.
    if (dark.width % 2 == 1)
        for (int y = 0; y < 2 * hh; ++y) r[size_t(y) * w + w - 1] = r[size_t(y) * w + w - 3];
    if (dark.height % 2 == 1)
        for (size_t x = 0; x < w; ++x)
            r[size_t(dark.height - 1) * w + x] = r[size_t(dark.height - 3) * w + x];
    return result;
}

Result<MosaicFlatReport> normalise_mosaic_flat(Image& image, const Run& run) {
    if (image.plane_count != 1 || image.plane(1).empty())
        return Status{Error::bad_parameter, "the image is not monochrome"};
    if (run.cancelled()) return cancelled();
    MosaicFlatReport report;
    const int phase = green_phase(image, run);
    std::array<Mean, 3> means;
    for (int c = 0; c < 3; ++c) {
        auto m = class_mean(image, 1, c, phase, run);
        if (!m) return m.status();
        means[size_t(c)] = *m;
        report.mean[size_t(c)] = m->count ? m->value() : 1;
    }
    if (means[0].count) {
        report.target = report.mean[0];
    } else {
        double sum = 0;
        int n = 0;
        for (int c = 1; c < 3; ++c)
            if (means[size_t(c)].count) {
                sum += report.mean[size_t(c)];
                ++n;
            }
        report.target = n ? sum / n : 1;
    }
    std::array<double, 3> factor{1, 1, 1};
    for (int c = 0; c < 3; ++c) {
        const double m = report.mean[size_t(c)];
        // A class without light (or a target without light) cannot be brought to the
        // target: scaling it would give Inf or flip its sign.
        if (!(report.target > 0) || !(m > 1e-6 * report.target)) {
            if (means[size_t(c)].count) ++report.unchanged_classes;
            continue;
        }
        factor[size_t(c)] = report.target / m;
    }
    float* v = image.plane(1).data();
    const int w = image.width;
    Status st = parallel_for(run, image.height, kRows * 4, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                float& f = v[size_t(y) * size_t(w) + size_t(x)];
                if (!is_defined(f)) continue;
                const bool green = ((x + int(y)) & 1) == phase;
                const int c = green ? 0 : 1 + int(y & 1);
                f = stored(double(f) * factor[size_t(c)]);
            }
    });
    if (!st) return st;
    return report;
}

}  // namespace kv
