#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "colour/colour_commands.h"
#include "core/parallel.h"
#include "core/simd.h"
#include "view/histogram.h"
#include "view/slot_view.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

// The vector helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

constexpr int64_t kPixelGrain = kColourPixelGrain;

// XYZ (D65) to linear sRGB and back.
constexpr double kXyzToRgb[3][3] = {{3.240479, -1.53715, -0.498535},
                                    {-0.969256, 1.875992, 0.041556},
                                    {0.055648, -0.204043, 1.057311}};
struct Matrix3 {
    double m[3][3];
};

// Linear sRGB to XYZ as the exact inverse of kXyzToRgb (it agrees with the published
// 0.412453, 0.35758, ... to six digits): the CIELAB round trip then returns its input
// when lightness and contrast are neutral.
constexpr Matrix3 inverse(const double (&a)[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cofactor of a[j][i] (transposed) over the determinant.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            r.m[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
    return r;
}
constexpr Matrix3 kRgbToXyzM = inverse(kXyzToRgb);
constexpr const double (&kRgbToXyz)[3][3] = kRgbToXyzM.m;
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;

using Range = std::pair<double, double>;

// Smallest and largest finite defined value over the planes in use.
Result<Range> value_range(const Image& im, const Run& run) {
    const Range none{std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
    return parallel_reduce(
        run, int64_t(im.pixel_count()), 1 << 16, none,
        [&](int64_t b, int64_t e) {
            Range r = none;
            for (int p = 1; p <= im.plane_count; ++p) {
                const float* s = im.plane(p).data();
                for (int64_t i = b; i < e; ++i) {
                    if (!is_defined(s[i]) || !std::isfinite(s[i])) continue;
                    r.first = std::min(r.first, double(s[i]));
                    r.second = std::max(r.second, double(s[i]));
                }
            }
            return r;
        },
        [](Range a, Range b) {
            return Range{std::min(a.first, b.first), std::max(a.second, b.second)};
        });
}

// Luma of [b, e) from the defined planes of each pixel, weighted as they count in Y.
void luma_values(const float* p1, const float* p2, const float* p3, float* o, int64_t b,
                 int64_t e) {
    for (int64_t i = b; i < e; ++i) {
        double sum = 0, weight = 0;
        if (is_defined(p1[i])) sum += kYuvR * p1[i], weight += kYuvR;
        if (is_defined(p2[i])) sum += kYuvG * p2[i], weight += kYuvG;
        if (is_defined(p3[i])) sum += kYuvB * p3[i], weight += kYuvB;
        o[i] = weight > 0 ? float(sum / weight) : kTransparent;
    }
}

// luma_values in vector lanes for pixels with all three planes, whose weight is one
// constant a hair below 1: the sum times its rounded inverse is within 1 unit of the last
// place of the quotient (2^-52 of it), and rounded to float it is the quotient's float
// unless the two lie on either side of a halfway point between floats. A chunk with a
// value within 2^-45 of such a point or a pixel missing a plane is done again by
// luma_values, so the bytes are those of the division.
KV_SIMD_CLONES void luma_run(const float* p1, const float* p2, const float* p3, float* o, int64_t b,
                             int64_t e) {
    using namespace colour_lanes;
    constexpr double kInverse = 1 / ((0.0 + kYuvR + kYuvG) + kYuvB);
    constexpr int kChunk = 64;
    int64_t i = b;
    for (; i + kChunk <= e; i += kChunk) {
        Mask redo{};
        for (int64_t at = i; at < i + kChunk; at += 8) {
            const Floats r = simd::load<Floats>(p1 + at), g = simd::load<Floats>(p2 + at),
                         bl = simd::load<Floats>(p3 + at);
            const Doubles sum = ((0.0 + kYuvR * __builtin_convertvector(r, Doubles)) +
                                 kYuvG * __builtin_convertvector(g, Doubles)) +
                                kYuvB * __builtin_convertvector(bl, Doubles);
            const Doubles quotient = sum * kInverse;
            // Rounding is monotonic: when both ends of a band around the product round
            // to one float, so does the quotient inside it.
            const Floats below = __builtin_convertvector(quotient * (1 - 0x1p-45), Floats);
            const Floats above = __builtin_convertvector(quotient * (1 + 0x1p-45), Floats);
            // A NaN in any plane makes the quotient NaN, which fails the first test; the
            // smallest of the three finds a transparent plane.
            redo |= (below != above) | ~(simd::vmin(simd::vmin(r, g), bl) > kTransparentLimit);
            simd::store(o + at, below);
        }
        if (!simd::none(redo)) luma_values(p1, p2, p3, o, i, i + kChunk);
    }
    luma_values(p1, p2, p3, o, i, e);
}

struct CielabParams {
    double m, t, contrast, brightness;
};

// Cube root of positive normal numbers, lane by lane: an estimate from the exponent bits
// (within a few percent), then two Halley steps, each cubing the relative error: ~1e-12,
// several times faster than std::cbrt. The exponent bits are divided by 3 in
// two 32-bit halves (multiplies that every family has in vector form), exactly as the
// 64-bit division.
[[gnu::always_inline]] inline colour_lanes::Doubles cube_root_lanes(colour_lanes::Doubles x) {
    using colour_lanes::Doubles;
    using Words = simd::Vector<unsigned long long, 8>;
    const Words bits = std::bit_cast<Words>(x);
    const Words high = bits >> 32, low = bits & 0xFFFFFFFF;
    // (v * 0xAAAAAAAB) >> 33 is v / 3 for every 32-bit v; (s * 171) >> 9 for s <= 4.
    const Words high_third = (high * 0xAAAAAAABULL) >> 33, low_third = (low * 0xAAAAAAABULL) >> 33;
    const Words high_rest = high - 3 * high_third, low_rest = low - 3 * low_third;
    // bits = 3 (high_third 2^32 + high_rest 1431655765 + low_third) + high_rest + low_rest,
    // as 2^32 = 3 x 1431655765 + 1.
    const Words third = (high_third << 32) + high_rest * 1431655765ULL + low_third +
                        (((high_rest + low_rest) * 171) >> 9);
    Doubles y = std::bit_cast<Doubles>(third + 0x2a9f7893782da1ceULL);
    for (int i = 0; i < 2; ++i) {
        const Doubles y3 = y * y * y;
        y *= (y3 + 2 * x) / (2 * y3 + x);
    }
    return y;
}

// The CIELAB adjustment of the pixels [lo, hi), eight at a time in double lanes: the same
// operations in the same order as the formula value by value. A side of a choice that no
// lane of a block takes is skipped (the divisions are most of the time).
KV_SIMD_CLONES void cielab_run(const float* const (&in)[3], float* const (&out)[3], int64_t lo,
                               int64_t hi, const CielabParams& c) {
    using namespace colour_lanes;
    constexpr double kEps = 0.008856, kKappa = 7.787, kOffset = 16.0 / 116.0;
    constexpr double kFEps = 0.206893;  // cube root of kEps
    const double m = c.m, t = c.t, i2 = t * t, contrast = c.contrast, brightness = c.brightness;
    const double white[3] = {kWhiteX, 1.0, kWhiteZ};
    const double to_unit[3] = {1 / (i2 * kWhiteX), 1 / i2, 1 / (i2 * kWhiteZ)};
    blocks<3>(
        in, out, lo, hi,
        [&](Floats p1, Floats p2, Floats p3, Floats & o1, Floats & o2, Floats & o3)
            __attribute__((always_inline)) {
                const Floats px[3] = {p1, p2, p3};
                const Mask defined =
                    (p1 > kTransparentLimit) & (p2 > kTransparentLimit) & (p3 > kTransparentLimit);
                Doubles lin[3], xyz[3], fq[3];
                for (int k = 0; k < 3; ++k) {
                    const Doubles d =
                        simd::vmax(Doubles{}, __builtin_convertvector(px[k], Doubles) - m);
                    lin[k] = d * d;
                }
                for (int k = 0; k < 3; ++k) {
                    xyz[k] = kRgbToXyz[k][0] * lin[0] + kRgbToXyz[k][1] * lin[1] +
                             kRgbToXyz[k][2] * lin[2];
                    const Doubles q = xyz[k] * to_unit[k];
                    const Words above = q > kEps;
                    const Doubles linear = kKappa * q + kOffset;
                    fq[k] = simd::none(above) ? linear : choose(above, cube_root_lanes(q), linear);
                }
                const Doubles l = 116 * fq[1] - 16, a = fq[0] - fq[1], bb = fq[1] - fq[2];
                Doubles l2 = (l - 50) * contrast + 50 + brightness;
                l2 = choose(l2 == l2, l2, Doubles{});  // NaN becomes 0
                const Doubles fy = (l2 + 16) / 116;
                const Doubles back_f[3] = {fy + a, fy, fy - bb};
                Doubles back[3];
                for (int k = 0; k < 3; ++k) {
                    // Black stays black: a component without light gets none back.
                    const Doubles q = back_f[k];
                    const Words above = q > kFEps;
                    const Doubles cubed = q * q * q;
                    const Doubles f_inverse =
                        simd::none(~above) ? cubed : choose(above, cubed, (q - kOffset) / kKappa);
                    back[k] = choose(xyz[k] > 0, f_inverse * white[k] * i2, Doubles{});
                }
                Floats result[3];
                for (int k = 0; k < 3; ++k) {
                    const Doubles v = kXyzToRgb[k][0] * back[0] + kXyzToRgb[k][1] * back[1] +
                                      kXyzToRgb[k][2] * back[2];
                    const Words positive = v > 0;
                    Doubles root;
                    for (int j = 0; j < 8; ++j) root[j] = std::sqrt(v[j]);
                    const Doubles lit = m + root;
                    const Doubles value =
                        simd::none(~positive) ? lit : choose(positive, lit, m + v / t);
                    result[k] =
                        defined ? __builtin_convertvector(value, Floats) : Floats{} + kTransparent;
                }
                o1 = result[0];
                o2 = result[1];
                o3 = result[2];
            });
}

}  // namespace

Status xyz_to_rgb(const Image& src, Image& dst, const Run& run, double* g_out, double* range_out) {
    if (Status s = check_colour_pair(src, dst, -1, run); !s) return s;
    auto range = value_range(src, run);
    if (!range) return range.status();
    auto [lo, hi] = *range;
    if (lo > hi) lo = hi = 0;  // nothing defined
    const double g = std::min(lo, 0.0);
    double span = hi - g;
    if (!(span > 0)) span = 1;  // all values 0: nothing to spread
    // The matrix maps the D65 white (0.95047, 1, 1.08883) to R = G = B = 1 by itself, so
    // the components go in as they are, without a second division by the white point.
    const double inv = 1 / span;
    const auto stored = [=](double v) { return float(g + span * (v > 0 ? std::sqrt(v) : v)); };
    constexpr auto& m = kXyzToRgb;
    Status s = map_colour_pixels(
        src, dst, run, [=](double x, double y, double z, float& r, float& gr, float& b) {
            const double cx = (x - g) * inv, cy = (y - g) * inv, cz = (z - g) * inv;
            r = stored(m[0][0] * cx + m[0][1] * cy + m[0][2] * cz);
            gr = stored(m[1][0] * cx + m[1][1] * cy + m[1][2] * cz);
            b = stored(m[2][0] * cx + m[2][1] * cy + m[2][2] * cz);
        });
    if (!s) return s;
    dst.colour_model = 0;
    if (g_out) *g_out = g;
    if (range_out) *range_out = span;
    return s;
}

Status colour_to_mono(const Image& src, Image& dst, bool luminance, double black, double white,
                      const Run& run) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    if (!has_three_planes(src)) return {Error::bad_parameter, "not a colour image"};
    if (!std::isfinite(black) || !std::isfinite(white))
        return {Error::bad_parameter, "display range not finite"};
    // dst normally arrives as a copy of src; only its first plane is written.
    if (dst.width != src.width || dst.height != src.height ||
        dst.plane(1).size() != src.pixel_count())
        dst = src;
    Image& out = dst;
    const bool yuv = src.colour_model == 1;
    const float* p1 = src.plane(1).data();
    const float* p2 = src.plane(2).data();
    const float* p3 = src.plane(3).data();
    float* o = out.plane(1).data();
    auto make_mono = [&] {
        out.planes[1].release();
        out.planes[2].release();
        out.plane_count = 1;
        out.is_colour = false;
        out.colour_model = 0;
    };
    Status s;
    if (!luminance) {
        if (yuv) {
            // The Y plane is the luma.
            if (o != p1) std::memcpy(o, p1, src.pixel_count() * sizeof(float));
            make_mono();
            return Status::success();
        }
        s = parallel_for(run, int64_t(src.pixel_count()), kPixelGrain,
                         [&](int64_t b, int64_t e) { luma_run(p1, p2, p3, o, b, e); });
    } else {
        auto range = value_range(src, run);
        if (!range) return range.status();
        auto [lo, hi] = *range;
        if (lo > hi) lo = 0, hi = 1;
        const double t = std::min(lo, black);
        const double v = std::max(std::max(hi, white) - t, 0.01);
        constexpr double w[3] = {0.2126, 0.7152, 0.0722};
        s = parallel_for(run, int64_t(src.pixel_count()), kPixelGrain, [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i) {
                double c[3] = {p1[i], p2[i], p3[i]};
                bool defined[3] = {is_defined(p1[i]), is_defined(p2[i]), is_defined(p3[i])};
                if (yuv) {
                    // R, G and B all need the luma and a chroma plane: without all three
                    // planes no channel is known.
                    const bool all = defined[0] && defined[1] && defined[2];
                    const double y = c[0], u = c[1], vv = c[2];
                    c[0] = y + kRgbFromV * vv;
                    c[1] = y - kGFromV * vv - kGFromU * u;
                    c[2] = y + kBFromU * u;
                    defined[0] = defined[1] = defined[2] = all;
                }
                double sum = 0, weight = 0;
                for (int k = 0; k < 3; ++k) {
                    if (!defined[k]) continue;
                    sum += w[k] * std::pow(std::max((c[k] - t) / v, 0.0), 2.2);
                    weight += w[k];
                }
                o[i] = weight > 0 ? float(t + v * std::pow(sum / weight, 1 / 2.2)) : kTransparent;
            }
        });
    }
    if (!s) return s;
    make_mono();
    return s;
}

Status cielab_adjust(const Image& src, Image& dst, const WorkRegion& r, double contrast,
                     double brightness, double max, double min, const Run& run) {
    if (Status s = check_colour_pair(src, dst, 0, run); !s) return s;
    if (!std::isfinite(contrast) || !std::isfinite(brightness) || !std::isfinite(max) ||
        !std::isfinite(min))
        return {Error::bad_parameter, "CIELAB parameters not finite"};
    if (r.x0 < 0 || r.y0 < 0 || r.x1 >= src.width || r.y1 >= src.height || r.x0 > r.x1 ||
        r.y0 > r.y1)
        return {Error::bad_parameter, "work region outside the image"};
    const CielabParams c{min, std::max(max - min, 1.0), contrast, brightness};
    const size_t width = size_t(src.width);
    const float* const in[3] = {src.plane(1).data(), src.plane(2).data(), src.plane(3).data()};
    float* const out[3] = {dst.plane(1).data(), dst.plane(2).data(), dst.plane(3).data()};
    return parallel_for(run, int64_t(r.y1) - r.y0 + 1, 16, [&](int64_t b, int64_t e) {
        for (int64_t y = r.y0 + b; y < r.y0 + e; ++y) {
            const int64_t row = y * int64_t(width);
            cielab_run(in, out, row + r.x0, row + r.x1 + 1, c);
        }
    });
}

bool convert_xyz_to_rgb(Workbench& wb, int slot, bool adjust_display) {
    if (!is_colour_slot(wb, slot)) return false;
    Slot& s = wb.slot(slot);
    Image dst = s.image;
    double g = 0, span = 1;
    if (!xyz_to_rgb(s.image, dst, wb.run(), &g, &span).ok()) return false;
    s.image = std::move(dst);
    if (adjust_display) {
        auto gamma = [&](double p) { return g + span * std::sqrt(std::max(0.0, (p - g) / span)); };
        if (s.view.black > g) s.view.black = float(gamma(s.view.black));
        s.view.white = float(gamma(s.view.white));
    }
    after_colour_conversion(wb, slot, kModeRgb);
    return true;
}

namespace {

// A copy of a colour source in the lowest free slot; -1 when there is none or the
// source is not a colour slot (nothing changed then).
Result<int> colour_copy(Workbench& wb, int source) {
    if (!is_colour_slot(wb, source)) return Status{Error::bad_parameter, "not a colour image"};
    const int dest = wb.slots().find_free();
    if (dest < 1) return Status{Error::no_free_slot, "every slot is in use"};
    if (!copy_slot(wb, source, dest)) return Status{Error::bad_parameter, "copy failed"};
    return dest;
}

void finish_copy(Workbench& wb, int slot, std::string_view caption) {
    wb.slot(slot).header.append_history(caption, &wb.language.header_chars());
    wb.slot(slot).view.redraw_requested = true;
    show_slot(wb, slot);
    wb.host().histogram_changed(slot);
    wb.host().header_changed(slot);
}

}  // namespace

bool prepare_working_copy_rgb(Workbench& wb) {
    const int source = wb.active_slot;
    if (!SlotTable::valid(source) || !wb.slot(source).used) return false;
    if (wb.slots().find_free() < 1) return false;
    if (!ensure_rgb(wb, source).ok()) return false;
    return prepare_working_copy(wb);
}

Result<int> xyz_to_rgb_copy(Workbench& wb, int source) {
    auto dest = colour_copy(wb, source);
    if (!dest) return dest;
    if (!convert_xyz_to_rgb(wb, *dest, true)) {
        free_slot(wb, *dest);
        return Status{Error::bad_parameter, "conversion failed"};
    }
    finish_copy(wb, *dest, "Farbraum von XYZ nach RGB");
    return dest;
}

Result<int> colour_to_mono_slot(Workbench& wb, int source, bool luminance) {
    auto dest = colour_copy(wb, source);
    if (!dest) return dest;
    Slot& d = wb.slot(*dest);
    const SlotView& sv = wb.slot(source).view;
    if (Status s =
            colour_to_mono(wb.slot(source).image, d.image, luminance, sv.black, sv.white, wb.run());
        !s) {
        free_slot(wb, *dest);
        return s;
    }
    d.header.make_monochrome();
    d.view.display_mode = kModeGrey;
    d.view.working_layers = 0;
    refresh_statistics(wb, *dest, false, true);
    // The display points stay where they were unless the data ends inside them.
    d.view.white = std::min(d.view.white, d.image.max_value);
    d.view.black = std::max(d.view.black, d.image.min_value);
    if (d.view.white <= d.view.black) d.view.white = d.view.black + 0.01f;
    finish_copy(
        wb, *dest,
        luminance ? "Farb-Bild in s/w umwandeln (Luminanz)" : "Farb-Bild in s/w umwandeln (Luma)");
    return dest;
}

const std::array<ChannelView, 5>& channel_views() {
    static const std::array<ChannelView, 5> views{{{"channels-all", "RGB", "YUV", 0},
                                                   {"channels-1", "R", "Y", 1},
                                                   {"channels-2", "G", "U", 2},
                                                   {"channels-3", "B", "V", 3},
                                                   {"channels-pair", "RB", "UV", 4}}};
    return views;
}

void set_channel_view(Workbench& wb, int slot, int working_layers) {
    if (!is_colour_slot(wb, slot) || working_layers < 0 || working_layers > 4) return;
    wb.slot(slot).view.working_layers = working_layers;
    wb.slot(slot).view.redraw_requested = true;
    wb.host().slot_changed(slot);
}

}  // namespace kv
