#include "process/fft/fourier_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/parallel.h"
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

// Line i of the rotated buffer is line (i + shift) mod n of the original.
void rotate_left(double* line, int n, int shift) {
    const int s = wrap(shift, n);
    if (s) std::rotate(line, line + s, line + n);
}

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
    double last = 0, first = 0;
    bool seen = false;
    for (int i = 0; i < length; ++i) {
        const float v = src[size_t(i) * step];
        if (is_defined(v) && double(v) <= clip) {
            last = v;
            if (!seen) first = v;
            seen = true;
        }
        out[i] = last;
    }
    if (length >= n) return;
    if (zero_pad) {
        std::fill(out + length, out + n, 0.0);
        return;
    }
    const int tail = std::min(length, 5);
    double e = 0;
    for (int i = length - tail; i < length; ++i) e += out[i];
    e = tail ? e / tail : 0;
    for (int i = length; i < n; ++i) {
        const size_t k = size_t(i - length);
        const double t = k < taper.size() ? taper[k] : 0.0;
        out[i] = first + t * (e - first);
    }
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
    for (int p = 1; p <= src.plane_count; ++p) sp.image.plane(p).fill(0);
    const std::vector<double> row_taper = edge_taper(w, nx), col_taper = edge_taper(h, ny);
    const double sx = 1.0 / nx, sy = 1.0 / ny;

    for (int p = 1; p <= src.plane_count; ++p) {
        const float* in = src.plane(p).data();
        float* out = sp.image.plane(p).data();
        // Rows, two at a time as one complex signal, separated by symmetry afterwards.
        const int pairs = (h + 1) / 2;
        Status s = parallel_for(run, pairs, 8, [&](int64_t b, int64_t e) {
            std::vector<double> re(static_cast<size_t>(nx)), im(static_cast<size_t>(nx));
            for (int64_t pr = b; pr < e; ++pr) {
                const int y = int(pr) * 2;
                const bool two = y + 1 < h;
                load_line(in + size_t(y) * w, 1, w, opt.clip, false, nx, row_taper, re.data());
                rotate_left(re.data(), nx, opt.column_shift);
                if (two) {
                    load_line(in + size_t(y + 1) * w, 1, w, opt.clip, false, nx, row_taper,
                              im.data());
                    rotate_left(im.data(), nx, opt.column_shift);
                } else {
                    std::fill(im.begin(), im.end(), 0.0);
                }
                row_plan->forward(re.data(), im.data());
                float* a = out + size_t(y) * width;
                float* c = two ? out + size_t(y + 1) * width : nullptr;
                for (int k = 0; k <= half; ++k) {
                    const int nk = (nx - k) % nx;
                    const double zr = re[size_t(k)], zi = im[size_t(k)];
                    const double cr = re[size_t(nk)], ci = im[size_t(nk)];
                    a[k] = float(0.5 * (zr + cr) * sx);
                    a[k + half + 1] = float(0.5 * (zi - ci) * sx);
                    if (c) {
                        c[k] = float(0.5 * (zi + ci) * sx);
                        c[k + half + 1] = float(-0.5 * (zr - cr) * sx);
                    }
                }
            }
        });
        if (!s.ok()) return s;
        // Columns: a block of frequency columns is gathered row by row (cache friendly).
        constexpr int kBlock = 8;
        s = parallel_for(run, half + 1, kBlock, [&](int64_t b, int64_t e) {
            const int cols = int(e - b);
            std::vector<double> re(size_t(ny) * kBlock), im(size_t(ny) * kBlock);
            for (int y = 0; y < h; ++y) {
                const float* row = out + size_t(y) * width;
                for (int c = 0; c < cols; ++c) {
                    re[size_t(c) * ny + size_t(y)] = row[b + c];
                    im[size_t(c) * ny + size_t(y)] = row[b + c + half + 1];
                }
            }
            for (int c = 0; c < cols; ++c) {
                double* cr = re.data() + size_t(c) * ny;
                double* ci = im.data() + size_t(c) * ny;
                for (double* line : {cr, ci}) {
                    const double first = line[0], last = line[h - 1];
                    for (int y = h; y < ny; ++y)
                        line[y] = first + col_taper[size_t(y - h)] * (last - first);
                    rotate_left(line, ny, opt.row_shift);
                }
                col_plan->forward(cr, ci);
            }
            for (int y = 0; y < height; ++y) {
                float* row = out + size_t(y) * width;
                const int from = y < ny ? y : 0;
                for (int c = 0; c < cols; ++c) {
                    row[b + c] = float(re[size_t(c) * ny + size_t(from)] * sy);
                    row[b + c + half + 1] = float(im[size_t(c) * ny + size_t(from)] * sy);
                }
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
    std::vector<float> mid(size_t(width) * size_t(h));

    for (int p = 1; p <= freq.plane_count; ++p) {
        const float* in = freq.plane(p).data();
        constexpr int kBlock = 8;
        Status s = parallel_for(run, half + 1, kBlock, [&](int64_t b, int64_t e) {
            const int cols = int(e - b);
            std::vector<double> re(size_t(ny) * kBlock), im(size_t(ny) * kBlock);
            for (int y = 0; y < ny; ++y) {
                const float* row = in + size_t(y) * width;
                for (int c = 0; c < cols; ++c) {
                    re[size_t(c) * ny + size_t(y)] = row[b + c];
                    im[size_t(c) * ny + size_t(y)] = row[b + c + half + 1];
                }
            }
            for (int c = 0; c < cols; ++c) {
                double* cr = re.data() + size_t(c) * ny;
                double* ci = im.data() + size_t(c) * ny;
                col_plan->inverse(cr, ci);
                rotate_left(cr, ny, row_shift);
                rotate_left(ci, ny, row_shift);
            }
            for (int y = 0; y < h; ++y) {
                float* row = mid.data() + size_t(y) * width;
                for (int c = 0; c < cols; ++c) {
                    row[b + c] = float(re[size_t(c) * ny + size_t(y)]);
                    row[b + c + half + 1] = float(im[size_t(c) * ny + size_t(y)]);
                }
            }
        });
        if (!s.ok()) return s;
        float* dst = out.plane(p).data();
        const int pairs = (h + 1) / 2;
        s = parallel_for(run, pairs, 8, [&](int64_t b, int64_t e) {
            std::vector<double> re(static_cast<size_t>(nx)), im(static_cast<size_t>(nx));
            for (int64_t pr = b; pr < e; ++pr) {
                const int y = int(pr) * 2;
                const bool two = y + 1 < h;
                const float* a = mid.data() + size_t(y) * width;
                const float* c = two ? mid.data() + size_t(y + 1) * width : nullptr;
                // Z = A + i B over the full Hermitian extension of both half spectra;
                // the imaginary parts at k = 0 and nx/2 belong to no real row.
                for (int k = 0; k <= half; ++k) {
                    const bool edge = k == 0 || k == half;
                    const double ar = a[k], ai = edge ? 0.0 : a[k + half + 1];
                    const double br = c ? c[k] : 0.0;
                    const double bi = c && !edge ? c[k + half + 1] : 0.0;
                    re[size_t(k)] = ar - bi;
                    im[size_t(k)] = ai + br;
                    if (!edge) {
                        re[size_t(nx - k)] = ar + bi;  // conj(A) + i conj(B)
                        im[size_t(nx - k)] = -ai + br;
                    }
                }
                row_plan->inverse(re.data(), im.data());
                rotate_left(re.data(), nx, column_shift);
                rotate_left(im.data(), nx, column_shift);
                float* r0 = dst + size_t(y) * w;
                for (int x = 0; x < w; ++x) r0[x] = float(re[size_t(x)]);
                if (two) {
                    float* r1 = dst + size_t(y + 1) * w;
                    for (int x = 0; x < w; ++x) r1[x] = float(im[size_t(x)]);
                }
            }
        });
        if (!s.ok()) return s;
        run.report(double(p) / freq.plane_count);
    }
    return out;
}

}  // namespace kv
