#include "process/smooth/gauss.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "process/smooth/smooth_common.h"
#include "process/smooth/smooth_ops.h"

namespace kv {
namespace {

using detail::bad;

// Lines filtered side by side: the inner loops run over the lanes of a bundle, which
// the compiler turns into vector code, and a vertical bundle reads whole cache lines.
constexpr int kLanes = 8;

// Coefficients of the third-order recursive Gaussian (Young and van Vliet).
struct Recursive {
    double B, c1, c2, c3;
    int start_count;  // samples after the first valid one that form the start value
};

Recursive recursive_coefficients(double radius) {
    const double s = radius / 1.49;
    double q = s > 2.5 ? 0.98711 * s - 0.96330 : 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * s);
    // Below a radius of about 0.46 q turns negative and the filter would ring: no blur.
    q = std::max(q, 0.0);
    const double q2 = q * q, q3 = q2 * q;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    const double b2 = -(1.4281 * q2 + 1.26661 * q3);
    const double b3 = 0.422205 * q3;
    return {1 - (b1 + b2 + b3) / b0, b1 / b0, b2 / b0, b3 / b0, int(round_even(s + 1))};
}

// A bundle of kLanes lines of `len` samples, interleaved: x[i * kLanes + lane]. Samples
// are put in line order; a transparent one takes the last valid value of its line.
struct Bundle {
    std::vector<double> x;
    std::vector<unsigned char> valid;
    int first[kLanes];  // first valid sample of each lane, -1 while none
    double last[kLanes];
    int len = 0;

    explicit Bundle(int n) : x(size_t(n) * kLanes), valid(size_t(n) * kLanes), len(n) {}

    bool clean = false;  // every sample of the used lanes is valid

    void begin() {
        clean = false;
        for (int r = 0; r < kLanes; ++r) {
            first[r] = -1;
            last[r] = 0;
        }
    }
    // The common case without transparent samples: a plain conversion that vectorises.
    // Unused lanes (r >= lanes) hold zeros and are never stored.
    template <class Sample>
    void put_clean(int lanes, Sample sample) {
        clean = true;
        for (int r = 0; r < kLanes; ++r) first[r] = r < lanes ? 0 : -1;
        for (int i = 0; i < len; ++i) {
            double* xi = x.data() + size_t(i) * kLanes;
            for (int r = 0; r < kLanes; ++r) xi[r] = r < lanes ? double(sample(i, r)) : 0.0;
        }
    }
    bool is_valid(size_t k) const { return clean || valid[k]; }
    void put(int i, int r, float v) {
        const size_t k = size_t(i) * kLanes + size_t(r);
        const bool ok = is_defined(v);
        valid[k] = ok;
        if (ok) {
            last[r] = v;
            if (first[r] < 0) first[r] = i;
        }
        x[k] = last[r];
    }
    // The start value of each lane: the mean of its first valid sample and the next
    // start_count ones; samples before the first valid one take it too.
    void finish(int start_count, double* start) {
        for (int r = 0; r < kLanes; ++r) {
            const int f = first[r];
            if (f < 0) {
                start[r] = 0;
                continue;
            }
            double sum = 0;
            int count = 0;
            for (int i = f; i < len && i <= f + start_count; ++i) {
                sum += x[size_t(i) * kLanes + size_t(r)];
                ++count;
            }
            start[r] = sum / count;
            for (int i = 0; i < f; ++i) x[size_t(i) * kLanes + size_t(r)] = start[r];
        }
    }
};

// Forward and backward recursion over all lanes, in place.
void filter_bundle(Bundle& b, const double* start, const Recursive& c) {
    const int n = b.len;
    double* x = b.x.data();
    double w1[kLanes], w2[kLanes], w3[kLanes], last[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        w1[r] = w2[r] = w3[r] = start[r];
        last[r] = x[size_t(n - 1) * kLanes + size_t(r)];
    }
    for (int i = 0; i < n; ++i) {
        double* xi = x + size_t(i) * kLanes;
        for (int r = 0; r < kLanes; ++r) {
            const double w = c.B * xi[r] + (c.c1 * w1[r] + c.c2 * w2[r] + c.c3 * w3[r]);
            xi[r] = w;
            w3[r] = w2[r];
            w2[r] = w1[r];
            w1[r] = w;
        }
    }
    // Three samples past the end continue the forward filter with the last input; they
    // start the backward filter.
    double e[3][kLanes];
    for (int j = 0; j < 3; ++j)
        for (int r = 0; r < kLanes; ++r) {
            const double w = c.B * last[r] + (c.c1 * w1[r] + c.c2 * w2[r] + c.c3 * w3[r]);
            e[j][r] = w;
            w3[r] = w2[r];
            w2[r] = w1[r];
            w1[r] = w;
        }
    for (int r = 0; r < kLanes; ++r) {
        w1[r] = e[0][r];
        w2[r] = e[1][r];
        w3[r] = e[2][r];
    }
    for (int i = n - 1; i >= 0; --i) {
        double* xi = x + size_t(i) * kLanes;
        for (int r = 0; r < kLanes; ++r) {
            const double w = c.B * xi[r] + (c.c1 * w1[r] + c.c2 * w2[r] + c.c3 * w3[r]);
            xi[r] = w;
            w3[r] = w2[r];
            w2[r] = w1[r];
            w1[r] = w;
        }
    }
}

Status check(const Image& src, const Image& dst, const GaussParams& p, const WorkRegion& r) {
    if (!detail::in_range(p.radius, 1e-6, 10000)) return bad("radius out of range");
    if (std::isnan(p.strength)) return bad("strength is not a number");
    if (!detail::region_inside(src, r)) return bad("work region outside the image");
    if (dst.width != src.width || dst.height != src.height) return bad("size mismatch");
    if (detail::planes_of(src, p.plane).empty()) return bad("no such plane");
    return {};
}

}  // namespace

int gauss_kernel_halo(double radius) {
    int h = 0;
    while (h < 255 && std::exp(-(h / radius) * (h / radius)) >= 0.01) ++h;
    return h;
}

Status gauss_blur(const Image& src, Image& dst, const GaussParams& params, const WorkRegion& region,
                  const Run& run) {
    if (Status s = check(src, dst, params, region); !s.ok()) return s;
    if (run.cancelled()) return detail::cancelled();
    const Recursive c = recursive_coefficients(params.radius);
    const double a = std::clamp(params.strength / 100.0, 0.0, 1.0);
    const int w = src.width;
    const int rw = region.x1 - region.x0 + 1, rh = region.y1 - region.y0 + 1;
    const std::vector<int> planes = detail::planes_of(src, params.plane);
    // Vertical results of the region for every plane, so that a cancel leaves dst as
    // it was and src may be dst.
    // Planes rather than vectors: large ones come on huge pages, which saves most of the
    // page faults of a fresh 64 MiB buffer.
    std::vector<Plane> mid(planes.size());
    for (Plane& m : mid) m.resize(size_t(rw) * size_t(rh));

    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* t = mid[pi].data();
        Status s = parallel_for(run, (rw + kLanes - 1) / kLanes, 2, [&](int64_t b, int64_t e) {
            Bundle bundle(rh);
            double start[kLanes];
            for (int64_t bi = b; bi < e; ++bi) {
                const int c0 = int(bi) * kLanes;
                const int lanes = std::min(kLanes, rw - c0);
                bundle.begin();
                const float* base = in + size_t(region.y0) * w + region.x0 + c0;
                bool clean = true;
                for (int i = 0; i < rh; ++i)
                    for (int r = 0; r < lanes; ++r)
                        clean &= base[size_t(i) * w + r] > kTransparentLimit;
                if (clean) {
                    bundle.put_clean(lanes, [&](int i, int r) { return base[size_t(i) * w + r]; });
                } else {
                    for (int i = 0; i < rh; ++i)
                        for (int r = 0; r < kLanes; ++r)
                            bundle.put(i, r, r < lanes ? base[size_t(i) * w + r] : kTransparent);
                }
                bundle.finish(c.start_count, start);
                filter_bundle(bundle, start, c);
                for (int i = 0; i < rh; ++i) {
                    float* out = t + size_t(i) * rw + c0;
                    for (int r = 0; r < lanes; ++r) {
                        const size_t k = size_t(i) * kLanes + size_t(r);
                        out[r] = bundle.is_valid(k) ? float(bundle.x[k]) : kTransparent;
                    }
                }
            }
        });
        if (!s.ok()) return s;
    }
    run.report(0.5);
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* out = dst.plane(planes[pi]).data();
        const float* t = mid[pi].data();
        Status s = parallel_for(run, (rh + kLanes - 1) / kLanes, 2, [&](int64_t b, int64_t e) {
            Bundle bundle(rw);
            double start[kLanes];
            for (int64_t bi = b; bi < e; ++bi) {
                const int r0 = int(bi) * kLanes;
                const int lanes = std::min(kLanes, rh - r0);
                bundle.begin();
                const float* base = t + size_t(r0) * rw;
                bool clean = true;
                for (int r = 0; r < lanes; ++r)
                    for (int i = 0; i < rw; ++i)
                        clean &= base[size_t(r) * rw + i] > kTransparentLimit;
                if (clean) {
                    bundle.put_clean(lanes, [&](int i, int r) { return base[size_t(r) * rw + i]; });
                } else {
                    for (int r = 0; r < kLanes; ++r) {
                        const float* row = r < lanes ? base + size_t(r) * rw : nullptr;
                        for (int i = 0; i < rw; ++i) bundle.put(i, r, row ? row[i] : kTransparent);
                    }
                }
                bundle.finish(c.start_count, start);
                filter_bundle(bundle, start, c);
                for (int r = 0; r < lanes; ++r) {
                    const size_t base = size_t(region.y0 + r0 + r) * w + size_t(region.x0);
                    for (int i = 0; i < rw; ++i) {
                        const float v = in[base + size_t(i)];
                        if (!is_defined(v)) continue;
                        const double blurred = bundle.x[size_t(i) * kLanes + size_t(r)];
                        out[base + size_t(i)] = float(blurred * a + double(v) * (1 - a));
                    }
                }
            }
        });
        if (!s.ok()) return s;
    }
    run.report(1.0);
    return {};
}

namespace {

// The direct-kernel passes shared by the plain and the edge-preserving Gaussian.
// `threshold` < 0 means every valid neighbour counts.
Status kernel_passes(const Image& src, Image& dst, const std::vector<int>& planes,
                     const std::vector<double>& k, int h, double threshold, double strength,
                     const WorkRegion& region, const Run& run) {
    const int w = src.width, ht = src.height;
    const int rw = region.x1 - region.x0 + 1, rh = region.y1 - region.y0 + 1;
    const double a = std::clamp(strength, 0.0, 1.0);
    const bool sigma = threshold >= 0;
    // Rows of the region over the full width: the vertical result inside the region,
    // the source outside it (the horizontal pass reads there).
    std::vector<std::vector<float>> mid(planes.size(), std::vector<float>(size_t(w) * rh));
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* t = mid[pi].data();
        Status s = parallel_for(run, rh, 8, [&](int64_t b, int64_t e) {
            std::vector<double> sum(static_cast<size_t>(rw)), wsum(static_cast<size_t>(rw));
            for (int64_t i = b; i < e; ++i) {
                const int y = region.y0 + int(i);
                const float* centre = in + size_t(y) * w + region.x0;
                std::fill(sum.begin(), sum.end(), 0.0);
                std::fill(wsum.begin(), wsum.end(), 0.0);
                for (int d = -h; d <= h; ++d) {
                    const int yy = y + d;
                    if (yy < 0 || yy >= ht) continue;
                    const double kw = k[size_t(std::abs(d))];
                    const float* row = in + size_t(yy) * w + region.x0;
                    for (int x = 0; x < rw; ++x) {
                        const float v = row[x];
                        bool use = is_defined(v);
                        if (sigma) use = use && std::fabs(double(v) - centre[x]) < threshold;
                        sum[size_t(x)] += use ? kw * v : 0.0;
                        wsum[size_t(x)] += use ? kw : 0.0;
                    }
                }
                float* out = t + size_t(i) * w;
                std::copy_n(in + size_t(y) * w, w, out);
                for (int x = 0; x < rw; ++x)
                    if (is_defined(centre[x]) && wsum[size_t(x)] > 0)
                        out[region.x0 + x] = float(sum[size_t(x)] / wsum[size_t(x)]);
            }
        });
        if (!s.ok()) return s;
    }
    run.report(0.5);
    for (size_t pi = 0; pi < planes.size(); ++pi) {
        const float* in = src.plane(planes[pi]).data();
        float* outp = dst.plane(planes[pi]).data();
        const float* t = mid[pi].data();
        Status s = parallel_for(run, rh, 8, [&](int64_t b, int64_t e) {
            std::vector<float> line(static_cast<size_t>(rw));
            for (int64_t i = b; i < e; ++i) {
                const float* row = t + size_t(i) * w;
                const size_t base = size_t(region.y0 + int(i)) * w;
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float c = row[x];
                    double sum = 0, wsum = 0;
                    const int lo = std::max(x - h, 0), hi = std::min(x + h, w - 1);
                    for (int xx = lo; xx <= hi; ++xx) {
                        const float v = row[xx];
                        if (!is_defined(v)) continue;
                        if (sigma && !(std::fabs(double(v) - c) < threshold)) continue;
                        const double kw = k[size_t(std::abs(xx - x))];
                        sum += kw * v;
                        wsum += kw;
                    }
                    line[size_t(x - region.x0)] = wsum > 0 ? float(sum / wsum) : c;
                }
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float v = in[base + size_t(x)];
                    if (!is_defined(v)) continue;
                    const double blurred = line[size_t(x - region.x0)];
                    outp[base + size_t(x)] =
                        sigma ? float(blurred) : float(blurred * a + double(v) * (1 - a));
                }
            }
        });
        if (!s.ok()) return s;
    }
    run.report(1.0);
    return {};
}

std::vector<double> kernel_table(double radius) {
    std::vector<double> k(256);
    for (int i = 0; i < 256; ++i) {
        const double u = i / radius;
        k[size_t(i)] = u > 100 ? 0.0 : std::pow(2.718281828459, -(u * u));
    }
    return k;
}

}  // namespace

Status gauss_kernel_blur(const Image& src, Image& dst, const GaussParams& params,
                         const WorkRegion& region, const Run& run) {
    if (Status s = check(src, dst, params, region); !s.ok()) return s;
    if (run.cancelled()) return detail::cancelled();
    const std::vector<double> k = kernel_table(params.radius);
    int h = 0;
    while (h < 255 && k[size_t(h)] >= 0.01) ++h;
    return kernel_passes(src, dst, detail::planes_of(src, params.plane), k, h, -1,
                         params.strength / 100.0, region, run);
}

Status sigma_gauss(const Image& src, Image& dst, int plane, double threshold, double radius,
                   const WorkRegion& region, const Run& run) {
    GaussParams p;
    p.radius = radius;
    p.plane = plane;
    if (Status s = check(src, dst, p, region); !s.ok()) return s;
    if (!(threshold >= 0) || !std::isfinite(threshold)) return bad("threshold out of range");
    if (run.cancelled()) return detail::cancelled();
    const std::vector<double> k = kernel_table(radius);
    int h = 0;
    while (h < 255 && k[size_t(h)] >= 0.02) ++h;
    h = std::max(h - 1, 1);
    return kernel_passes(src, dst, detail::planes_of(src, plane), k, h, threshold, 1.0, region,
                         run);
}

namespace {

// Mode 5 leaves a region narrower or lower than 3 pixels alone.
bool smooth_region(const WorkRegion& r) { return r.x1 - r.x0 >= 2 && r.y1 - r.y0 >= 2; }

// The full-strength blur of `planes` within the region, into `blurred` (a copy of src).
Status gauss_smooth_blur(const Image& src, Image& blurred, double radius,
                         const std::vector<int>& planes, const WorkRegion& region,
                         const Run& run) {
    if (!detail::in_range(radius, 0.05, 10000)) return bad("radius out of range");
    if (run.cancelled()) return detail::cancelled();
    if (!smooth_region(region)) return {};
    GaussParams p;
    p.radius = radius;
    p.strength = 100;
    for (int plane : planes) {
        p.plane = plane;
        if (Status s = gauss_blur(src, blurred, p, region, run); !s.ok()) return s;
    }
    return {};
}

// dst = blurred x percent + src x (100 - percent) on the defined pixels of the region.
Status gauss_smooth_mix(const Image& src, const Image& blurred, Image& dst, double percent,
                        const std::vector<int>& planes, const WorkRegion& region,
                        const Run& run) {
    if (!smooth_region(region)) return {};
    const double a = percent / 100.0;
    const int w = src.width;
    for (int plane : planes) {
        const float* in = src.plane(plane).data();
        const float* b = blurred.plane(plane).data();
        float* out = dst.plane(plane).data();
        Status s = parallel_for(run, region.y1 - region.y0 + 1, 16, [&](int64_t y0, int64_t y1) {
            for (int64_t i = y0; i < y1; ++i) {
                const size_t row = size_t(region.y0 + int(i)) * size_t(w);
                for (int x = region.x0; x <= region.x1; ++x) {
                    const float v = in[row + size_t(x)];
                    if (!is_defined(v)) continue;
                    const double blurred = b[row + size_t(x)];
                    out[row + size_t(x)] = float(blurred * a + double(v) * (1 - a));
                }
            }
        });
        if (!s.ok()) return s;
    }
    return {};
}

}  // namespace

OpAuxiliary gauss_smooth_auxiliary() {
    return [](const Image& src, Image& aux, const OpValues& v, const WorkRegion& region,
              const Run& run) -> Status {
        // Every plane: the kept blur must not depend on which planes are active now.
        return gauss_smooth_blur(src, aux, v.p[0], detail::masked_planes(src, 0b1110), region,
                                 run);
    };
}

OpKernel gauss_smooth_kernel() {
    return [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
              const Run& run, std::string& summary) -> Status {
        const double r = v.p[0], percent = v.p[1];
        if (!detail::in_range(r, 0.05, 10000)) return bad("radius out of range");
        if (!detail::in_range(percent, 0, 100)) return bad("strength out of range");
        if (run.cancelled()) return detail::cancelled();
        const std::vector<int> planes = detail::masked_planes(src, v.working_planes_mask);
        const Image* blurred = v.auxiliary;
        Image own;
        if (!blurred) {
            // Without a kept blur (scripts, tests) the same two stages run here, so the
            // result does not depend on whether the dialog kept one.
            own = src;
            if (Status s = gauss_smooth_blur(src, own, r, planes, region, run); !s.ok())
                return s;
            blurred = &own;
        } else if (blurred->width != src.width || blurred->height != src.height ||
                   blurred->plane_count != src.plane_count) {
            return bad("intermediate image does not fit");
        }
        if (Status s = gauss_smooth_mix(src, *blurred, dst, percent, planes, region, run);
            !s.ok())
            return s;
        summary = " R" + format_fixed(r, 2) + " P" + format_fixed(round_even(percent), 0);
        return {};
    };
}

}  // namespace kv
