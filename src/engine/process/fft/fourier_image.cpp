#include "process/fft/fourier_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/parallel.h"
#include "core/simd.h"
#include "process/fft/fft.h"

namespace kv {
namespace {

constexpr int kMaxSide = 32768;

// Everything of the image record but the planes.
Image attributes_of(const Image& src) {
    Image out;
    out.width = src.width;
    out.height = src.height;
    out.max_value = src.max_value;
    out.min_value = src.min_value;
    out.numbered_name = src.numbered_name;
    out.is_colour = src.is_colour;
    out.jpeg_quality = src.jpeg_quality;
    out.jpeg_file_size = src.jpeg_file_size;
    out.plane_count = src.plane_count;
    out.plane_max = src.plane_max;
    out.plane_min = src.plane_min;
    out.fft_original_width = src.fft_original_width;
    out.colour_model = src.colour_model;
    out.dark_rms = src.dark_rms;
    out.camera_matrix = src.camera_matrix;
    out.channel_multipliers = src.channel_multipliers;
    out.cfa_pattern = src.cfa_pattern;
    out.raw_info = src.raw_info;
    return out;
}

int wrap(int shift, int n) {
    int s = shift % n;
    return s < 0 ? s + n : s;
}

// Lines are transformed kLanes at a time, interleaved (sample k of line v at k * kLanes
// + v); each line gives the same bytes whichever lines share its transform.
constexpr int kLanes = FftPlan::kLanes;

// Sample i of the rotated lines is sample (i + shift) mod n of the original.
void rotate_left(double* lines, int n, int shift) {
    const int s = wrap(shift, n);
    if (s) std::rotate(lines, lines + size_t(s) * kLanes, lines + size_t(n) * kLanes);
}

// Groups of kLanes among `count` lines.
int64_t lane_groups(int count) {
    return (count + kLanes - 1) / kLanes;
}

// load_line writing sample i to out[i * out_step].
void load_samples(const float* src, size_t step, int length, double clip, bool zero_pad, int n,
                  const std::vector<double>& taper, double* out, size_t out_step) {
    // Most lines have no sample to replace: one pass that the compiler vectorises finds
    // that out and spares the copy its carried value.
    bool all_valid = true;
    for (int i = 0; i < length; ++i) {
        const float v = src[size_t(i) * step];
        all_valid &= is_defined(v) & (double(v) <= clip);
    }
    double first = 0;
    if (all_valid && length > 0) {
        for (int i = 0; i < length; ++i) out[size_t(i) * out_step] = src[size_t(i) * step];
        first = src[0];
    } else {
        double last = 0;
        bool seen = false;
        for (int i = 0; i < length; ++i) {
            const float v = src[size_t(i) * step];
            if (is_defined(v) && double(v) <= clip) {
                last = v;
                if (!seen) first = v;
                seen = true;
            }
            out[size_t(i) * out_step] = last;
        }
    }
    if (length >= n) return;
    if (zero_pad) {
        for (int i = length; i < n; ++i) out[size_t(i) * out_step] = 0.0;
        return;
    }
    const int tail = std::min(length, 5);
    double e = 0;
    for (int i = length - tail; i < length; ++i) e += out[size_t(i) * out_step];
    e = tail ? e / tail : 0;
    for (int i = length; i < n; ++i) {
        const size_t k = size_t(i - length);
        const double t = k < taper.size() ? taper[k] : 0.0;
        out[size_t(i) * out_step] = first + t * (e - first);
    }
}

// The frequency columns of a spectrum-shaped array (real part of column c at c, imaginary
// part at c + half + 1) are transformed kColumnBlock at a time: one sweep down the rows
// copies the block into a small single-precision buffer, so each cache line of the image
// is fetched once per block rather than once per lane group, the lane groups work from
// the buffer, and a second sweep writes it back. 32 columns: 128 bytes of each row part,
// and a buffer that leaves room in the processor's second-level cache for the lines.
constexpr int kColumnBlock = 8 * kLanes;

class ColumnBlock {
public:
    ColumnBlock(int width, int half, int rows)
        : m_width(width), m_half(half), m_values(size_t(rows) * 2 * kColumnBlock) {}

    /// Number of blocks for the half + 1 frequency columns.
    static int64_t count(int half) { return (half + kColumnBlock) / kColumnBlock; }

    /// Copies block `b` of rows 0..rows-1 of `image`; columns beyond the last are 0.
    void gather(const float* image, int64_t b, int rows) {
        m_first = int(b) * kColumnBlock;
        m_cols = std::min(kColumnBlock, m_half + 1 - m_first);
        if (m_cols < kColumnBlock) std::fill(m_values.begin(), m_values.end(), 0.0f);
        simd::gather_strip<kColumnBlock, 2>(image + m_first, size_t(m_width), parts(), m_cols, rows,
                                            m_values.data());
    }
    /// Lane group g (0..kColumnBlock / kLanes - 1) of rows 0..rows-1 into lines re, im.
    void to_lanes(int g, int rows, double* re, double* im) const {
        for (int y = 0; y < rows; ++y) {
            const float* from = m_values.data() + size_t(y) * 2 * kColumnBlock + g * kLanes;
            for (int v = 0; v < kLanes; ++v) {
                re[size_t(y) * kLanes + size_t(v)] = from[v];
                im[size_t(y) * kLanes + size_t(v)] = from[v + kColumnBlock];
            }
        }
    }
    /// The reverse: rows 0..rows-1 of lines re, im times `scale` into lane group g.
    void from_lanes(int g, int rows, const double* re, const double* im, double scale) {
        for (int y = 0; y < rows; ++y) {
            float* to = m_values.data() + size_t(y) * 2 * kColumnBlock + g * kLanes;
            for (int v = 0; v < kLanes; ++v) {
                to[v] = float(re[size_t(y) * kLanes + size_t(v)] * scale);
                to[v + kColumnBlock] = float(im[size_t(y) * kLanes + size_t(v)] * scale);
            }
        }
    }
    /// Buffer row `to` becomes a copy of buffer row `from`.
    void copy_row(int from, int to) {
        std::copy_n(m_values.data() + size_t(from) * 2 * kColumnBlock, 2 * kColumnBlock,
                    m_values.data() + size_t(to) * 2 * kColumnBlock);
    }
    /// Lane groups holding columns of this block.
    int lane_groups() const { return (m_cols + kLanes - 1) / kLanes; }
    /// Writes rows 0..rows-1 of the block to rows whose first `split` values lie in
    /// `head` (rows of `split` values) and the others in `tail` (rows of width - split).
    void scatter_split(float* head, float* tail, int split, int rows) const {
        const size_t tail_width = size_t(m_width - split);
        for (int y = 0; y < rows; ++y) {
            float* head_row = head + size_t(y) * size_t(split);
            float* tail_row = tail + size_t(y) * tail_width;
            const float* from = m_values.data() + size_t(y) * 2 * kColumnBlock;
            for (int part = 0; part < 2; ++part) {
                const int at = m_first + (part ? m_half + 1 : 0);
                const float* values = from + (part ? kColumnBlock : 0);
                const int in_head = std::clamp(split - at, 0, m_cols);
                std::copy_n(values, in_head, head_row + at);
                if (in_head < m_cols)
                    std::copy_n(values + in_head, m_cols - in_head,
                                tail_row + (at + in_head - split));
            }
        }
    }
    /// Writes rows 0..rows-1 of the block back to `image` (which has the gathered shape).
    void scatter(float* image, int rows) const {
        simd::scatter_strip<kColumnBlock, 2>(m_values.data(), m_cols, rows, image + m_first,
                                             size_t(m_width), parts());
    }

private:
    // The block's columns in a row: the real parts, then the imaginary parts.
    std::array<size_t, 2> parts() const { return {0, size_t(m_half) + 1}; }

    int m_width, m_half;
    std::vector<float> m_values;  // per row: kColumnBlock real parts, then imaginary parts
    int m_first = 0, m_cols = 0;
};

}  // namespace

std::vector<double> edge_taper(int length, int n) {
    const int m = std::max(n - length + 1, 1);
    std::vector<double> t(size_t(m), 1.0);
    for (int i = 0; i < m; ++i)
        t[size_t(i)] = 0.5 + 0.5 * std::cos((i + 0.5) * std::numbers::pi / m);
    return t;
}

void load_line(const float* src, size_t step, int length, double clip, bool zero_pad, int n,
               const std::vector<double>& taper, double* out) {
    load_samples(src, step, length, clip, zero_pad, n, taper, out, 1);
}

std::pair<int, int> spectrum_lengths(int width, int height, bool mixed_radix) {
    if (mixed_radix) return {mixed_radix_size(width, true), mixed_radix_size(height)};
    return {pow2_size(width), pow2_size(height)};
}

Result<Spectrum> spectrum_2d(const Image& src, const SpectrumOptions& opt, const Run& run) {
    const int w = src.width, h = src.height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return Status{Error::too_large, "image too large for the frequency transform"};
    const auto [nx, ny] = spectrum_lengths(w, h, opt.mixed_radix);
    auto row_plan = FftPlan::get(nx);
    auto col_plan = FftPlan::get(ny);
    const int half = nx / 2;
    const int width = nx + 2, height = ny + (opt.extra_row ? 1 : 0);
    Spectrum sp;
    sp.source_width = w;
    sp.source_height = h;
    sp.image = attributes_of(src);
    sp.image.width = width;
    sp.image.height = height;
    sp.image.fft_original_width = w;
    sp.image.allocate(src.plane_count);
    // A one-column source leaves one spectrum column without a coefficient.
    if (nx == 1)
        for (int p = 1; p <= src.plane_count; ++p) sp.image.plane(p).fill(0);
    const std::vector<double> row_taper = edge_taper(w, nx), col_taper = edge_taper(h, ny);
    const double sx = 1.0 / nx, sy = 1.0 / ny;

    for (int p = 1; p <= src.plane_count; ++p) {
        const float* in = src.plane(p).data();
        float* out = sp.image.plane(p).data();
        // Rows, two at a time as one complex signal, separated by symmetry afterwards.
        const int pairs = (h + 1) / 2;
        Status s = parallel_for(run, lane_groups(pairs), 2, [&](int64_t b, int64_t e) {
            FftLines lines(size_t(nx) * kLanes);
            double *re = lines.re(), *im = lines.im();
            for (int64_t g = b; g < e; ++g) {
                for (int v = 0; v < kLanes; ++v)
                    for (int part = 0; part < 2; ++part) {
                        double* lanes = (part ? im : re) + v;
                        const int y = (int(g) * kLanes + v) * 2 + part;
                        if (y < h)
                            load_samples(in + size_t(y) * w, 1, w, opt.clip, false, nx, row_taper,
                                         lanes, kLanes);
                        else
                            for (int k = 0; k < nx; ++k) lanes[size_t(k) * kLanes] = 0.0;
                    }
                rotate_left(re, nx, opt.column_shift);
                rotate_left(im, nx, opt.column_shift);
                row_plan->forward_lanes(re, im);
                for (int v = 0; v < kLanes; ++v) {
                    const int y = (int(g) * kLanes + v) * 2;
                    if (y >= h) break;
                    float* a = out + size_t(y) * width;
                    float* c = y + 1 < h ? out + size_t(y + 1) * width : nullptr;
                    const double* zre = re + v;
                    const double* zim = im + v;
                    for (int k = 0; k <= half; ++k) {
                        const size_t i = size_t(k) * kLanes, ni = size_t(k ? nx - k : 0) * kLanes;
                        const double zr = zre[i], zi = zim[i];
                        const double cr = zre[ni], ci = zim[ni];
                        a[k] = float(0.5 * (zr + cr) * sx);
                        a[k + half + 1] = float(0.5 * (zi - ci) * sx);
                        if (c) {
                            c[k] = float(0.5 * (zi + ci) * sx);
                            c[k + half + 1] = float(-0.5 * (zr - cr) * sx);
                        }
                    }
                }
            }
        });
        if (!s.ok()) return s;
        // Columns, a block at a time.
        s = parallel_for(run, ColumnBlock::count(half), 1, [&](int64_t b, int64_t e) {
            ColumnBlock block(width, half, height);
            FftLines lines(size_t(ny) * kLanes);
            double *re = lines.re(), *im = lines.im();
            for (int64_t cb = b; cb < e; ++cb) {
                block.gather(out, cb, h);
                for (int g = 0; g < block.lane_groups(); ++g) {
                    block.to_lanes(g, h, re, im);
                    for (double* lanes : {re, im}) {
                        for (int v = 0; v < kLanes; ++v) {
                            const double first = lanes[v];
                            const double last = lanes[size_t(h - 1) * kLanes + v];
                            for (int y = h; y < ny; ++y)
                                lanes[size_t(y) * kLanes + v] =
                                    first + col_taper[size_t(y - h)] * (last - first);
                        }
                        rotate_left(lanes, ny, opt.row_shift);
                    }
                    col_plan->forward_lanes(re, im);
                    block.from_lanes(g, ny, re, im, sy);
                }
                if (height > ny) block.copy_row(0, ny);
                block.scatter(out, height);
            }
        });
        if (!s.ok()) return s;
        run.report(double(p) / src.plane_count);
    }
    return sp;
}

Result<Image> image_2d(const Spectrum& sp, int column_shift, int row_shift, const Run& run) {
    const int w = sp.source_width, h = sp.source_height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return Status{Error::bad_parameter, "spectrum without a valid source size"};
    const Image& freq = sp.image;
    // Either kind of length, with or without the extra row; a power-of-two length is
    // tried first so that the frequency filters' spectra never take a mixed reading.
    int nx = 0, ny = 0;
    for (bool mixed : {false, true}) {
        const auto [lx, ly] = spectrum_lengths(w, h, mixed);
        if (freq.width == lx + 2 && (freq.height == ly || freq.height == ly + 1)) {
            nx = lx;
            ny = ly;
            break;
        }
    }
    if (nx == 0) return Status{Error::bad_parameter, "spectrum size does not fit its source size"};
    const int half = nx / 2, width = nx + 2;
    auto row_plan = FftPlan::get(nx);
    auto col_plan = FftPlan::get(ny);
    Image out = attributes_of(freq);
    out.width = w;
    out.height = h;
    out.fft_original_width = 0;
    out.allocate(freq.plane_count);
    // The image after the column transforms, still in single precision, waits in the
    // result plane itself: the first w values of each row in the row's own place, the
    // other width - w in `tail`. A row transform reads its rows whole before it writes
    // their pixels over them, so no plane-sized buffer is needed besides the result.
    const int tail_width = width - w;
    std::vector<float> tail(size_t(tail_width) * size_t(h));
    for (int p = 1; p <= freq.plane_count; ++p) {
        const float* in = freq.plane(p).data();
        Status s = parallel_for(run, ColumnBlock::count(half), 1, [&](int64_t b, int64_t e) {
            ColumnBlock block(width, half, ny);
            FftLines lines(size_t(ny) * kLanes);
            double *re = lines.re(), *im = lines.im();
            for (int64_t cb = b; cb < e; ++cb) {
                block.gather(in, cb, ny);
                for (int g = 0; g < block.lane_groups(); ++g) {
                    block.to_lanes(g, ny, re, im);
                    col_plan->inverse_lanes(re, im);
                    rotate_left(re, ny, row_shift);
                    rotate_left(im, ny, row_shift);
                    block.from_lanes(g, h, re, im, 1.0);
                }
                block.scatter_split(out.plane(p).data(), tail.data(), w, h);
            }
        });
        if (!s.ok()) return s;
        float* dst = out.plane(p).data();
        auto load_row = [&](int y, float* row) {
            std::copy_n(dst + size_t(y) * w, w, row);
            std::copy_n(tail.data() + size_t(y) * tail_width, tail_width, row + w);
        };
        const int pairs = (h + 1) / 2;
        s = parallel_for(run, lane_groups(pairs), 2, [&](int64_t b, int64_t e) {
            FftLines lines(size_t(nx) * kLanes);
            double *re = lines.re(), *im = lines.im();
            std::vector<float> row_a(static_cast<size_t>(width)), row_c(row_a.size());
            for (int64_t g = b; g < e; ++g) {
                for (int v = 0; v < kLanes; ++v) {
                    const int y = (int(g) * kLanes + v) * 2;
                    const float* a = nullptr;
                    const float* c = nullptr;
                    if (y < h) {
                        load_row(y, row_a.data());
                        a = row_a.data();
                    }
                    if (y + 1 < h) {
                        load_row(y + 1, row_c.data());
                        c = row_c.data();
                    }
                    double* zre = re + v;
                    double* zim = im + v;
                    // Z = A + i B over the full Hermitian extension of both half spectra;
                    // the imaginary parts at k = 0 and nx/2 belong to no real row.
                    for (int k = 0; k <= half; ++k) {
                        const bool edge = k == 0 || k == half;
                        const double ar = a ? a[k] : 0.0, ai = a && !edge ? a[k + half + 1] : 0.0;
                        const double br = c ? c[k] : 0.0;
                        const double bi = c && !edge ? c[k + half + 1] : 0.0;
                        const size_t i = size_t(k) * kLanes;
                        zre[i] = ar - bi;
                        zim[i] = ai + br;
                        if (!edge) {
                            const size_t ni = size_t(nx - k) * kLanes;
                            zre[ni] = ar + bi;  // conj(A) + i conj(B)
                            zim[ni] = -ai + br;
                        }
                    }
                }
                row_plan->inverse_lanes(re, im);
                rotate_left(re, nx, column_shift);
                rotate_left(im, nx, column_shift);
                for (int v = 0; v < kLanes; ++v) {
                    const int y = (int(g) * kLanes + v) * 2;
                    if (y >= h) break;
                    float* r0 = dst + size_t(y) * w;
                    for (int x = 0; x < w; ++x) r0[x] = float(re[size_t(x) * kLanes + v]);
                    if (y + 1 < h) {
                        float* r1 = dst + size_t(y + 1) * w;
                        for (int x = 0; x < w; ++x) r1[x] = float(im[size_t(x) * kLanes + v]);
                    }
                }
            }
        });
        if (!s.ok()) return s;
        run.report(double(p) / freq.plane_count);
    }
    return out;
}

}  // namespace kv
