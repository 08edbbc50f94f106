// The interpolations from a sensor mosaic to R, G, B and the steps around them: the work
// mosaic, highlight recovery, the green-imbalance filter, the border fill, chromatic
// aberration and the reverse mosaic.

#include "colour/debayer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>  // streaming stores of finished rows
#endif

#include "core/numbers.h"
#include "core/parallel.h"
#include "core/simd.h"
#include "image/noise_estimate.h"
#include "image/statistics.h"
#include "process/geometry/interpolation.h"

// The vector helpers pass vectors by value; they are always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv {
namespace {

constexpr int64_t kRowGrain = 8;

// The composition of each sensor colour in red, green and blue.
constexpr int kComposition[kSensorColourCount][3] = {
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};

constexpr std::string_view kAlgorithmNames[kDebayerAlgorithmCount] = {
    "Lineare Interpolation",
    "Bayer Pattern, V.N.G. Color correction",
    "Bayer, schnelle Vorschau, halbe Größe",
    "Bayer, modified Kimmel",
    "Bayer, astro",
    "Bayer, Neuronales Netzwerk",
};

// A plane of w x h values with row access; every read goes through at() so that the
// bounds are plain to see at the call.
struct Grid {
    float* data = nullptr;
    int w = 0, h = 0;
    float& at(int x, int y) { return data[size_t(y) * size_t(w) + size_t(x)]; }
    float at(int x, int y) const { return data[size_t(y) * size_t(w) + size_t(x)]; }
};

struct ConstGrid {
    const float* data = nullptr;
    int w = 0, h = 0;
    ConstGrid() = default;
    ConstGrid(const float* d, int w_, int h_) : data(d), w(w_), h(h_) {}
    ConstGrid(const Grid& g) : data(g.data), w(g.w), h(g.h) {}
    float at(int x, int y) const { return data[size_t(y) * size_t(w) + size_t(x)]; }
};

// The colour of mosaic pixel (x, y) from pattern rows 0 and 1.
struct Phase {
    std::array<std::array<int, 2>, 4> pattern{};
    int colour(int x, int y) const { return pattern[size_t(y & 1)][size_t(x & 1)]; }
    bool green(int x, int y) const { return colour(x, y) == sensor::green; }
    // The non-green colour present in row y.
    int row_colour(int y) const {
        const auto& r = pattern[size_t(y & 1)];
        return r[0] == sensor::green ? r[1] : r[0];
    }
};

// Every used cell of the pattern holds one of the six colour codes.
bool codes_valid(const DebayerParams& p) {
    for (int r = 0; r < std::max(2, std::min(p.rows, 4)); ++r)
        for (int c = 0; c < 2; ++c)
            if (p.pattern[size_t(r)][size_t(c)] < 0 || p.pattern[size_t(r)][size_t(c)] >= kSensorColourCount)
                return false;
    return true;
}

int plane_of(int colour) { return colour == sensor::red ? 0 : colour == sensor::blue ? 2 : 1; }

// The value a transparent mosaic pixel takes: the median of its defined same-colour
// neighbours in the smallest square (radius 2, or 1 for green from interpolation 2 on)
// that holds one, out to radius 5, less the bias; 0 when there is none.
float filled_value(const ConstGrid& s, const DebayerParams& p, const Phase& ph, int x, int y,
                   std::vector<float>& found) {
    const int w = s.w, h = s.h, c = ph.colour(x, y);
    int r = (c == sensor::green && p.algorithm >= 2) ? 1 : 2;
    for (;; ++r) {
        found.clear();
        for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
            for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                if (ph.colour(xx, yy) == c && is_defined(s.at(xx, yy))) found.push_back(s.at(xx, yy));
        if (!found.empty() || r >= 5) break;
    }
    // With no neighbour of its colour the pixel holds no signal: 0, not a value below the
    // black level.
    return found.empty() ? 0.f : float(quantile_of(found, 0.5) - p.bias);
}

// Every value of a row less the bias; true when the row holds a transparent pixel (whose
// value is then to be replaced).
KV_SIMD_CLONES bool less_bias(const float* s, int w, double bias, float* out) {
    int transparent = 0;
    for (int x = 0; x < w; ++x) {
        const float v = s[x];
        out[x] = float(v - bias);
        transparent |= !is_defined(v);
    }
    return transparent != 0;
}

// A row times the factors of even and odd columns.
KV_SIMD_CLONES void times_factors(float* row, int w, double even, double odd) {
    int x = 0;
    for (; x + 1 < w; x += 2) {
        row[x] = float(row[x] * even);
        row[x + 1] = float(row[x + 1] * odd);
    }
    if (x < w) row[x] = float(row[x] * even);
}

// Step 2 for row y of the mosaic: bias, fill of transparent pixels from same-colour
// neighbours, multipliers (interpolations other than 0). `found` is scratch.
void work_row(const ConstGrid& s, const DebayerParams& p, const Phase& ph, int y, float* out,
              std::vector<float>& found) {
    const int w = s.w;
    const float* row = s.data + size_t(y) * size_t(w);
    if (less_bias(row, w, p.bias, out))
        for (int x = 0; x < w; ++x)
            if (!is_defined(row[x])) out[x] = filled_value(s, p, ph, x, y, found);
    if (p.algorithm > 0) {
        double factor[2];
        for (int px = 0; px < 2; ++px) {
            const int c = ph.colour(px, y);
            factor[px] = c == sensor::red ? p.rmul : c == sensor::blue ? p.bmul
                         : (y & 1) == 0   ? p.g1mul
                                          : 1.0;
        }
        times_factors(out, w, factor[0], factor[1]);
    }
}

Plane work_mosaic(const Image& src, const DebayerParams& p, const Phase& ph, const Run& run,
                  Status& status) {
    const int w = src.width, h = src.height;
    Plane out;
    out.resize(size_t(w) * size_t(h));  // every value is written below
    const ConstGrid s{src.plane(1).data(), w, h};
    status = parallel_for(run, h, kRowGrain, [&](int64_t y0, int64_t y1) {
        std::vector<float> found;
        for (int y = int(y0); y < int(y1); ++y)
            work_row(s, p, ph, y, out.data() + size_t(y) * size_t(w), found);
    });
    return out;
}

// Step 3: the displacement of a colour's samples, per coordinate.
std::vector<int> aberration_offsets(int n, double ratio) {
    std::vector<int> off(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        int o = int(round_even((i - n / 2.0) * ratio - i + n / 2.0));
        o = std::clamp(o, -i, n - 1 - i);
        off[size_t(i)] = o;
    }
    return off;
}

float noise_of(const Plane& m, const Run& run) {
    if (m.size() < 12) return float(std::sqrt(1 / 1.0001) / 1.1);
    return estimate_noise(m.data(), m.size(), 2, run);
}

// Step 6: the greens of even rows brought to the level of their diagonal neighbours
// where the two differ by less than the local noise allows.
void pix_filter(const ConstGrid& W, Grid& red, Grid& green, const Phase& ph) {
    const int x_first = ph.pattern[0][0] == sensor::green ? 2 : 3;
    for (int y = 2; y <= W.h - 3; y += 2)
        for (int x = x_first; x <= W.w - 3; x += 2) {
            const double c = W.at(x, y), n = W.at(x, y - 2), s = W.at(x, y + 2);
            const double a = (n + s + 2 * c) / 4;
            const double d1 = W.at(x - 1, y - 1), d2 = W.at(x + 1, y - 1),
                         d3 = W.at(x - 1, y + 1), d4 = W.at(x + 1, y + 1);
            const double b = (d1 + d2 + d3 + d4) / 4;
            const double va = (n * n + s * s + 2 * c * c) / 4 - a * a;
            const double vb = (d1 * d1 + d2 * d2 + d3 * d3 + d4 * d4) / 4 - b * b;
            const double t = 0.1 * (a + b) - std::sqrt(0.1 + std::max(0.0, std::max(va, vb)));
            if (t > 0) {
                const double d = std::clamp(a - b, -t, t);
                green.at(x, y) = float(green.at(x, y) - d);
                red.at(x, y) = green.at(x, y);
            }
        }
}

// The column after x in row y that lies within n of an edge: the rows between skip
// their middle.
int next_border_column(int x, int y, int w, int h, int n) {
    if (y < n || y >= h - n || x + 1 < n || x + 1 >= w - n) return x + 1;
    return w - n;
}

// The border fill: green, then red and blue, of the pixels within n of an edge, from
// the neighbours that exist.
void fill_border_green(Grid& G, const Phase& ph, int n) {
    const int w = G.w, h = G.h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x = next_border_column(x, y, w, h, n)) {
            if (!(x < n || y < n || x >= w - n || y >= h - n) || ph.green(x, y)) continue;
            const bool hl = x > 0, hr = x < w - 1, vu = y > 0, vd = y < h - 1;
            const float l = hl ? G.at(x - 1, y) : 0, r = hr ? G.at(x + 1, y) : 0;
            const float u = vu ? G.at(x, y - 1) : 0, d = vd ? G.at(x, y + 1) : 0;
            float v;
            if (hl && hr && vu && vd) {
                v = std::fabs(r - l) > std::fabs(d - u) ? (u + d) / 2 : (l + r) / 2;
            } else if (hl && hr && (vu || vd)) {
                const float single = vu ? u : d, mean = (l + r) / 2;
                v = std::fabs(r - l) < std::fabs(mean - single) ? mean : single;
            } else if (vu && vd && (hl || hr)) {
                const float single = hl ? l : r, mean = (u + d) / 2;
                v = std::fabs(d - u) < std::fabs(mean - single) ? mean : single;
            } else {
                // A corner: no pair, the mean of the neighbours there are.
                double sum = 0;
                int count = 0;
                if (hl) sum += l, ++count;
                if (hr) sum += r, ++count;
                if (vu) sum += u, ++count;
                if (vd) sum += d, ++count;
                v = count ? float(sum / count) : G.at(x, y);
            }
            G.at(x, y) = v;
        }
}

void fill_border_colours(const ConstGrid& M, const ConstGrid& G, Grid& R, Grid& B,
                         const Phase& ph, int n) {
    const int w = G.w, h = G.h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x = next_border_column(x, y, w, h, n)) {
            if (!(x < n || y < n || x >= w - n || y >= h - n)) continue;
            const int own = ph.colour(x, y);
            const double gc = G.at(x, y);
            for (int k : {int(sensor::red), int(sensor::blue)}) {
                if (own == k) continue;
                double sw = 0, sv = 0;
                for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                    for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                        if (ph.colour(xx, yy) != k) continue;
                        const double gn = G.at(xx, yy);
                        const double wt = 1 / ((gc - gn) * (gc - gn) + 1);
                        sw += wt;
                        sv += wt * (M.at(xx, yy) - gn);
                    }
                Grid& K = k == sensor::red ? R : B;
                K.at(x, y) = float(sw > 0 ? gc + sv / sw : gc);
            }
        }
}

// Red and blue once green is complete (interpolations 1 and 4): weighted colour
// differences or ratios of the nearest samples of each colour, the largest dropped
// when it stands out.
enum class ColourMode { differences, ratios };

struct Sample {
    int dx, dy;
    double base;
    int ex, ey;  // the green between sample and centre for the softening term; 0,0 none
};

constexpr Sample kRowSamples[] = {{-1, -2, 0.5, 0, -1}, {1, -2, 0.5, 0, -1}, {-1, 0, 1, 0, 0},
                                  {1, 0, 1, 0, 0},      {-1, 2, 0.5, 0, 1},  {1, 2, 0.5, 0, 1}};
constexpr Sample kColumnSamples[] = {{-2, -1, 0.5, -1, 0}, {-2, 1, 0.5, -1, 0}, {0, -1, 1, 0, 0},
                                     {0, 1, 1, 0, 0},      {2, -1, 0.5, 1, 0},  {2, 1, 0.5, 1, 0}};
constexpr Sample kDiagonalSamples[] = {
    {-1, -1, 1, 0, 0}, {1, -1, 1, 0, 0}, {-1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}};

// Inlined with the mode and the sample set fixed, so that the sample loop unrolls into
// straight code: this is most of the time of interpolations 1 and 4.
template <ColourMode mode, size_t N>
[[gnu::always_inline]] inline float colour_estimate(const ConstGrid& M, const ConstGrid& G, int x,
                                                    int y, const Sample (&set)[N], double k,
                                                    double z) {
    const double gc = G.at(x, y);
    double sw = 0, sv = 0, vmax = 0, wmax = 0;
    bool first = true;
    for (const Sample& s : set) {
        const double gn = G.at(x + s.dx, y + s.dy);
        double e = 0;
        if (mode == ColourMode::differences && (s.ex || s.ey))
            e = std::fabs(G.at(x + s.ex, y + s.ey) - gc);
        const double den = std::fabs(gn - gc) + e + k;
        const double wt = s.base / (den * den);
        double v;
        if (mode == ColourMode::differences) {
            v = M.at(x + s.dx, y + s.dy) - gn;
        } else {
            const double g = gn - z;
            v = g > 0 ? (M.at(x + s.dx, y + s.dy) - z) / g : 1;
        }
        sw += wt;
        sv += wt * v;
        if (first || v > vmax) vmax = v, wmax = wt;
        first = false;
    }
    double mean = sv / sw;
    const double f = mode == ColourMode::differences ? 1.5 : 1.4;
    if (f * mean < vmax && sw - wmax > 0) mean = (sv - wmax * vmax) / (sw - wmax);
    return float(mode == ColourMode::differences ? gc + mean : (gc - z) * mean + z);
}

using Double8 = simd::Vector<double, 8>;
using Float8 = simd::Vector<float, 8>;
using Int32x8 = simd::Vector<int, 8>;
using Int64x8 = simd::Vector<long long, 8>;

// Values x, x + 2, .. x + 14 of a row (x + 15 is read too), as doubles.
[[gnu::always_inline]] inline Double8 every_second(const float* p) {
    const Float8 a = simd::load<Float8>(p), b = simd::load<Float8>(p + 8);
    return __builtin_convertvector(__builtin_shuffle(a, b, Int32x8{0, 2, 4, 6, 8, 10, 12, 14}),
                                   Double8);
}

// std::fabs lane by lane: the sign bit cleared.
[[gnu::always_inline]] inline Double8 magnitude(Double8 v) {
    return Double8(Int64x8(v) & (Int64x8{} + 0x7fffffffffffffffLL));
}

// colour_estimate for pixels x, x + 2, .. x + 14 of row y, lane by lane the same
// operations in the same order (both branches computed, the taken one kept).
template <ColourMode mode, size_t N>
[[gnu::always_inline]] inline Double8 colour_lanes(const ConstGrid& M, const ConstGrid& G, int x,
                                                   int y, const Sample (&set)[N], double k,
                                                   double z) {
    // Inlined by force, like every vector helper here: a lambda is not cloned with the
    // function around it, so called out of line it would pass its eight doubles under
    // another calling convention (the sanitizer build does not inline it by itself).
    auto at = [&](const ConstGrid& P, int dx, int dy) __attribute__((always_inline)) {
        return every_second(P.data + size_t(y + dy) * size_t(P.w) + size_t(x + dx));
    };
    const Double8 gc = at(G, 0, 0);
    Double8 sw = Double8{} + 0.0, sv = sw, vmax = sw, wmax = sw;
    bool first = true;
    for (const Sample& s : set) {
        const Double8 gn = at(G, s.dx, s.dy);
        Double8 e = Double8{} + 0.0;
        if (mode == ColourMode::differences && (s.ex || s.ey)) e = magnitude(at(G, s.ex, s.ey) - gc);
        const Double8 den = magnitude(gn - gc) + e + k;
        const Double8 wt = s.base / (den * den);
        Double8 v;
        if (mode == ColourMode::differences) {
            v = at(M, s.dx, s.dy) - gn;
        } else {
            const Double8 g = gn - z;
            v = g > 0 ? (at(M, s.dx, s.dy) - z) / g : Double8{} + 1.0;
        }
        sw += wt;
        sv += wt * v;
        if (first) {
            vmax = v, wmax = wt;
        } else {
            const Int64x8 larger = v > vmax;
            vmax = larger ? v : vmax;
            wmax = larger ? wt : wmax;
        }
        first = false;
    }
    const double f = mode == ColourMode::differences ? 1.5 : 1.4;
    const Double8 mean = sv / sw;
    const Int64x8 drop = (f * mean < vmax) & (sw - wmax > 0);
    const Double8 kept = drop ? (sv - wmax * vmax) / (sw - wmax) : mean;
    return mode == ColourMode::differences ? gc + kept : (gc - z) * kept + z;
}

// Red and blue of row y from the completed green, eight pixels of one phase at a time
// where the row allows (each reads up to 17 columns on), the rest one by one.
template <ColourMode mode>
[[gnu::always_inline]] inline void colour_row(const ConstGrid& M, const ConstGrid& G, Grid& R,
                                              Grid& B, const Phase& ph, int y, double k,
                                              double z) {
    const int w = G.w;
    const int row_colour = ph.row_colour(y);
    for (int start = 2; start <= 3; ++start) {
        const int own = ph.colour(start, y);
        int x = start;
        for (; x + 17 <= w - 1; x += 16) {
            float a[8], b[8];
            if (own == sensor::green) {
                const Double8 rv = colour_lanes<mode>(M, G, x, y, kRowSamples, k, z);
                const Double8 cv = colour_lanes<mode>(M, G, x, y, kColumnSamples, k, z);
                simd::store(a, __builtin_convertvector(rv, Float8));
                simd::store(b, __builtin_convertvector(cv, Float8));
                Grid& to_row = row_colour == sensor::red ? R : B;
                Grid& to_column = row_colour == sensor::red ? B : R;
                for (int j = 0; j < 8; ++j)
                    to_row.at(x + 2 * j, y) = a[j], to_column.at(x + 2 * j, y) = b[j];
            } else {
                const Double8 v = colour_lanes<mode>(M, G, x, y, kDiagonalSamples, k, z);
                simd::store(a, __builtin_convertvector(v, Float8));
                Grid& other = own == sensor::red ? B : R;
                Grid& same = own == sensor::red ? R : B;
                for (int j = 0; j < 8; ++j)
                    other.at(x + 2 * j, y) = a[j], same.at(x + 2 * j, y) = M.at(x + 2 * j, y);
            }
        }
        for (; x <= w - 3; x += 2) {
            if (own == sensor::green) {
                const float rv = colour_estimate<mode>(M, G, x, y, kRowSamples, k, z);
                const float cv = colour_estimate<mode>(M, G, x, y, kColumnSamples, k, z);
                (row_colour == sensor::red ? R : B).at(x, y) = rv;
                (row_colour == sensor::red ? B : R).at(x, y) = cv;
            } else {
                const float v = colour_estimate<mode>(M, G, x, y, kDiagonalSamples, k, z);
                (own == sensor::red ? B : R).at(x, y) = v;
                (own == sensor::red ? R : B).at(x, y) = M.at(x, y);
            }
        }
    }
}

KV_SIMD_CLONES void colour_row_differences(const ConstGrid& M, const ConstGrid& G, Grid& R,
                                           Grid& B, const Phase& ph, int y, double k, double z) {
    colour_row<ColourMode::differences>(M, G, R, B, ph, y, k, z);
}

KV_SIMD_CLONES void colour_row_ratios(const ConstGrid& M, const ConstGrid& G, Grid& R, Grid& B,
                                      const Phase& ph, int y, double k, double z) {
    colour_row<ColourMode::ratios>(M, G, R, B, ph, y, k, z);
}

template <ColourMode mode>
Status colour_from_green(const ConstGrid& M, const ConstGrid& G, Grid& R, Grid& B,
                         const Phase& ph, double k, double z, const Run& run) {
    const int w = G.w, h = G.h;
    if (h < 5 || w < 5) return Status::success();
    return parallel_for(run, h - 4, kRowGrain, [&](int64_t b, int64_t e) {
        for (int y = int(b) + 2; y < int(e) + 2; ++y) {
            if (mode == ColourMode::differences)
                colour_row_differences(M, G, R, B, ph, y, k, z);
            else
                colour_row_ratios(M, G, R, B, ph, y, k, z);
        }
    });
}

// The attributes of `src` without its planes: the result's planes are reused when their
// size fits, and copying the mosaic's plane only to drop it would cost a pass over memory.
void take_attributes(Image& out, const Image& src) {
    out.width = src.width;
    out.height = src.height;
    out.max_value = src.max_value;
    out.min_value = src.min_value;
    out.numbered_name = src.numbered_name;
    out.jpeg_quality = src.jpeg_quality;
    out.jpeg_file_size = src.jpeg_file_size;
    out.fft_original_width = src.fft_original_width;
    out.dark_rms = src.dark_rms;
    out.camera_matrix = src.camera_matrix;
    out.channel_multipliers = src.channel_multipliers;
    out.cfa_pattern = src.cfa_pattern;
    out.raw_info = src.raw_info;
}

// The colour image O: three copies of the work mosaic.
void three_planes(const Image& src, const Plane& W, Image& out) {
    take_attributes(out, src);
    out.allocate(3);
    out.plane_count = 3;
    out.is_colour = true;
    out.colour_model = 0;
    for (int p = 1; p <= 3; ++p) std::copy(W.begin(), W.end(), out.plane(p).data());
}

Grid grid(Image& im, int p) { return Grid{im.plane(p).data(), im.width, im.height}; }

std::pair<float, float> range_of(const Plane& v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, *hi};
}

// --- 0: linear interpolation with kernels made from the pattern ---------------------

// For each phase and channel the 3 x 3 kernel that every assignment exciting only that
// channel contributes to, divided by their number; count 0 where none does.
struct LinearKernels {
    double k[4][2][3][3][3]{};  // [py][px][channel][row][column]
    int n[4][2][3]{};
};

LinearKernels make_linear_kernels(const DebayerParams& p) {
    static constexpr double kValues[5] = {0, 0.5, 1, -0.5, -1};
    LinearKernels out;
    for (int py = 0; py < p.rows; ++py)
        for (int px = 0; px < 2; ++px) {
            int comp[3][2][3];
            for (int r = 0; r < 3; ++r)
                for (int d = 0; d < 2; ++d) {
                    const int code = p.pattern[size_t((py + r - 1 + p.rows) % p.rows)]
                                              [size_t((px + d) % 2)];
                    for (int c = 0; c < 3; ++c) comp[r][d][c] = kComposition[code][c];
                }
            for (int idx = 0; idx < 15625; ++idx) {
                double a[3][2];
                int rest = idx;
                for (int r = 0; r < 3; ++r)
                    for (int d = 0; d < 2; ++d) {
                        a[r][d] = kValues[rest % 5];
                        rest /= 5;
                    }
                double s[3] = {0, 0, 0};
                for (int c = 0; c < 3; ++c)
                    for (int r = 0; r < 3; ++r)
                        for (int d = 0; d < 2; ++d) s[c] += comp[r][d][c] * a[r][d];
                int hit = -1, nonzero = 0;
                for (int c = 0; c < 3; ++c)
                    if (s[c] != 0) ++nonzero, hit = c;
                if (nonzero != 1) continue;
                auto& k = out.k[py][px][hit];
                for (int r = 0; r < 3; ++r) {
                    k[r][0] += a[r][1] / (2 * s[hit]);
                    k[r][2] += a[r][1] / (2 * s[hit]);
                    k[r][1] += a[r][0] / s[hit];
                }
                ++out.n[py][px][hit];
            }
            for (int c = 0; c < 3; ++c)
                if (out.n[py][px][c])
                    for (auto& row : out.k[py][px][c])
                        for (double& v : row) v /= out.n[py][px][c];
        }
    return out;
}

// The non-zero taps of one phase's kernel for one colour along a row: where each reads
// for the phase's first pixel (consecutive pixels of the phase read consecutive values),
// and its weight, in the kernel's order.
struct PhaseTaps {
    const double* from[9];
    double weight[9];
    int n = 0;
};

// A row of the work mosaic split into its even and its odd columns, as doubles, each
// also from its second value on (`even1`, `odd1`): the taps of a phase then read
// consecutive values, and whole vectors at their alignment.
KV_SIMD_CLONES void split_columns(const float* row, int w, double* even, double* odd,
                                  double* even1, double* odd1) {
    int x = 0;
    for (; x + 1 < w; x += 2) {
        even[x / 2] = row[x];
        odd[x / 2] = row[x + 1];
    }
    if (x < w) even[x / 2] = row[x];
    const int n_even = (w + 1) / 2, n_odd = w / 2;
    for (int k = 0; k + 1 < n_even; ++k) even1[k] = even[k + 1];
    for (int k = 0; k + 1 < n_odd; ++k) odd1[k] = odd[k + 1];
}

// One pixel of a phase: (0 + w0 s0 + w1 s1 + ...) x gain, as float.
[[gnu::always_inline]] inline float phase_value(const PhaseTaps& t, double gain, int i) {
    double acc = 0;
    for (int k = 0; k < t.n; ++k) acc += t.weight[k] * t.from[k][i];
    return float(acc * gain);
}

// Eight pixels of a phase from `i` on, each lane adding its taps in the kernel's order as
// phase_value does.
[[gnu::always_inline]] inline Double8 phase_lanes(const PhaseTaps& t, int i) {
    Double8 acc = Double8{} + 0.0;
    for (int k = 0; k < t.n; ++k) acc += t.weight[k] * simd::load<Double8>(t.from[k] + i);
    return acc;
}

// Two phases' eight pixels each, times the gain, into 16 output pixels alternating
// between them.
[[gnu::always_inline]] inline void store_phases(Double8 odd, Double8 even, double gain, float* o) {
    const Float8 a = __builtin_convertvector(odd * gain, Float8);
    const Float8 b = __builtin_convertvector(even * gain, Float8);
    simd::store(o, __builtin_shuffle(a, b, Int32x8{0, 8, 1, 9, 2, 10, 3, 11}));
    simd::store(o + 8, __builtin_shuffle(a, b, Int32x8{4, 12, 5, 13, 6, 14, 7, 15}));
}

// One colour of an output row from both phases: o[2i] from the odd mosaic columns, o[2i + 1]
// from the even ones (the output starts at mosaic column 1). Sixteen pixels of each phase
// at a time in four independent sums, so that the additions of one wait for no other.
KV_SIMD_CLONES void linear_row(const PhaseTaps& odd, const PhaseTaps& even, double gain,
                               int begin, int n_odd, int n_even, float* o) {
    int i = begin;
    for (; i + 16 <= n_even; i += 16) {
        Double8 a0 = Double8{} + 0.0, a1 = a0, b0 = a0, b1 = a0;
        for (int k = 0; k < odd.n; ++k) {
            a0 += odd.weight[k] * simd::load<Double8>(odd.from[k] + i);
            a1 += odd.weight[k] * simd::load<Double8>(odd.from[k] + i + 8);
        }
        for (int k = 0; k < even.n; ++k) {
            b0 += even.weight[k] * simd::load<Double8>(even.from[k] + i);
            b1 += even.weight[k] * simd::load<Double8>(even.from[k] + i + 8);
        }
        store_phases(a0, b0, gain, o + 2 * i);
        store_phases(a1, b1, gain, o + 2 * i + 16);
    }
    for (; i + 8 <= n_even; i += 8)
        store_phases(phase_lanes(odd, i), phase_lanes(even, i), gain, o + 2 * i);
    for (; i < n_even; ++i) {
        o[2 * i] = phase_value(odd, gain, i);
        o[2 * i + 1] = phase_value(even, gain, i);
    }
    if (i < n_odd) o[2 * i] = phase_value(odd, gain, i);
}

// The defined values' range of rows a kernel wrote, and whether one lies above the
// ceiling that the statistics clip to.
struct Range {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    bool over = false;
};

// Copies a finished row into its plane past the caches (the planes are far larger than
// they are, and nothing reads them back here), folding its range on the way.
KV_SIMD_CLONES void store_row(const float* row, int n, float* dst, Range& range) {
    auto one = [&](int x) {
        const float v = row[x];
        dst[x] = v;
        if (is_defined(v)) range.min = std::min(range.min, v), range.max = std::max(range.max, v);
        range.over |= v > kValueCeiling;
    };
    int x = 0;
#if defined(__SSE__)
    using Float16 = simd::Vector<float, 16>;
    using Int32x16 = simd::Vector<int, 16>;
    for (; x < n && (reinterpret_cast<uintptr_t>(dst + x) & 15) != 0; ++x) one(x);
    const Float16 limit = Float16{} + kTransparentLimit, ceiling = Float16{} + kValueCeiling;
    const Float16 none_low = Float16{} + range.min, none_high = Float16{} + range.max;
    Float16 lo = none_low, hi = none_high;
    Int32x16 over = {};
    for (; x + 16 <= n; x += 16) {
        for (int j = 0; j < 16; j += 4) _mm_stream_ps(dst + x + j, simd::load<simd::Float4>(row + x + j));
        const Float16 v = simd::load<Float16>(row + x);
        const Int32x16 defined = v > limit;
        lo = simd::vmin(lo, defined ? v : none_low);
        hi = simd::vmax(hi, defined ? v : none_high);
        over |= v > ceiling;
    }
    for (int k = 0; k < 16; ++k) range.min = std::min(range.min, lo[k]), range.max = std::max(range.max, hi[k]);
    range.over |= !simd::none(over);
#endif
    for (; x < n; ++x) one(x);
}

// `p` moved up to the next multiple of 64 bytes.
template <class T>
T* align64(T* p) {
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

// Each block of output rows makes the work mosaic rows it reads itself (the two beyond
// its ends twice over): the whole work mosaic would cost a pass over memory and its page
// faults.
constexpr int64_t kLinearGrain = 32;
// Pixels of a phase per strip of a row.
constexpr int kLinearStrip = 256;

// Interpolation 0; `ranges` receives the defined values' range of each plane.
Status linear_interpolation(const Image& src, const DebayerParams& p, const Phase& ph,
                            const Run& run, Image& out, std::array<Range, 3>& ranges) {
    const int w = src.width, h = src.height;
    const LinearKernels K = make_linear_kernels(p);
    take_attributes(out, src);
    out.width = w - 2;
    out.height = h - 2;
    out.allocate(3);
    out.plane_count = 3;
    out.is_colour = true;
    out.colour_model = 0;
    const ConstGrid S{src.plane(1).data(), w, h};
    const double gain[3] = {p.rmul, 1, p.bmul};
    // Only the kernels' non-zero taps, in the kernel's order: most phases need two to
    // five of the nine.
    struct Tap {
        int dx, dy;
        double weight;
    };
    std::vector<Tap> taps[4][2][3];
    for (int py = 0; py < p.rows; ++py)
        for (int px = 0; px < 2; ++px)
            for (int c = 0; c < 3; ++c)
                if (K.n[py][px][c])
                    for (int r = 0; r < 3; ++r)
                        for (int q = 0; q < 3; ++q)
                            if (K.k[py][px][c][r][q] != 0)
                                taps[py][px][c].push_back({q - 1, r - 1, K.k[py][px][c][r][q]});
    const int ow = w - 2;
    // Output pixels per phase: even mosaic columns 2, 4, .. and odd ones 1, 3, .. to w - 2.
    const int count[2] = {(w - 2) / 2, (w - 1) / 2};
    // Rows of split columns and of output start on cache lines: whole vectors then never
    // straddle two.
    const size_t stride = (size_t(w + 1) / 2 + 7) / 8 * 8, out_stride = (size_t(ow) + 15) / 16 * 16;
    std::vector<std::array<Range, 3>> partial(size_t(block_count(h - 2, kLinearGrain)));
    Status s = parallel_for(run, h - 2, kLinearGrain, [&](int64_t b, int64_t e) {
        // Three work rows (by y mod 3), each as even and odd columns in doubles, so that
        // the taps of a phase read consecutive values; and the output rows.
        thread_local std::vector<float> row, found, done;
        thread_local std::vector<double> split;
        row.resize(size_t(w));
        done.resize(3 * out_stride + 16);
        split.resize(12 * stride + 8);
        double* const split_base = align64(split.data());
        float* const done_base = align64(done.data());
        std::array<Range, 3>& range = partial[size_t(b / kLinearGrain)];
        auto columns = [&](int y, int parity, int from_second) {
            return split_base + (size_t(y % 3) * 4 + size_t(parity) * 2 + size_t(from_second)) * stride;
        };
        auto make_row = [&](int y) {
            work_row(S, p, ph, y, row.data(), found);
            split_columns(row.data(), w, columns(y, 0, 0), columns(y, 1, 0), columns(y, 0, 1),
                          columns(y, 1, 1));
        };
        make_row(int(b));
        make_row(int(b) + 1);
        for (int y = int(b) + 1; y < int(e) + 1; ++y) {
            make_row(y + 1);
            const int py = y % p.rows;
            PhaseTaps phase[2][3];
            bool complete[3];
            float* const rows[3] = {done_base, done_base + out_stride, done_base + 2 * out_stride};
            for (int c = 0; c < 3; ++c) {
                for (int px = 0; px < 2; ++px)
                    for (const Tap& k : taps[py][px][c]) {
                        PhaseTaps& t = phase[px][c];
                        const int col = (px == 1 ? 1 : 2) + k.dx;
                        t.from[t.n] = columns(y + k.dy, col & 1, col / 2);
                        t.weight[t.n++] = k.weight;
                    }
                complete[c] = K.n[py][0][c] && K.n[py][1][c];
            }
            // In strips, so that the mosaic values all colours read stay in the nearest cache.
            for (int i = 0; i < count[1]; i += kLinearStrip)
                for (int c = 0; c < 3; ++c)
                    if (complete[c])
                        linear_row(phase[1][c], phase[0][c], gain[c], i,
                                   std::min(count[1], i + kLinearStrip),
                                   std::min(count[0], i + kLinearStrip), rows[c]);
            for (int c = 0; c < 3; ++c) {
                // A colour that no assignment of one phase yields stays transparent there.
                if (!complete[c])
                    for (int x = 1; x <= w - 2; ++x) {
                        const int px = x & 1;
                        rows[c][x - 1] = K.n[py][px][c]
                                             ? phase_value(phase[px][c], gain[c], (x - 2 + px) / 2)
                                             : kTransparent;
                    }
                store_row(rows[c], ow, out.plane(c + 1).data() + size_t(y - 1) * size_t(ow),
                          range[size_t(c)]);
            }
        }
#if defined(__SSE__)
        _mm_sfence();  // the streamed rows are complete before the block reports done
#endif
    });
    for (const auto& block : partial)
        for (size_t c = 0; c < 3; ++c) {
            ranges[c].min = std::min(ranges[c].min, block[c].min);
            ranges[c].max = std::max(ranges[c].max, block[c].max);
            ranges[c].over |= block[c].over;
        }
    return s;
}

// The statistics recompute_statistics gives, from the planes' ranges folded as they were
// written. False when they could differ and the planes must be read again: a plane
// without defined values, a value it would clip, or an extreme of 0, whose sign depends
// on the order of the fold.
bool statistics_from_ranges(Image& out, const std::array<Range, 3>& ranges) {
    for (const Range& r : ranges)
        if (r.over || !(r.min <= r.max) || r.min == 0 || r.max == 0) return false;
    for (size_t c = 0; c < 3; ++c) {
        out.plane_min[c] = ranges[c].min;
        out.plane_max[c] = ranges[c].max;
    }
    out.min_value = std::min({ranges[0].min, ranges[1].min, ranges[2].min});
    out.max_value = std::max({ranges[0].max, ranges[1].max, ranges[2].max});
    return true;
}

// --- 2: half size --------------------------------------------------------------------

Status half_size(const Image& src, const Plane& Wv, const Phase& ph, const Run& run,
                 Image& out) {
    const int w = src.width / 2, h = src.height / 2;
    take_attributes(out, src);
    out.width = w;
    out.height = h;
    out.allocate(3);
    out.plane_count = 3;
    out.is_colour = true;
    out.colour_model = 0;
    const ConstGrid W{Wv.data(), src.width, src.height};
    Status s = parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
        for (int y = int(b); y < int(e); ++y)
            for (int x = 0; x < w; ++x) {
                double sum[3] = {0, 0, 0};
                int count[3] = {0, 0, 0};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int c = plane_of(ph.colour(dx, dy));
                        sum[c] += W.at(2 * x + dx, 2 * y + dy);
                        ++count[c];
                    }
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                for (int c = 0; c < 3; ++c) out.plane(c + 1)[i] = float(sum[c] / count[c]);
            }
    });
    return s;
}

// --- 1: variable number of gradients -------------------------------------------------

// std::fabs, and the choice of `a` where `c` holds, for a value or lane by lane.
[[gnu::always_inline]] inline double absolute(double v) { return std::fabs(v); }
[[gnu::always_inline]] inline Double8 absolute(Double8 v) { return magnitude(v); }
[[gnu::always_inline]] inline double choose(bool c, double a, double b) { return c ? a : b; }
[[gnu::always_inline]] inline Double8 choose(Int64x8 c, Double8 a, Double8 b) { return c ? a : b; }
// Neither value at or below 0 (NaN counts as above).
[[gnu::always_inline]] inline bool above_zero(double a, double b) { return !(a <= 0) && !(b <= 0); }
[[gnu::always_inline]] inline Int64x8 above_zero(Double8 a, Double8 b) {
    return ~(a <= 0) & ~(b <= 0);
}

// The V.N.G. green at a non-green pixel from its 5 x 5 neighbourhood p(dx, dy): for one
// pixel (T double) or eight of one phase (T Double8) with the same operations in the same
// order, a direction that is left out adding nothing.
template <class T, class At>
[[gnu::always_inline]] inline T vng_green(At p, double sigma, double z) {
    const T C = p(0, 0);
    auto d = [](T a, T b) { return absolute(a - b); };
    const T g[8] = {
        d(p(0, -1), p(0, 1)) + d(p(0, -2), C) +
            0.5 * (d(p(-1, -1), p(-1, 1)) + d(p(1, -1), p(1, 1)) +
                   d(p(-1, -2), p(-1, 0)) + d(p(1, -2), p(1, 0))),
        d(p(1, 0), p(-1, 0)) + d(p(2, 0), C) +
            0.5 * (d(p(2, -1), p(0, -1)) + d(p(2, 1), p(0, 1)) +
                   d(p(1, 1), p(-1, 1)) + d(p(1, -1), p(-1, -1))),
        d(p(0, -1), p(0, 1)) + d(p(0, 2), C) +
            0.5 * (d(p(-1, -1), p(-1, 1)) + d(p(1, -1), p(1, 1)) +
                   d(p(1, 2), p(1, 0)) + d(p(-1, 0), p(-1, 2))),
        d(p(1, 0), p(-1, 0)) + d(p(-2, 0), C) +
            0.5 * (d(p(-2, 1), p(0, 1)) + d(p(1, 1), p(-1, 1)) +
                   d(p(1, -1), p(-1, -1)) + d(p(-2, -1), p(0, -1))),
        d(p(2, -2), C) + d(p(1, -1), p(-1, 1)) +
            0.5 * (d(p(1, -2), p(0, -1)) + d(p(0, -1), p(-1, 0)) +
                   d(p(1, 0), p(0, 1)) + d(p(2, -1), p(1, 0))),
        d(p(2, 2), C) + d(p(1, 1), p(-1, -1)) +
            0.5 * (d(p(1, 0), p(0, -1)) + d(p(-1, 0), p(0, 1)) +
                   d(p(2, 1), p(1, 0)) + d(p(1, 2), p(0, 1))),
        d(p(-2, -2), C) + d(p(1, 1), p(-1, -1)) +
            0.5 * (d(p(-1, -2), p(0, -1)) + d(p(1, 0), p(0, -1)) +
                   d(p(-1, 0), p(0, 1)) + d(p(-2, -1), p(-1, 0))),
        d(p(-2, 2), C) + d(p(1, -1), p(-1, 1)) +
            0.5 * (d(p(-1, 2), p(0, 1)) + d(p(0, -1), p(-1, 0)) +
                   d(p(1, 0), p(0, 1)) + d(p(-2, 1), p(-1, 0)))};
    const T a[8] = {p(0, -2), p(2, 0), p(0, 2), p(-2, 0),
                    p(2, -2), p(2, 2), p(-2, -2), p(-2, 2)};
    const T bb[8] = {
        p(0, -1),
        p(1, 0),
        p(0, 1),
        p(-1, 0),
        0.25 * (p(1, 0) + p(2, -1) + p(0, -1) + p(1, -2)),
        0.25 * (p(1, 0) + p(2, 1) + p(0, 1) + p(1, 2)),
        0.25 * (p(-1, 0) + p(-2, -1) + p(0, -1) + p(-1, -2)),
        0.25 * (p(-1, 0) + p(-2, 1) + p(0, 1) + p(-1, 2))};
    T gmin = g[0], gmax = g[0];
    for (T gi : g) gmin = choose(gi < gmin, gi, gmin), gmax = choose(gmax < gi, gi, gmax);
    const T threshold = gmin + 0.5 * gmax + sigma;
    T S{}, Wt{};
    for (int i = 0; i < 8; ++i) {
        const T wi = threshold - g[i];
        const T den = (C + a[i]) / 2 - z;
        const auto used = above_zero(wi, den);
        S = choose(used, S + (C - z) * (bb[i] - z) * wi / den, S);
        Wt = choose(used, Wt + wi, Wt);
    }
    return S / choose(Wt < 0.1, T{} + 0.1, Wt) + z;
}

// V.N.G. green of eight non-green pixels x, x + 2, .. x + 14 of row y (columns up to
// x + 17 are read).
KV_SIMD_CLONES void vng_lanes(const ConstGrid& P, Grid& G, int x, int y, double sigma, double z) {
    auto p = [&](int dx, int dy) __attribute__((always_inline)) {  // see colour_lanes
        return every_second(P.data + size_t(y + dy) * size_t(P.w) + size_t(x + dx));
    };
    float out[8];
    simd::store(out, __builtin_convertvector(vng_green<Double8>(p, sigma, z), Float8));
    for (int j = 0; j < 8; ++j) G.at(x + 2 * j, y) = out[j];
}


struct Aberration {
    bool on = false;
    std::vector<int> rx, ry, bx, by;  // offsets of red and blue in x and y
};

int half_toward_zero(int v) { return v / 2; }

Status vng(const ConstGrid& M, Grid& R, Grid& G, const Phase& ph, double sigma,
           double A, const Aberration& ab, const Run& run) {
    const int w = M.w, h = M.h;
    const double Ap = std::max(1.0, A);
    double omin = std::numeric_limits<double>::max();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) omin = std::min(omin, double(R.at(x, y)));
    const double z = omin - 3 * Ap;
    const ConstGrid P{R};
    // The mosaic around (x, y); in aberration mode red and blue samples come from where
    // their colour's displacement puts them, in steps of two to keep the phase.
    auto sample = [&](int x, int y) -> double {
        if (!ab.on) return P.at(x, y);
        const int c = ph.colour(x, y);
        if (c == sensor::green) return P.at(x, y);
        const auto& ox = c == sensor::red ? ab.rx : ab.bx;
        const auto& oy = c == sensor::red ? ab.ry : ab.by;
        const int xs = x + 2 * half_toward_zero(ox[size_t(x)]);
        const int ys = y + 2 * half_toward_zero(oy[size_t(y)]);
        return P.at(xs, ys);
    };
    if (h >= 5)
        if (Status s = parallel_for(run, h - 4, kRowGrain, [&](int64_t b, int64_t e) {
                double v[5][5];
                for (int y = int(b) + 2; y < int(e) + 2; ++y) {
                    const int first = ph.pattern[size_t(y & 1)][0] == sensor::green ? 3 : 2;
                    int x = first;
                    if (!ab.on)
                        for (; x + 17 <= w - 1; x += 16) vng_lanes(P, G, x, y, sigma, z);
                    for (; x < w - 2; x += 2) {
                        if (ab.on) {
                            for (int dy = -2; dy <= 2; ++dy)
                                for (int dx = -2; dx <= 2; ++dx)
                                    v[dy + 2][dx + 2] = sample(x + dx, y + dy);
                        } else {
                            // Straight from the rows: most of the time of a plain run.
                            for (int dy = 0; dy < 5; ++dy) {
                                const float* r = P.data + size_t(y + dy - 2) * size_t(w) + size_t(x - 2);
                                for (int dx = 0; dx < 5; ++dx) v[dy][dx] = r[dx];
                            }
                        }
                        auto p = [&](int dx, int dy) { return v[dy + 2][dx + 2]; };
                        G.at(x, y) = float(vng_green<double>(p, sigma, z));
                    }
                }
            });
            !s.ok())
            return s;
    return Status::success();
}

// Red and blue of interpolation 1 in aberration mode: each colour's samples compared
// with the green where that colour's displacement takes them.
Status aberration_colours(const ConstGrid& M, const ConstGrid& G, Grid& R, Grid& B,
                          const Phase& ph, const Aberration& ab, double k, const Run& run) {
    const int w = M.w, h = M.h;
    static constexpr int kSpan[5] = {1, 2, 2, 2, 1};
    auto green_at = [&](int x, int y, const std::vector<int>& ox, const std::vector<int>& oy) {
        const int xs = std::clamp(x - ox[size_t(x)], 0, w - 1);
        const int ys = std::clamp(y - oy[size_t(y)], 0, h - 1);
        return double(G.at(xs, ys));
    };
    return parallel_for(run, h, kRowGrain, [&](int64_t b, int64_t e) {
        for (int y = int(b); y < int(e); ++y)
            for (int x = 0; x < w; ++x)
                for (int colour : {int(sensor::red), int(sensor::blue)}) {
                    const auto& ox = colour == sensor::red ? ab.rx : ab.bx;
                    const auto& oy = colour == sensor::red ? ab.ry : ab.by;
                    const double gr = green_at(x, y, ox, oy);
                    double sw = 0, sv = 0;
                    for (int dy = -2; dy <= 2; ++dy) {
                        const int yy = y + dy;
                        if (yy < 0 || yy >= h) continue;
                        for (int dx = -kSpan[dy + 2]; dx <= kSpan[dy + 2]; ++dx) {
                            const int xx = x + dx;
                            if (xx < 0 || xx >= w || ph.colour(xx, yy) != colour) continue;
                            const double gs = green_at(xx, yy, ox, oy);
                            const double den = std::fabs(gr - gs) + k;
                            const double wt = 1 / (den * den);
                            sw += wt;
                            sv += wt * (M.at(xx, yy) - gs);
                        }
                    }
                    (colour == sensor::red ? R : B).at(x, y) =
                        float(sv / std::max(sw, 1e-20) + gr);
                }
    });
}

// --- 4: astro -------------------------------------------------------------------------

// The astro green at a non-green pixel from the greens 1 and 3 away along its row and
// column, g(dx, dy): for one pixel (T double) or eight of one phase (T Double8) with the
// same operations in the same order.
template <class T, class At>
[[gnu::always_inline]] inline T astro_value(At g, double k) {
    const T l1 = g(-1, 0), r1 = g(1, 0), l3 = g(-3, 0), r3 = g(3, 0);
    const T u1 = g(0, -1), d1 = g(0, 1), u3 = g(0, -3), d3 = g(0, 3);
    const T hm = (l1 + r1 + l3 + r3) / 4, vm = (u1 + d1 + u3 + d3) / 4;
    const T wh = 1 / (absolute(l1 - hm) + absolute(r1 - hm) + absolute(l3 - hm) +
                      absolute(r3 - hm) + k);
    const T wv = 1 / (absolute(u1 - vm) + absolute(d1 - vm) + absolute(u3 - vm) +
                      absolute(d3 - vm) + k);
    return (((u1 + d1) * wv + (l1 + r1) * wh) * 0.2734375 -
            ((u3 + d3) * wv + (l3 + r3) * wh) * 0.0234375) /
           ((wh + wv) / 2);
}

// Astro green of eight non-green pixels x, x + 2, .. x + 14 of row y; their smallest
// value is folded into `lo`. Green positions only are read, each on its own (rows beside
// are written at the same time), non-green ones written.
KV_SIMD_CLONES void astro_lanes(Grid& G, int x, int y, double k, float& lo) {
    auto g = [&](int dx, int dy) __attribute__((always_inline)) {  // see colour_lanes
        const float* p = G.data + size_t(y + dy) * size_t(G.w) + size_t(x + dx);
        return Double8{p[0], p[2], p[4], p[6], p[8], p[10], p[12], p[14]};
    };
    float out[8];
    simd::store(out, __builtin_convertvector(astro_value<Double8>(g, k), Float8));
    for (int j = 0; j < 8; ++j) {
        G.at(x + 2 * j, y) = out[j];
        lo = std::min(lo, out[j]);
    }
}

Status astro_green(Grid& G, const Phase& ph, double k, float& smallest, const Run& run) {
    const int w = G.w, h = G.h;
    if (h < 8 || w < 8) return Status::success();
    const int rows = h - 7;
    std::vector<float> row_min(size_t(rows), std::numeric_limits<float>::max());
    Status s = parallel_for(run, rows, kRowGrain, [&](int64_t b, int64_t e) {
        for (int y = int(b) + 3; y < int(e) + 3; ++y) {
            const int first = ph.pattern[size_t(y & 1)][1] == sensor::green ? 4 : 3;
            float lo = std::numeric_limits<float>::max();
            int x = first;
            for (; x + 14 <= w - 4; x += 16) astro_lanes(G, x, y, k, lo);
            for (; x <= w - 4; x += 2) {
                auto g = [&](int dx, int dy) { return double(G.at(x + dx, y + dy)); };
                const float v = float(astro_value<double>(g, k));
                G.at(x, y) = v;
                lo = std::min(lo, v);
            }
            row_min[size_t(y - 3)] = lo;
        }
    });
    for (float v : row_min) smallest = std::min(smallest, v);
    return s;
}

// --- 3: modified Kimmel ----------------------------------------------------------------

// Green by gradient weights with a variance decision on strong edges, then red and blue
// from weighted colour differences: first at the other non-green colour, then at green.
void kimmel(const ConstGrid& M, Grid& R, Grid& G, Grid& B, const Phase& ph, double s, double A) {
    const int w = M.w, h = M.h;
    std::vector<uint8_t> strength(size_t(w) * size_t(h), 0);
    auto st = [&](int x, int y) -> uint8_t& { return strength[size_t(y) * size_t(w) + size_t(x)]; };
    // The green plane still holds the mosaic (with the green-imbalance corrections) here;
    // green positions are read from this copy while non-green ones are written.
    const std::vector<float> mosaic_green(G.data, G.data + size_t(w) * size_t(h));
    const ConstGrid P{mosaic_green.data(), w, h};
    auto grad = [&](int x, int y, bool horizontal) {
        // (dx, dy) in the direction of the gradient, exchanged for the vertical one.
        auto at = [&](int a, int b) { return horizontal ? P.at(x + a, y + b) : P.at(x + b, y + a); };
        const int pos = horizontal ? x : y, len = horizontal ? w : h;
        double g = 0.001 + 2 * std::fabs(at(-1, 0) - at(1, 0)) + std::fabs(at(-2, -1) - at(0, -1)) +
                   std::fabs(at(-2, 1) - at(0, 1)) + std::fabs(at(0, -1) - at(2, -1)) +
                   std::fabs(at(0, 1) - at(2, 1)) + std::fabs(at(-1, -2) - at(1, -2)) +
                   std::fabs(at(-1, 2) - at(1, 2));
        if (pos < 3) g *= 1.125;
        else g += std::fabs(at(-3, 0) - at(-1, 0));
        if (pos < len - 3) g += std::fabs(at(1, 0) - at(3, 0));
        else g *= 1.1111;
        return g;
    };
    // Second differences along a line through the centre, out to `reach`.
    auto variance = [&](int x, int y, bool horizontal, int reach) {
        auto m = [&](int a) { return double(horizontal ? M.at(x + a, y) : M.at(x, y + a)); };
        double sum = 0, sq = 0;
        int n = 0;
        for (int c = -reach + 1; c <= reach - 1; ++c) {
            double d;
            if (c % 2 == 0) d = m(c) - (m(c - 1) + m(c + 1)) / 2;
            else d = (m(c - 1) + m(c + 1)) / 2 - m(c);
            sum += d;
            sq += d * d;
            ++n;
        }
        return sq / n - (sum / n) * (sum / n);
    };
    for (int y = 2; y <= h - 3; ++y) {
        const int first = ph.pattern[size_t(y & 1)][0] == sensor::green ? 3 : 2;
        for (int x = first; x < w - 2; x += 2) {
            double gh = grad(x, y, true), gv = grad(x, y, false);
            int n = int(std::clamp(round_even((gh + gv) / (7000 * s)), 0.0, 3.0));
            for (int i = 0; i < n; ++i) gh *= gh, gv *= gv;
            const double wh = 0.1 / (0.1 + gh), wv = 0.1 / (0.1 + gv);
            const double l = P.at(x - 1, y), r = P.at(x + 1, y), u = P.at(x, y - 1),
                         d = P.at(x, y + 1);
            double green = ((l + r) * wh + (u + d) * wv) / (2 * (wh + wv));
            const double D = std::fabs(l - r) + std::fabs(l - u) + std::fabs(l - d) +
                             std::fabs(r - u) + std::fabs(r - d) + std::fabs(u - d);
            double e = std::min(12.0, 1.67 * D / (700 * s + std::fabs(gh - gv)) + 1.5);
            bool horizontal_lower = wh < wv;
            if (e > 3 && y >= 7 && y <= h - 8 && x > 6 && x < w - 7) {
                double vh = variance(x, y, true, 3), vv = variance(x, y, false, 3);
                if (std::fabs(vh - vv) / e < 80000 * s * s)
                    vh = variance(x, y, true, 7), vv = variance(x, y, false, 7);
                green = vh <= vv ? (l + r) / 2 : (u + d) / 2;
                e = std::min(12.0, 20 * std::fabs((l + r + u + d) / 4 - green) /
                                       (300 * s + std::fabs(gh - gv)) + 2.5);
                horizontal_lower = gh < gv;
            }
            G.at(x, y) = float(green);
            const uint8_t sb = uint8_t(round_even(e));
            st(x, y) = sb;
            if (x + 1 < w) st(x + 1, y) = sb;
            if (st(x, y - 1) < sb && horizontal_lower) st(x, y - 1) = sb;
        }
        // The last non-green pixel of the row lies beyond the interpolated columns.
        for (int x = std::max(0, w - 2); x < w; ++x)
            if (!ph.green(x, y)) {
                G.at(x, y) = (G.at(x - 1, y) + G.at(x, y - 1) + G.at(x, y + 1)) / 3;
                break;
            }
    }
    const ConstGrid Gc{G};
    // Red and blue: first at the other non-green colour from the diagonals, then at green
    // from the four direct neighbours, which hold both by then. The first run weights by
    // the difference of opposite colour differences and visits every pixel; a refinement
    // round `it` visits the pixels of strength `it` or more and weights by the difference
    // of the opposite samples themselves.
    auto colours = [&](int it) {
        auto pair_term = [&](double da, double db, double ka, double kb) {
            return it == 0 ? da - db : ka - kb;
        };
        for (int y = 2; y <= h - 3; ++y)
            for (int x = 2; x <= w - 3; ++x) {
                const int own = ph.colour(x, y);
                if (own == sensor::green || (it > 0 && st(x, y) < it)) continue;
                const double gc = Gc.at(x, y);
                auto k = [&](int dx, int dy) { return double(M.at(x + dx, y + dy)); };
                auto dif = [&](int dx, int dy) { return k(dx, dy) - Gc.at(x + dx, y + dy); };
                const double nw = dif(-1, -1), se = dif(1, 1), ne = dif(1, -1), sw = dif(-1, 1);
                const double p1 = pair_term(nw, se, k(-1, -1), k(1, 1));
                const double p2 = pair_term(ne, sw, k(1, -1), k(-1, 1));
                auto wt = [&](int dx, int dy, double pair) {
                    const double g = gc - Gc.at(x + dx, y + dy);
                    return 1 / (0.1 + g * g + pair * pair);
                };
                const double w1 = wt(-1, -1, p1), w2 = wt(1, 1, p1), w3 = wt(1, -1, p2),
                             w4 = wt(-1, 1, p2);
                const float v =
                    float(gc + (w1 * nw + w2 * se + w3 * ne + w4 * sw) / (w1 + w2 + w3 + w4));
                (own == sensor::red ? B : R).at(x, y) = v;
                (own == sensor::red ? R : B).at(x, y) = M.at(x, y);
            }
        for (int y = 2; y <= h - 3; ++y)
            for (int x = 2; x <= w - 3; ++x) {
                if (!ph.green(x, y) || (it > 0 && st(x, y) < it)) continue;
                const double gc = Gc.at(x, y);
                for (Grid* K : {&R, &B}) {
                    auto k = [&](int dx, int dy) { return double(K->at(x + dx, y + dy)); };
                    auto dif = [&](int dx, int dy) { return k(dx, dy) - Gc.at(x + dx, y + dy); };
                    const double n = dif(0, -1), so = dif(0, 1), we = dif(-1, 0), ea = dif(1, 0);
                    const double p1 = pair_term(n, so, k(0, -1), k(0, 1));
                    const double p2 = pair_term(we, ea, k(-1, 0), k(1, 0));
                    auto wt = [&](int dx, int dy, double pair) {
                        const double g = gc - Gc.at(x + dx, y + dy);
                        return 1 / (0.1 + g * g + pair * pair);
                    };
                    const double w1 = wt(0, -1, p1), w2 = wt(0, 1, p1), w3 = wt(-1, 0, p2),
                                 w4 = wt(1, 0, p2);
                    K->at(x, y) =
                        float(gc + (w1 * n + w2 * so + w3 * we + w4 * ea) / (w1 + w2 + w3 + w4));
                }
            }
    };
    colours(0);

    // Refinement: where the edge strength is high, green is checked against what the
    // colour differences of the neighbours and a 13-term gradient on the completed green
    // suggest, strongest edges the most rounds.
    std::vector<int> row_max(size_t(h), 0);
    int largest = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            row_max[size_t(y)] = std::max<int>(row_max[size_t(y)], st(x, y));
            largest = std::max<int>(largest, st(x, y));
        }
    auto grad13 = [&](int x, int y, bool horizontal) {
        auto g = [&](int a, int b) {
            return double(horizontal ? Gc.at(x + a, y + b) : Gc.at(x + b, y + a));
        };
        return 2 * std::fabs(g(-1, 0) - g(1, 0)) + std::fabs(g(-2, -1) - g(0, -1)) +
               std::fabs(g(0, -1) - g(2, -1)) + std::fabs(g(-2, 1) - g(0, 1)) +
               std::fabs(g(0, 1) - g(2, 1)) + std::fabs(g(-1, -2) - g(1, -2)) +
               std::fabs(g(-1, 2) - g(1, 2)) + std::fabs(g(-1, -1) - g(1, -1)) +
               std::fabs(g(-1, 1) - g(1, 1)) + std::fabs(g(-2, 0) - g(0, 0)) +
               std::fabs(g(0, 0) - g(2, 0)) + std::fabs(g(-3, 0) - g(-1, 0)) +
               std::fabs(g(1, 0) - g(3, 0));
    };
    // Second differences of own colour (even offsets) and green (odd offsets).
    auto variance_kg = [&](const Grid& K, int x, int y, bool horizontal, int reach) {
        auto m = [&](int a) {
            const int xx = horizontal ? x + a : x, yy = horizontal ? y : y + a;
            return double(a % 2 == 0 ? K.at(xx, yy) : Gc.at(xx, yy));
        };
        double sum = 0, sq = 0;
        int n = 0;
        for (int c = -reach + 1; c <= reach - 1; ++c) {
            const double d = c % 2 == 0 ? m(c) - (m(c - 1) + m(c + 1)) / 2
                                        : (m(c - 1) + m(c + 1)) / 2 - m(c);
            sum += d;
            sq += d * d;
            ++n;
        }
        return sq / n - (sum / n) * (sum / n);
    };
    for (int it = 1; it <= std::min(7, largest); ++it) {
        for (int y = 3; y <= h - 4; ++y) {
            if (row_max[size_t(y)] < it) continue;
            const int first = ph.pattern[size_t(y & 1)][1] == sensor::green ? 4 : 3;
            // x + 3 is read: the last column visited is w - 4.
            for (int x = first; x <= w - 4; x += 2) {
                const int strength = st(x, y);
                if (strength < it) continue;
                const Grid& K = ph.colour(x, y) == sensor::red ? R : B;
                double gh = grad13(x, y, true), gv = grad13(x, y, false);
                const int n = int(std::clamp(round_even((gh + gv) / (7000 * s)), 0.0, 3.0));
                double wh = gh, wv = gv;
                if (strength > 3) {
                    double vh = 0, vv = 0;
                    if (y >= 7 && y <= h - 8 && x > 6 && x < w - 7) {
                        vh = variance_kg(K, x, y, true, 3);
                        vv = variance_kg(K, x, y, false, 3);
                        if (std::fabs(vh - vv) / strength < 80000 * s * s)
                            vh = variance_kg(K, x, y, true, 7), vv = variance_kg(K, x, y, false, 7);
                    }
                    wh = vh + gh / strength;
                    wv = vv + gv / strength;
                }
                for (int i = 0; i < n; ++i) wh *= wh, wv *= wv;
                const double fh = 1 / (1 + wh), fv = 1 / (1 + wv);
                auto dk = [&](int dx, int dy) { return Gc.at(x + dx, y + dy) - K.at(x + dx, y + dy); };
                const double md = -(dk(0, -1) + dk(0, 1) + dk(-1, 0) + dk(1, 0)) / 4;
                const double candidate =
                    K.at(x, y) +
                    0.5 * ((dk(0, -1) + dk(0, 1)) * fv + (dk(-1, 0) + dk(1, 0)) * fh) / (fh + fv);
                const double green = G.at(x, y);
                if (green <= -A || (md + A) / (green + A) < 0.7 + 0.2 * strength)
                    G.at(x, y) = float((green + candidate) / 2);
            }
        }
        colours(it);
    }
}

// Step 8: a colour plane scaled about the image centre by 1 / ratio, rows then columns.
void resample_for_aberration(Image& out, int p, double ratio) {
    const int w = out.width, h = out.height;
    Plane& plane = out.plane(p);
    std::vector<float> line(size_t(std::max(w, h)));
    for (int y = 0; y < h; ++y) {
        float* row = plane.data() + size_t(y) * size_t(w);
        std::copy(row, row + w, line.begin());
        for (int x = 0; x < w; ++x) {
            const double xs = (x - w / 2.0) / ratio + w / 2.0;
            row[x] = (xs <= -0.1 || xs >= w - 0.9)
                         ? kTransparent
                         : sample_line(line.data(), w, 1, Interpolation::bicubic, xs);
        }
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) line[size_t(y)] = plane[size_t(y) * size_t(w) + size_t(x)];
        for (int y = 0; y < h; ++y) {
            const double ys = (y - h / 2.0) / ratio + h / 2.0;
            plane[size_t(y) * size_t(w) + size_t(x)] =
                (ys <= -0.1 || ys >= h - 0.9)
                    ? kTransparent
                    : sample_line(line.data(), h, 1, Interpolation::bicubic, ys);
        }
    }
}

}  // namespace

std::string_view debayer_algorithm_name(int algorithm) {
    return kAlgorithmNames[size_t(std::clamp(algorithm, 0, kDebayerAlgorithmCount - 1))];
}

int bayer_index(const std::array<std::array<int, 2>, 4>& pattern) {
    for (size_t i = 0; i < kBayerPatterns.size(); ++i)
        if (kBayerPatterns[i][0] == pattern[0] && kBayerPatterns[i][1] == pattern[1])
            return int(i);
    return -1;
}

Result<DebayerParams> debayer_params(const DebayerSettings& s) {
    DebayerParams p;
    const int rows = s.four_rows ? 4 : 2;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 2; ++c)
            if (s.pattern[size_t(r)][size_t(c)] < 0 ||
                s.pattern[size_t(r)][size_t(c)] >= kSensorColourCount)
                return Status{Error::bad_parameter, "a colour code of the pattern is not 0..5"};
    p.pattern = s.pattern;
    p.rows = rows;
    if (rows == 2) p.pattern[2] = p.pattern[0], p.pattern[3] = p.pattern[1];
    if (s.algorithm < 0 || s.algorithm >= kDebayerAlgorithmCount)
        return Status{Error::bad_parameter, "the algorithm is not 0..5"};
    p.algorithm = s.algorithm;
    if (p.algorithm > 0 && (s.four_rows || bayer_index(s.pattern) < 0))
        return Status{Error::bad_parameter, "this interpolation needs a 2 x 2 Bayer pattern"};
    struct Field {
        const std::string* text;
        double* value;
        const char* name;
    };
    const Field fields[] = {{&s.rmul, &p.rmul, "Rmul"},        {&s.bmul, &p.bmul, "Bmul"},
                            {&s.g1mul, &p.g1mul, "G1mul"},     {&s.bias, &p.bias, "Bias"},
                            {&s.red_ratio, &p.red_ratio, "red size ratio"},
                            {&s.blue_ratio, &p.blue_ratio, "blue size ratio"}};
    for (const Field& f : fields) {
        auto v = parse_double(trim(*f.text), true);
        if (!v || !std::isfinite(*v))
            return Status{Error::bad_parameter, fmt::format("{} is no number: {}", f.name, *f.text)};
        *f.value = *v;
    }
    // A ratio of 0 would divide by zero in the resampling, a negative one mirror the plane.
    if (!(p.red_ratio > 0) || !(p.blue_ratio > 0))
        return Status{Error::bad_parameter, "a size ratio must be above 0"};
    p.pix_filter = s.pix_filter;
    p.highlights = s.highlights;
    return p;
}

Status debayer_into(const Image& mosaic, const DebayerParams& p, Image& out, const Run& run,
                    DebayerReport* report) {
    if (&out == &mosaic) return Status{Error::bad_parameter, "the result cannot be the mosaic"};
    if (mosaic.plane_count != 1 || mosaic.plane(1).size() < mosaic.pixel_count())
        return Status{Error::bad_parameter, "the mosaic must be a monochrome image"};
    if (mosaic.width < 6 || mosaic.height < 6)
        return Status{Error::bad_parameter, "the mosaic must measure at least 6 x 6 pixels"};
    if (p.algorithm == 5)
        return Status{Error::unsupported, "the network interpolation needs the network core"};
    if (p.algorithm < 0 || p.algorithm > 5 || (p.algorithm > 0 && p.rows != 2) ||
        (p.rows != 2 && p.rows != 4) || !codes_valid(p))
        return Status{Error::bad_parameter, "unusable interpolation or pattern"};
    if (!(p.red_ratio > 0) || !(p.blue_ratio > 0))
        return Status{Error::bad_parameter, "a size ratio must be above 0"};
    Phase ph;
    ph.pattern = p.pattern;
    if (p.algorithm > 0 && bayer_index(p.pattern) < 0)
        return Status{Error::bad_parameter, "this interpolation needs a 2 x 2 Bayer pattern"};
    const int w = mosaic.width, h = mosaic.height;
    // Interpolation 0 makes the work mosaic row by row as it goes.
    Status s;
    Plane Wv;
    if (p.algorithm != 0) Wv = work_mosaic(mosaic, p, ph, run, s);
    if (!s.ok()) return s;

    Aberration ab;
    ab.on = p.red_ratio != 1 || p.blue_ratio != 1;
    if (ab.on) {
        ab.rx = aberration_offsets(w, p.red_ratio);
        ab.ry = aberration_offsets(h, p.red_ratio);
        ab.bx = aberration_offsets(w, p.blue_ratio);
        ab.by = aberration_offsets(h, p.blue_ratio);
    }
    if (p.highlights && p.algorithm > 0) {
        Image wm;
        wm.width = w;
        wm.height = h;
        wm.allocate(1);
        std::copy(Wv.begin(), Wv.end(), wm.plane(1).data());
        auto r = recover_highlights(wm, ph.pattern[0][0] == sensor::green ? 0 : 1, run);
        if (!r.ok()) return r.status();
        if (report) report->highlight_pixels = *r;
        std::copy(wm.plane(1).data(), wm.plane(1).data() + Wv.size(), Wv.begin());
    }

    std::array<Range, 3> ranges;
    bool ranges_known = false;
    if (p.algorithm == 0) {
        ranges_known = true;
        if (Status l = linear_interpolation(mosaic, p, ph, run, out, ranges); !l.ok()) return l;
    } else if (p.algorithm == 2) {
        if (Status q = half_size(mosaic, Wv, ph, run, out); !q.ok()) return q;
    } else {
        three_planes(mosaic, Wv, out);
        const auto [lo, hi] = range_of(Wv);
        const double A = 0.1 * (double(hi) - double(lo));
        Grid R = grid(out, 1), G = grid(out, 2), B = grid(out, 3);
        const ConstGrid M{Wv.data(), w, h};
        if (p.pix_filter) pix_filter(M, R, G, ph);
        const double noise = noise_of(Wv, run);
        if (p.algorithm == 1) {
            fill_border_green(G, ph, 2);
            if (Status v = vng(M, R, G, ph, std::max(0.1, double(noise)), A, ab, run); !v.ok())
                return v;
            const double k = 4 * std::max(0.1, double(noise));
            if (ab.on) {
                if (Status c = aberration_colours(M, G, R, B, ph, ab, k, run); !c.ok()) return c;
            } else {
                fill_border_colours(M, G, R, B, ph, 2);
                if (Status c = colour_from_green<ColourMode::differences>(M, G, R, B, ph, k, 0, run);
                    !c.ok())
                    return c;
            }
        } else if (p.algorithm == 3) {
            fill_border_green(G, ph, 2);
            kimmel(M, R, G, B, ph, std::max(0.01, noise / 100.0), A);
            fill_border_colours(M, G, R, B, ph, 2);
        } else {
            const double k = 3 * std::max(0.1, double(noise));
            fill_border_green(G, ph, 3);
            float smallest = lo;
            if (Status g = astro_green(G, ph, k, smallest, run); !g.ok()) return g;
            fill_border_colours(M, G, R, B, ph, 3);
            const double z = double(std::min(smallest, lo)) - 6 * k;
            if (Status c = colour_from_green<ColourMode::ratios>(M, G, R, B, ph, k, z, run); !c.ok())
                return c;
        }
    }
    if (run.cancelled()) return Status{Error::cancelled, "cancelled"};
    if (p.red_ratio != 1) resample_for_aberration(out, 1, p.red_ratio);
    if (p.blue_ratio != 1) resample_for_aberration(out, 3, p.blue_ratio);
    out.channel_multipliers = {1, 1, 1, 1};
    const bool resampled = p.red_ratio != 1 || p.blue_ratio != 1;
    if (!ranges_known || resampled || !statistics_from_ranges(out, ranges))
        recompute_statistics(out, run);
    return Status::success();
}

Result<Image> debayer(const Image& mosaic, const DebayerParams& p, const Run& run,
                      DebayerReport* report) {
    Image out;
    if (Status s = debayer_into(mosaic, p, out, run, report); !s.ok()) return s;
    return out;
}

Result<int> recover_highlights(Image& mosaic, int green_phase, const Run& run) {
    (void)run;
    if (mosaic.plane_count != 1 || mosaic.plane(1).size() < mosaic.pixel_count())
        return Status{Error::bad_parameter, "not a monochrome image"};
    const int w = mosaic.width, h = mosaic.height;
    Grid W{mosaic.plane(1).data(), w, h};
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (is_defined(W.at(x, y))) lo = std::min(lo, W.at(x, y)), hi = std::max(hi, W.at(x, y));
    if (!(hi > lo)) return 0;
    constexpr int kBins = 20001;
    const double scale = 20000.0 / (double(hi) - double(lo));
    // Channel 0 green, 1 the other colour of even rows, 2 that of odd rows.
    auto channel = [&](int x, int y) { return ((x + y + green_phase) & 1) == 0 ? 0 : 1 + (y & 1); };
    std::vector<int64_t> hist(size_t(3) * kBins, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = W.at(x, y);
            if (!is_defined(v) || !(v > lo)) continue;
            const int bin = int(std::clamp(round_even((v - lo) * scale), 0.0, 20000.0));
            ++hist[size_t(channel(x, y)) * kBins + size_t(bin)];
        }
    const double limit_green = double(w) * h / 200;
    std::array<double, 3> threshold{};
    for (int c = 0; c < 3; ++c) {
        const int64_t* hc = hist.data() + size_t(c) * kBins;
        int64_t peak = 0, acc = 0;
        int top = -1, peak_bin = -1, end = -1;
        for (int b = kBins - 1; b >= 0; --b) {
            const int64_t n = hc[b];
            acc += n;
            if (n > 0 && top < 0) top = b;
            if (n > peak) peak = n, peak_bin = b;
            if (n <= 0) continue;
            const double limit = c == 0 ? limit_green : limit_green / 2;
            if (double(acc) > limit || n + (c == 0 ? 5 : 3) < peak || b < 0.95 * top) {
                end = b;
                break;
            }
        }
        if (end < 0) return 0;  // a channel undecided: leave the mosaic alone
        const bool clipped = end >= 0.95 * peak_bin;
        threshold[size_t(c)] = clipped ? 0.996 * end / scale + lo : double(hi) + 1;
    }
    // 1 clipped, 2 unusable.
    std::vector<uint8_t> mark(size_t(w) * size_t(h), 0);
    auto mk = [&](int x, int y) -> uint8_t& { return mark[size_t(y) * size_t(w) + size_t(x)]; };
    int clipped_count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = W.at(x, y);
            if (!is_defined(v)) mk(x, y) = 2;
            else if (v > threshold[size_t(channel(x, y))]) mk(x, y) = 1, ++clipped_count;
        }
    if (clipped_count == 0) return 0;
    int rebuilt = 0;
    // A clipped pixel from the other colour along a line: that colour's two neighbours
    // times the ratio of the two colours measured just beside them, on each side whose
    // samples are unclipped (a star keeps its colour across its profile, so the ratio
    // carries over where a difference would fall short). Values are taken above the
    // image's minimum so that the ratio is defined.
    auto along = [&](int x, int y, int dx, int dy, double& est) {
        if (mk(x + dx, y + dy) || mk(x - dx, y - dy)) return false;
        const double o1 = W.at(x - dx, y - dy) - lo + 1, o2 = W.at(x + dx, y + dy) - lo + 1;
        double ratio = 0;
        int sides = 0;
        for (int s : {-1, 1}) {
            const int x2 = x + 2 * s * dx, y2 = y + 2 * s * dy, x3 = x + 3 * s * dx, y3 = y + 3 * s * dy;
            if (mk(x2, y2) || mk(x3, y3)) continue;
            const double other = (W.at(x + s * dx, y + s * dy) + W.at(x3, y3)) / 2 - lo + 1;
            ratio += (W.at(x2, y2) - lo + 1) / other;
            ++sides;
        }
        if (!sides) return false;
        est = (o1 + o2) / 2 * (ratio / sides) + lo - 1;
        return true;
    };
    for (;;) {
        int pass_rebuilt = 0, pass_left = 0;
        std::vector<std::pair<size_t, float>> changes;
        for (int y = 3; y < h - 3; ++y)
            for (int x = 3; x < w - 3; ++x) {
                if (mk(x, y) != 1) continue;
                double e1 = 0, e2 = 0;
                const bool a = along(x, y, 1, 0, e1), b = along(x, y, 0, 1, e2);
                if (!a && !b) {
                    ++pass_left;
                    continue;
                }
                // A clipped pixel was at least as bright as it reads.
                const double v = std::max(double(W.at(x, y)), a && b ? (e1 + e2) / 2 : a ? e1 : e2);
                changes.push_back({size_t(y) * size_t(w) + size_t(x), float(v)});
            }
        // All estimates of a pass see the marks as they were when it began.
        for (auto [i, v] : changes) W.data[i] = v, mark[i] = 0;
        pass_rebuilt = int(changes.size());
        rebuilt += pass_rebuilt;
        if (pass_rebuilt == 0 || pass_left == 0) break;
    }
    // What no line reached takes the brightest of its diagonal same-colour neighbours.
    bool remaining = false;
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            if (mk(x, y) != 1) continue;
            double m = W.at(x, y);
            bool cleared = false;
            for (auto [dx, dy] : {std::pair{-2, -2}, {2, -2}, {-2, 2}, {2, 2}}) {
                const double v = W.at(x + dx, y + dy);
                if (v > m) {
                    m = v;
                    if (mk(x + dx, y + dy) == 0) cleared = true;
                }
            }
            if (cleared) W.at(x, y) = float(m), mk(x, y) = 0, ++rebuilt;
            else remaining = true;
        }
    if (remaining)
        for (int y = h - 3; y >= 2; --y)
            for (int x = 2; x <= w - 3; ++x) {
                if (mk(x, y) != 1) continue;
                double m = W.at(x, y);
                for (auto [dx, dy] : {std::pair{-2, -2}, {2, -2}, {-2, 2}, {2, 2}})
                    m = std::max(m, double(W.at(x + dx, y + dy)));
                W.at(x, y) = float(m);
            }
    return rebuilt;
}

Status apply_camera_matrix(Image& image, const std::array<double, 9>& m, const Run& run) {
    if (image.plane_count != 3) return Status{Error::bad_parameter, "not a colour image"};
    float* r = image.plane(1).data();
    float* g = image.plane(2).data();
    float* b = image.plane(3).data();
    return parallel_for(run, int64_t(image.pixel_count()), 1 << 14, [&](int64_t s, int64_t e) {
        for (int64_t i = s; i < e; ++i) {
            if (!is_defined(r[i]) || !is_defined(g[i]) || !is_defined(b[i])) continue;
            const double c[3] = {r[i], g[i], b[i]};
            r[i] = float(m[0] * c[0] + m[1] * c[1] + m[2] * c[2]);
            g[i] = float(m[3] * c[0] + m[4] * c[1] + m[5] * c[2]);
            b[i] = float(m[6] * c[0] + m[7] * c[1] + m[8] * c[2]);
        }
    });
}

Result<Image> rgb_to_bayer(const Image& colour, const Run& run) {
    if (colour.plane_count != 3 || colour.colour_model != 0)
        return Status{Error::bad_parameter, "an R, G, B colour image is needed"};
    Image out = colour;
    out.planes[1].release();
    out.planes[2].release();
    out.plane_count = 1;
    out.is_colour = false;
    const int w = colour.width;
    const float* planes[3] = {colour.plane(1).data(), colour.plane(2).data(), colour.plane(3).data()};
    float* o = out.plane(1).data();
    Status s = parallel_for(run, colour.height, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y)
            for (int x = 0; x < w; ++x) {
                const int p = (x & 1) == 0 && (y & 1) == 0 ? 0 : (x & 1) && (y & 1) ? 2 : 1;
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                o[i] = planes[p][i];
            }
    });
    if (!s.ok()) return s;
    recompute_statistics(out, run);
    return out;
}

Status apply_debayer_factors(Image& mosaic, const DebayerParams& p, const Run& run) {
    if (mosaic.plane_count != 1 || mosaic.plane(1).size() < mosaic.pixel_count())
        return Status{Error::bad_parameter, "not a monochrome image"};
    if (!codes_valid(p)) return Status{Error::bad_parameter, "a colour code is not 0..5"};
    const int w = mosaic.width;
    float* d = mosaic.plane(1).data();
    return parallel_for(run, mosaic.height, kRowGrain, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y)
            for (int x = 0; x < w; ++x) {
                float& v = d[size_t(y) * size_t(w) + size_t(x)];
                if (!is_defined(v)) continue;
                const int c = p.pattern[size_t(y & 1)][size_t(x & 1)];
                double f;
                if (kComposition[c][0]) f = p.rmul;
                else if (kComposition[c][2]) f = p.bmul;
                else f = (y & 1) == 0 ? p.g1mul : 1;
                v = float((v - p.bias) * f);
            }
    });
}

}  // namespace kv
