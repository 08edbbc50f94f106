/*
 * Draws a slot's float planes into a bitmap. render_bitmap checks the image and scale, resizes the
 * bitmap, clamps the region and fixes where each bitmap pixel samples the image, then takes one of
 * three paths: monochrome values go through one table straight to palette colours, colour channels
 * each go through the same level table, and the luminance path maps luminance and scales the
 * chroma with it. Each path builds its tables with build_display_tables and hands blocks of rows
 * to parallel_for, every bitmap row written by one block.
 */
#include "view/render.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/parallel.h"
#include "view/display_state.h"
#include "view/fast_round.h"
#include "view/palette.h"

namespace kv {
namespace {

using detail::round_small;

// Table index of a defined value: round((v - black) * 65000 / range), within 0..65000.
inline int table_index(double offset, double scale) {
    // Example: black 0, white 100 gives scale 650; a value of 50 gives index 32500, a value of 120
    // gives 78000 and is cut to 65000, values below black give 0.
    double d = offset * scale;
    d = d > 0 ? d : 0;  // also NaN
    d = d < kTableSteps ? d : kTableSteps;
    return round_small(d);
}

inline uint32_t clamp_channel(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint32_t>(round_small(v));
}

// Where bitmap pixel b of a row or column samples the image.
struct Sampling {
    // step is the number of image pixels per bitmap pixel in both directions; the offsets move the
    // sample into that block.
    int step = 1, offset_x = 0, offset_y = 0;
    /// Bitmap column x samples image column x.
    bool identity() const { return step == 1 && offset_x == 0; }
};

// The step comes from the heights only; the offset is 50 / scale, so 0 at 100 %, 1 at 50 %, 2 at
// 25 %. Example: 1001 rows at 50 % give a 500-row bitmap, step 2, offset 1.
Sampling sampling_for(const Image& image, const Bitmap& bmp, int scale) {
    Sampling s;
    s.step = std::max(1, image.height / bmp.height);
    const int o = 50 / scale;
    s.offset_x = std::min(o, bmp.width - 1);
    s.offset_y = std::min(o, bmp.height - 1);
    return s;
}

// The sample column of every bitmap column, kept inside the image: the step comes from
// the heights, and for very flat images it can reach past the right edge otherwise.
std::vector<int> sample_columns(const Image& image, const Sampling& s, int width) {
    // Example: an image 4000 wide and 10 high at 25 % gives a 1000 x 2 bitmap with step 5 and
    // offset 2; column 999 would sample 4997 and is held at 3999.
    std::vector<int> cols(static_cast<size_t>(width));
    for (int bx = 0; bx < width; ++bx)
        cols[static_cast<size_t>(bx)] =
            static_cast<int>(std::min<int64_t>(int64_t(s.step) * bx + s.offset_x, image.width - 1));
    return cols;
}

int sample_row(const Image& image, const Sampling& s, int by) {
    return static_cast<int>(std::min<int64_t>(int64_t(s.step) * by + s.offset_y, image.height - 1));
}

// Rows per block: about 64 K pixels, so blocks stay large against their scheduling cost.
int64_t row_grain(int width) {
    // Example: a region 1000 pixels wide gives blocks of 65 rows.
    return std::max<int64_t>(1, 65536 / std::max(width, 1));
}

// White lines between eight brightness bands, drawn into a bitmap that holds 8-bit levels
// (not yet coloured). Runs row after row: each row looks at the finished row above.
void draw_isophotes(Bitmap& bmp, const BitmapRect& r) {
    const int w = bmp.width;
    // The first and last bitmap rows are never tested since each tested row reads both neighbour
    // rows; column 0 is skipped since the left neighbour is written.
    for (int y = std::max(r.y0, 1); y < std::min(r.y1, bmp.height - 1); ++y) {
        uint32_t* row = bmp.row(y);
        const uint32_t* above = bmp.row(y - 1);
        const uint32_t* below = bmp.row(y + 1);
        for (int x = std::max(r.x0, 1); x < r.x1; ++x) {
            // q is the top level of the pixel's band of 32: level 100 lies in 96..127 and gives q
            // 127, so a neighbour above q is in a brighter band.
            const uint32_t q = (row[x] & 0xE0) | 0x1F;
            // The rightmost column has no right neighbour; it compares with the pixel
            // below only.
            const bool right_brighter = x + 1 < w && q < row[x + 1];
            if (q < below[x] || right_brighter) {
                // Against the pixel below or to the right, the darker side of the edge becomes the
                // line.
                row[x] = 255;
            } else {
                // Against the pixel above or to the left, the pixel marked is the brighter one;
                // pixels already at 255 are left out so lines drawn earlier do not spread down or
                // left.
                if (above[x] < 255 && above[x] > q) row[x] = 255;
                if (row[x - 1] < 255 && row[x - 1] > q) row[x - 1] = 255;
            }
        }
    }
}

struct Job {
    const Image* image;
    Bitmap* out;
    BitmapRect rect;
    Sampling sampling;
    std::vector<int> cols;
    // range is white minus black, at least 0.001; scale is kTableSteps / range, turning an offset
    // from black into a table index.
    double black, scale, range;
};

Status render_monochrome(const Job& job, const SlotView& view,
                         const std::optional<EqualisationBins>& bins, const Run& run) {
    int mode = view.display_mode;
    if (mode < kModeGrey || mode > kModeFourGradients) mode = kModeGrey;
    // The four-gradient mode takes a cycling table that wraps the levels four times over the
    // range.
    const DisplayTables tables = build_display_tables(
        view, *job.image, mode == kModeFourGradients ? TableKind::cycling : TableKind::levels,
        bins);
    // One lookup from table index to the final pixel; the isophote pass needs the plain
    // levels and colours them afterwards. The entry behind the table is for transparent
    // pixels.
    const Palette& pal = palette(mode);
    // In the isophote mode the table holds bare levels so draw_isophotes can compare bands; the
    // palette is applied afterwards.
    const bool levels_only = mode == kModeIsophotes;
    std::vector<uint32_t> lut(kTableSteps + 2);
    for (size_t i = 0; i <= kTableSteps; ++i)
        lut[i] = levels_only ? tables.levels[i] : pal[tables.levels[i]];
    // Values at or below kTransparentLimit use this entry.
    lut[kTableSteps + 1] = levels_only ? 0 : pal[0];

    const float* plane = job.image->plane(1).data();
    const int64_t w = job.image->width;
    const bool direct = job.sampling.identity();
    Status s = parallel_for(
        run, job.rect.y1 - job.rect.y0, row_grain(job.rect.x1 - job.rect.x0),
        [&](int64_t b, int64_t e) {
            for (int64_t by = job.rect.y0 + b; by < job.rect.y0 + e; ++by) {
                const float* src = plane + sample_row(*job.image, job.sampling, int(by)) * w;
                uint32_t* dst = job.out->row(int(by));
                for (int bx = job.rect.x0; bx < job.rect.x1; ++bx) {
                    const float v = direct ? src[bx] : src[job.cols[size_t(bx)]];
                    dst[bx] = v > kTransparentLimit
                                  ? lut[size_t(table_index(v - job.black, job.scale))]
                                  : lut[kTableSteps + 1];
                }
            }
        });
    // A cancelled run returns with the bitmap partly drawn.
    if (!s.ok() || !levels_only) return s;
    // Runs on one thread after every row is done, because each row needs the finished row above.
    draw_isophotes(*job.out, job.rect);
    for (int by = job.rect.y0; by < job.rect.y1; ++by) {
        uint32_t* row = job.out->row(by);
        for (int bx = job.rect.x0; bx < job.rect.x1; ++bx) row[bx] = pal[row[bx] & 0xff];
    }
    return s;
}

Status render_colour_channels(const Job& job, const SlotView& view,
                              const std::optional<EqualisationBins>& bins, const Run& run) {
    // The three planes share one level table, black and scale; a channel at or below
    // kTransparentLimit becomes 0 without touching the other two.
    const DisplayTables tables = build_display_tables(view, *job.image, TableKind::levels, bins);
    const uint8_t* lut = tables.levels.data();
    const float* planes[3] = {job.image->plane(1).data(), job.image->plane(2).data(),
                              job.image->plane(3).data()};
    const int64_t w = job.image->width;
    auto channel = [&](float v) -> uint32_t {
        return v > kTransparentLimit ? lut[table_index(v - job.black, job.scale)] : 0;
    };
    return parallel_for(run, job.rect.y1 - job.rect.y0, row_grain(job.rect.x1 - job.rect.x0),
                        [&](int64_t b, int64_t e) {
                            for (int64_t by = job.rect.y0 + b; by < job.rect.y0 + e; ++by) {
                                const int64_t row =
                                    sample_row(*job.image, job.sampling, int(by)) * w;
                                uint32_t* dst = job.out->row(int(by));
                                for (int bx = job.rect.x0; bx < job.rect.x1; ++bx) {
                                    const int64_t i = row + job.cols[size_t(bx)];
                                    dst[bx] = rgb32(channel(planes[0][i]), channel(planes[1][i]),
                                                    channel(planes[2][i]));
                                }
                            }
                        });
}

// Floating-point exceptions are never enabled in this program, so comparisons may be
// turned into branch-free selects; without this the compiler keeps the row loops below
// scalar.
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")

// Nearest integer with ties to even in float arithmetic, for 0 <= v < 2^22; written so
// that the loops below vectorise.
inline float round_float(float v) {
    constexpr float kShift = 12582912.0f;  // 1.5 * 2^23
    // Example: 2.5 + 12582912 rounds to the float 12582914 (ties to even), and removing the shift
    // gives 2.
    return (v + kShift) - kShift;
}

// The luminance path of one bitmap row, in three passes so that the arithmetic
// vectorises: table indices of the luminance, the table lookups, then the channels.
// Samples are gathered first when the bitmap is smaller than the image.
template <bool kYuv>
struct LumaRow {
    // soft is 1 % of the range, added to the luminance before dividing; out_scale turns a table
    // value, in image units above black, into 0..255.5.
    float black, scale, soft, out_scale;
    const float* lut;
    std::vector<float> s1, s2, s3, f;
    std::vector<int32_t> index;

    void resize(size_t n) {
        s1.resize(n);
        s2.resize(n);
        s3.resize(n);
        f.resize(n);
        index.resize(n);
    }

    static float luminance(float r, float g, float b) {
        if constexpr (kYuv) {
            (void)g;
            (void)b;
            // In YUV images plane 1 is the luminance; otherwise the BT.601 luma weights combine
            // red, green and blue.
            return r;
        } else {
            return 0.299f * r + 0.587f * g + 0.114f * b;
        }
    }

    static float positive(float v) { return v > 0.f ? v : 0.f; }

    static uint32_t channel(float v) {
        v = v > 0.f ? v : 0.f;  // NaN too
        v = v < 255.f ? v : 255.f;
        return static_cast<uint32_t>(static_cast<int32_t>(round_float(v)));
    }

    // Pass one clips each channel at black and caps the scaled luminance at kTableSteps; the
    // lookups get a pass of their own, and pass three recomputes the clipped channels rather than
    // storing them.
    void run(const float* c1, const float* c2, const float* c3, uint32_t* dst, int n) {
        const float lim = kTransparentLimit;
        for (int i = 0; i < n; ++i) {
            const float r = positive(c1[i] - black);
            const float g = positive(c2[i] - black);
            const float b = positive(c3[i] - black);
            float d = luminance(r, g, b) * scale;
            d = d < float(kTableSteps) ? d : float(kTableSteps);  // NaN too
            index[size_t(i)] = static_cast<int32_t>(round_float(d));
        }
        for (int i = 0; i < n; ++i) f[size_t(i)] = lut[index[size_t(i)]];
        for (int i = 0; i < n; ++i) {
            const float r = positive(c1[i] - black);
            const float g = positive(c2[i] - black);
            const float b = positive(c3[i] - black);
            const float lum = luminance(r, g, b);
            const float fv = f[size_t(i)];
            // k is shown over clipped luminance; soft keeps it finite at zero luminance. Example
            // with range 100: a grey pixel 50, 50, 50 with table value 80 gets 80 in each channel,
            // 204 after out_scale.
            const float k = fv / (lum + soft);
            uint32_t red, green, blue;
            if constexpr (kYuv) {
                const float u = c2[i], v = c3[i];
                // u and v are used as stored, not offset by black, scaled by k and converted with
                // fixed YUV coefficients.
                red = channel((fv + 1.1402508551881414f * v * k) * out_scale);
                green = channel((fv - (0.58080920903f * v + 0.39393070275f * u) * k) * out_scale);
                blue = channel((fv + 2.028397565922921f * u * k) * out_scale);
            } else {
                red = channel((fv + k * (r - lum)) * out_scale);
                green = channel((fv + k * (g - lum)) * out_scale);
                blue = channel((fv + k * (b - lum)) * out_scale);
            }
            // Drawn only when all three planes are above kTransparentLimit, otherwise opaque
            // black; the bitwise & keeps the test free of branches.
            const bool defined = (c1[i] > lim) & (c2[i] > lim) & (c3[i] > lim);
            dst[i] = defined ? 0xff000000u | (red << 16) | (green << 8) | blue : 0xff000000u;
        }
    }
};

#pragma GCC pop_options

// The transfer acts on the luminance; the chroma keeps its ratio to the luminance.
template <bool kYuv>
Status render_luminance(const Job& job, const DisplayTables& tables, const Run& run) {
    const float* planes[3] = {job.image->plane(1).data(), job.image->plane(2).data(),
                              job.image->plane(3).data()};
    const int64_t w = job.image->width;
    const int x0 = job.rect.x0, n = job.rect.x1 - job.rect.x0;
    const bool direct = job.sampling.identity();
    return parallel_for(run, job.rect.y1 - job.rect.y0, row_grain(n), [&](int64_t b, int64_t e) {
        // Each block builds its own LumaRow, so blocks share no buffers.
        LumaRow<kYuv> row{float(job.black),
                          float(job.scale),
                          float(0.01 * job.range),
                          float(255.5 / job.range),
                          tables.luma.data(),
                          {},
                          {},
                          {},
                          {},
                          {}};
        row.resize(size_t(n));
        for (int64_t by = job.rect.y0 + b; by < job.rect.y0 + e; ++by) {
            const int64_t src = sample_row(*job.image, job.sampling, int(by)) * w;
            uint32_t* dst = job.out->row(int(by)) + x0;
            if (direct) {
                row.run(planes[0] + src + x0, planes[1] + src + x0, planes[2] + src + x0, dst, n);
                continue;
            }
            // Resampled rows are gathered into s1..s3 first, so run always reads contiguous
            // arrays.
            for (int i = 0; i < n; ++i) {
                const int64_t at = src + job.cols[size_t(x0 + i)];
                row.s1[size_t(i)] = planes[0][at];
                row.s2[size_t(i)] = planes[1][at];
                row.s3[size_t(i)] = planes[2][at];
            }
            row.run(row.s1.data(), row.s2.data(), row.s3.data(), dst, n);
        }
    });
}

Status render_luminance(const Job& job, const SlotView& view,
                        const std::optional<EqualisationBins>& bins, const Run& run) {
    const DisplayTables tables = build_display_tables(view, *job.image, TableKind::luma, bins);
    // colour_model 1 selects the variant reading plane 1 as luminance and planes 2 and 3 as
    // chroma.
    return job.image->colour_model == 1 ? render_luminance<true>(job, tables, run)
                                        : render_luminance<false>(job, tables, run);
}

}  // namespace

int render_scale(int zoom_percent) {
    // Example: zoom 17 builds at 25 %, 35 at 50 %, 70 to 400 at 100 %.
    if (zoom_percent <= 25) return 25;
    if (zoom_percent <= 50) return 50;
    return 100;
}

int bitmap_level(int scale) {
    return scale >= 100 ? 0 : scale >= 50 ? 1 : 3;
}

int level_scale(int level) {
    return level <= 0 ? 100 : level == 1 ? 50 : 25;
}

BitmapSize bitmap_size(int image_width, int image_height, int scale) {
    // Multiplied in 64 bits; 1001 pixels at 50 % give 500, and 3 pixels at 25 % give 0, raised to
    // 1.
    return {std::max(1, static_cast<int>(int64_t(image_width) * scale / 100)),
            std::max(1, static_cast<int>(int64_t(image_height) * scale / 100))};
}

Status render_bitmap(const Image& image, const SlotView& slot_view, const RenderRequest& request,
                     Bitmap& out, const Run& run) {
    if (image.width < 1 || image.height < 1 ||
        image.plane(1).size() < image.pixel_count())
        return {Error::bad_parameter, "render: slot holds no image"};
    const bool colour = image.plane_count >= 3;
    if (colour && (image.plane(2).size() < image.pixel_count() ||
                   image.plane(3).size() < image.pixel_count()))
        return {Error::bad_parameter, "render: colour planes missing"};
    if (request.scale != 25 && request.scale != 50 && request.scale != 100)
        return {Error::bad_parameter, "render: scale must be 25, 50 or 100"};

    const BitmapSize size = bitmap_size(image.width, image.height, request.scale);
    // Resized only when the size differs, so pixels outside the region keep their contents.
    if (out.width != size.width || out.height != size.height) out.resize(size.width, size.height);

    // Copied so the gamma clamp stays local; gamma 0 and below still selects equalisation or the
    // tone curve.
    SlotView view = slot_view;
    if (view.gamma > 0 && view.gamma < 0.2f) view.gamma = 0.2f;

    Job job;
    job.image = &image;
    job.out = &out;
    // Clamped into the bitmap with x1 >= x0 and y1 >= y0, so a region outside draws nothing; {-10,
    // 0, 5000, 20} on an 800-wide bitmap becomes 0..800.
    job.rect = request.region.value_or(BitmapRect{0, 0, size.width, size.height});
    job.rect.x0 = std::clamp(job.rect.x0, 0, size.width);
    job.rect.x1 = std::clamp(job.rect.x1, job.rect.x0, size.width);
    job.rect.y0 = std::clamp(job.rect.y0, 0, size.height);
    job.rect.y1 = std::clamp(job.rect.y1, job.rect.y0, size.height);
    // Must follow the resize: step and offsets are read from out's size.
    job.sampling = sampling_for(image, out, request.scale);
    job.cols = sample_columns(image, job.sampling, size.width);
    job.black = view.black;
    job.range = std::max(double(view.white) - double(view.black), 0.001);
    job.scale = kTableSteps / job.range;

    if (!colour) return render_monochrome(job, view, request.equalisation, run);
    // luma_gamma sends RGB images through the luminance path; YUV images always take it.
    if (view.luma_gamma || image.colour_model == 1)
        return render_luminance(job, view, request.equalisation, run);
    return render_colour_channels(job, view, request.equalisation, run);
}

}  // namespace kv
