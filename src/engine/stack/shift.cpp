// Positions of marked features, their pairs, and the transforms between two images.

#include "stack/shift.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

#include "core/simd.h"
#include "image/noise_estimate.h"
#include "view/histogram.h"

namespace kv {

namespace {

/// What a read outside an image yields; counts as transparent.
constexpr float kOutside = -99999997952.0f;
// Scores start at this value and keep it when a candidate is never scored or has no usable pixel
// pair; any score at or above it counts as no score.
constexpr double kNoScore = 1e18;

// A value counts only when it lies above the transparency limit and is finite; NaN fails the first
// comparison as well.
bool valid(float v) { return v > kTransparentLimit && std::isfinite(v); }

// A read outside the image yields kOutside rather than failing, so boxes and profiles may overlap
// the border and simply drop those pixels through valid().
float at(const Image& im, int plane, int x, int y) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height) return kOutside;
    return im.plane(plane).data()[size_t(y) * size_t(im.width) + size_t(x)];
}

// Integer division of the corner sum truncates: x1 = 10 and x2 = 13 give 11, not 11.5.
PointF centre_of(const PixelRect& r) {
    return {float((r.x1 + r.x2) / 2), float((r.y1 + r.y2) / 2)};
}

// The corners are copied as stored, possibly reversed; clamp_to_image puts them in order.
PixelRect rect_of(const Mark& m) { return {m.x0, m.y0, m.x1, m.y1}; }

// Returns the levels at `lo` and `hi` percent inside the rectangle; callers that pass equal
// percentages read only `.first`.
std::pair<float, float> percentiles(const Image& im, int plane, const PixelRect& r, double lo,
                                    double hi) {
    return value_at_percent(im, plane, PixelRegion{r.x1, r.y1, r.x2, r.y2}, lo, hi, Run{});
}

/// Green phase of a mosaic: pixels with x + y + phase even are green.
int green_phase(const Image& im, int plane) {
    // Mosaic patterns listed here give the green phase directly; any other value, including 0,
    // falls through to an estimate from the pixel data.
    switch (im.cfa_pattern) {
        case 0x94949494u:
        case 0x16161616u: return 1;
        case 0x61616161u:
        case 0x49494949u: return 0;
        default: break;
    }
    // Each pixel is compared with its lower-right diagonal neighbour and the absolute differences
    // are averaged by the parity of x + y. The parity class whose diagonal pairs differ less is
    // taken as green: mean even 12 and odd 3 return 1, so pixels with x + y odd are green. Ties,
    // or no valid pairs at all, return 0.
    double sum[2] = {0, 0};
    int64_t n[2] = {0, 0};
    for (int y = 0; y + 1 < im.height; ++y)
        for (int x = 0; x + 1 < im.width; ++x) {
            const float a = at(im, plane, x, y), b = at(im, plane, x + 1, y + 1);
            if (!valid(a) || !valid(b)) continue;
            const int k = (x + y) & 1;
            sum[k] += std::abs(double(a) - b);
            ++n[k];
        }
    const double even = n[0] ? sum[0] / double(n[0]) : 0;
    const double odd = n[1] ? sum[1] / double(n[1]) : 0;
    return even > odd ? 1 : 0;
}

/// Values of `im` over x0..x0+w-1, y0..y0+h-1 (outside transparent); in mosaic mode the
/// non-green pixels are replaced by the mean of their defined green neighbours.
std::vector<float> read_area(const Image& im, int plane, int x0, int y0, int w, int h,
                             bool bayer, int phase) {
    // The output is w x h, row-major, with row y at offset y*w.
    std::vector<float> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int ix = x0 + x, iy = y0 + y;
            float v = at(im, plane, ix, iy);
            // A non-green pixel with no defined neighbour becomes kOutside, so later passes skip
            // it like any transparent pixel.
            if (bayer && ((ix + iy + phase) & 1) != 0) {
                double s = 0;
                int n = 0;
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const float g = at(im, plane, ix + dx, iy + dy);
                    if (valid(g)) {
                        s += g;
                        ++n;
                    }
                }
                v = n ? float(s / n) : kOutside;
            }
            out[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    return out;
}

/// Sum of a x t over w x h values (`a` rows `a_stride` apart, `t` packed), in eight
/// running sums whose order is the same on every processor path.
KV_SIMD_CLONES double dot_sum(const double* a, size_t a_stride, const double* t, int w, int h) {
    // Lane k collects columns x+k of each eight-wide block, and tail columns all go to s[0]. For w
    // = 10, columns 0..7 feed s[0]..s[7] and columns 8 and 9 feed s[0]. The fixed pairwise combine
    // below then gives the same result whichever clone runs.
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int y = 0; y < h; ++y) {
        const double* ar = a + size_t(y) * a_stride;
        const double* tr = t + size_t(y) * size_t(w);
        int x = 0;
        for (; x + 8 <= w; x += 8)
            for (int k = 0; k < 8; ++k) s[k] += ar[x + k] * tr[x + k];
        for (; x < w; ++x) s[0] += ar[x] * tr[x];
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

}  // namespace

// Planes count from 1 here, as the clamp to 1..3 in saturation_level shows: a three-plane image
// without a mosaic pattern is measured on its middle plane, everything else on plane 1.
int measuring_plane(const Image& image) {
    return image.plane_count == 3 && image.cfa_pattern == 0 ? 2 : 1;
}

// Images below 2x2 are refused. Otherwise the corners are ordered and the rectangle is kept at
// least two pixels wide and tall. With width 100, x 150..120 is swapped to 120..150, x1 becomes 98
// and x2 becomes 99.
bool clamp_to_image(const Image& image, PixelRect& r) {
    if (image.width < 2 || image.height < 2) return false;
    if (r.x1 > r.x2) std::swap(r.x1, r.x2);
    if (r.y1 > r.y2) std::swap(r.y1, r.y2);
    r.x1 = std::clamp(r.x1, 0, image.width - 2);
    r.y1 = std::clamp(r.y1, 0, image.height - 2);
    r.x2 = std::clamp(r.x2, r.x1 + 1, image.width - 1);
    r.y2 = std::clamp(r.y2, r.y1 + 1, image.height - 1);
    return true;
}

// Every centre whose (2 radius + 1)-square box fits in `r` is scored by the mean of the box's
// valid pixels. On ties the first centre in row order wins. Without any scored centre, px and py
// stay untouched and level becomes 0. Example: a 10 x 4 rectangle limits radius to (4-1)/2 = 1.
bool brightest_spot(const Image& image, int plane, const PixelRect& r, int radius, int& px,
                    int& py, float& level) {
    const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
    if (w <= 0 || h <= 0) return false;
    // A box larger than the rectangle would read outside it: shrink to what fits.
    radius = std::clamp(radius, 0, (std::min(w, h) - 1) / 2);
    bool found = false;
    double best = 0;
    for (int y = r.y1 + radius; y <= r.y2 - radius; ++y)
        for (int x = r.x1 + radius; x <= r.x2 - radius; ++x) {
            double s = 0;
            int n = 0;
            for (int j = -radius; j <= radius; ++j)
                for (int i = -radius; i <= radius; ++i) {
                    const float v = at(image, plane, x + i, y + j);
                    if (valid(v)) {
                        s += v;
                        ++n;
                    }
                }
            if (!n) continue;
            const double mean = s / n;
            if (!found || mean > best) {
                best = mean;
                px = x;
                py = y;
                found = true;
            }
        }
    level = float(best);
    return found;
}

std::array<float, kStarBox * kStarBox> read_star_box(const Image& image, int plane, int px,
                                                     int py) {
    // The box's top-left corner lies 16 pixels left of and above the spot, so fit coordinates map
    // back as px - 16 + cx. Pixels outside the image come in as kOutside.
    std::array<float, kStarBox * kStarBox> box{};
    for (int y = 0; y < kStarBox; ++y)
        for (int x = 0; x < kStarBox; ++x)
            box[size_t(y) * kStarBox + size_t(x)] = at(image, plane, px - 16 + x, py - 16 + y);
    return box;
}

// The plane number is clamped to 1..3 and used 0-based. The level lies 0.5 % of the plane's range
// below its maximum: max 65535 and min 0 give 65207.325.
double saturation_level(const Image& image, int plane) {
    const size_t i = size_t(std::clamp(plane, 1, 3) - 1);
    return image.plane_max[i] - 0.005 * (double(image.plane_max[i]) - image.plane_min[i]);
}

// Finds a star or disk in `r`. Either the planet-edge path is used, or the brightest spot is
// refined by a profile fit (no mosaic) or a profile walk (mosaic). For a second frame with a
// reference, a template search then refines the position. The quality is lowered by the peak's
// height above the 35th percentile, in units of six noise levels.
MeasureResult measure_rectangle(const Image& image, PixelRect r, int peak_radius,
                                PointF reference_position, bool bayer, bool second,
                                double noise, ShiftContext& ctx, const Image* reference) {
    MeasureResult res;
    res.peak_radius = peak_radius;
    // An unusable image gives quality 0 and found false at the default position.
    if (!clamp_to_image(image, r)) {
        ctx.lower_quality(0);
        return res;
    }
    // This centre is the fallback kept, with found false, when no spot is found below.
    res.position = centre_of(r);
    // Rectangles wider than 300 pixels always go by planet edges, even outside a batch run; that
    // path sets the quality itself.
    if ((ctx.batch_running && ctx.planet_edge_mode) || r.x2 - r.x1 > 300) {
        res.position = detect_planet_edges(image, r, ctx).centre;
        res.found = true;
        return res;
    }
    const int plane = measuring_plane(image);
    // A negative noise asks for an estimate. The 0.01 floor keeps the threshold test and the
    // quality division finite on a noiseless image.
    if (noise < 0) noise = estimate_noise(image, plane, 1);
    noise = std::max(noise, 0.01);

    int px = 0, py = 0;
    float level = 0;
    if (!brightest_spot(image, plane, r, peak_radius, px, py, level)) {
        ctx.lower_quality(0);
        return res;
    }
    // This is the mean of the brightest box; the mosaic profile walk replaces it with the maximum
    // of the vertical profile.
    double peak_level = level;
    if (!bayer) {
        // Example: FWHMs of 3.0 and 5.0 give a peak radius of lround(8/4) = 2, kept within 1..5
        // for the next frame's search.
        const StarFit fit =
            star_profile_fit(read_star_box(image, plane, px, py), saturation_level(image, plane));
        res.position = {float(px - 16 + fit.cx), float(py - 16 + fit.cy)};
        res.peak_radius =
            std::clamp(int(std::lround((fit.fwhm_x + fit.fwhm_y) / 4)), 1, 5);
        // The preset centre of a failed fit is no measurement: say so.
        if (!fit.fitted) ctx.lower_quality(0);
    } else {
        // Only a spread of the 98th over the 10th percentile above four noise levels is walked; a
        // flat rectangle keeps the spot as found and extent 5.
        const auto [q10, q98] = percentiles(image, plane, r, 10, 98);
        int extent = 5;
        if (q98 - q10 > 4 * noise) {
            // Walk a three-line profile out from the spot to 20 % of its height, first
            // across, then down through the new column.
            auto centre_along = [&](bool horizontal, int& pos, int& span) {
                const int cx = px, cy = py;
                const int size = horizontal ? image.width : image.height;
                const int c = horizontal ? cx : cy;
                // Offsets are clipped to ±15 and to the image, which also fits the 31-entry
                // profile.
                const int lo = std::max(-15, -c), hi = std::min(15, size - 1 - c);
                std::array<double, 31> prof{};
                std::array<bool, 31> has{};
                double mn = 0, mx = 0;
                bool any = false;
                for (int o = lo; o <= hi; ++o) {
                    double s = 0;
                    int n = 0;
                    for (int k = -1; k <= 1; ++k) {
                        const float v = horizontal ? at(image, plane, cx + o, cy + k)
                                                   : at(image, plane, cx + k, cy + o);
                        if (valid(v)) {
                            s += v;
                            ++n;
                        }
                    }
                    // Offsets without any valid pixel stay unmarked, and the walk steps over them
                    // rather than stopping.
                    if (!n) continue;
                    prof[size_t(o + 15)] = s / n;
                    has[size_t(o + 15)] = true;
                    mn = any ? std::min(mn, s / n) : s / n;
                    mx = any ? std::max(mx, s / n) : s / n;
                    any = true;
                }
                if (!any) {
                    span = 0;
                    return;
                }
                // On a flat profile the maximum is lifted to one noise level above the minimum, so
                // the cut lies 0.2 noise above the floor instead of on it.
                if (mx < mn + noise) mx = mn + noise;
                const double cut = mn + 0.2 * (mx - mn);
                // The walk steps from 0 toward `limit` and stops at the first defined sample below
                // the cut, or at the limit. Cuts at -3 and +4 move the position by (-3+4)/2 = 0
                // after integer truncation, with span 7.
                auto walk = [&](int dir, int limit) {
                    int o = 0;
                    while (o != limit) {
                        o += dir;
                        if (has[size_t(o + 15)] && prof[size_t(o + 15)] < cut) break;
                    }
                    return o;
                };
                const int left = walk(-1, lo), right = walk(1, hi);
                pos += (left + right) / 2;
                span = right - left;
                peak_level = mx;
            };
            // Both calls write `span`, so extent is the vertical span.
            int span = 0;
            centre_along(true, px, span);
            centre_along(false, py, span);
            extent = span;
        }
        res.position = {float(px), float(py)};
        // Extent 7 gives a radius of 2; the default extent 5 gives 1.
        res.peak_radius = std::clamp((extent - 2) / 2, 1, 5);
        if (second && reference) {
            // The square's half-size follows the star's extent but is never below 5: extent 7
            // gives int(7.2) = 7.
            const int s = std::max(5, int(0.9 * (extent + 1)));
            const int rx = int(std::lround(reference_position.x));
            const int ry = int(std::lround(reference_position.y));
            const PixelRect ref_rect{rx - s, ry - s, rx + s, ry + s};
            const PixelRect other_rect{px - s, py - s, px + s, py + s};
            // The clamped square is the one search_template aligns on, so its centre, not the
            // unclamped one, sets the offset carried over near the border.
            PixelRect ref_clamped = ref_rect;
            clamp_to_image(*reference, ref_clamped);
            const PointF found = search_template(*reference, measuring_plane(*reference), image,
                                                 plane, ref_rect, other_rect, 2 * s + 1, true, ctx);
            // The search finds where the square's centre went; carry the reference
            // point's offset from that centre over.
            const PointF c = centre_of(ref_clamped);
            res.position = {found.x + (reference_position.x - c.x),
                            found.y + (reference_position.y - c.y)};
        }
    }
    // Example: peak 500, 35th percentile 200 and noise 10 give a quality of 300 / 60 = 5.
    const float q35 = percentiles(image, plane, r, 35, 35).first;
    ctx.lower_quality((peak_level - q35) / (6 * noise));
    res.found = true;
    return res;
}

// Threshold t lies edge_percent of the way from the image's 5th percentile to its maximum: b =
// 100, white 1000 and 30 % give 370. From the brightest spot, or the rectangle's centre if none is
// found, rows and columns are walked outward while enough pixels exceed t.
PlanetEdges detect_planet_edges(const Image& image, PixelRect r, ShiftContext& ctx) {
    PlanetEdges e;
    if (!clamp_to_image(image, r)) {
        ctx.lower_quality(0);
        return e;
    }
    const int plane = measuring_plane(image);
    const PixelRect whole{0, 0, image.width - 1, image.height - 1};
    const double b = percentiles(image, plane, whole, 5, 5).first;
    const double white = image.max_value;
    const double t = b + (white - b) * ctx.edge_percent / 100;
    int px = (r.x1 + r.x2) / 2, py = (r.y1 + r.y2) / 2;
    float level = 0;
    brightest_spot(image, plane, r, 1, px, py, level);
    // A line counts as disk when it holds more than n bright pixels: a 250-pixel-wide rectangle
    // needs n = 250/100 + 2 = 4.
    const int n = (r.x2 - r.x1) / 100 + 2;

    // Bright pixels of one row (across the rectangle) or one column (down it), and
    // their mean.
    auto count_line = [&](bool row, int line, double& mean) {
        int c = 0;
        double s = 0;
        const int from = row ? r.x1 : r.y1, to = row ? r.x2 : r.y2;
        for (int i = from; i <= to; ++i) {
            const float v = row ? at(image, plane, i, line) : at(image, plane, line, i);
            if (valid(v) && v > t) {
                ++c;
                s += v;
            }
        }
        if (c) mean = s / c;
        return c;
    };
    auto count_row = [&](int y, double& mean) { return count_line(true, y, mean); };
    auto count_column = [&](int x, double& mean) { return count_line(false, x, mean); };
    double m_up = 0, m_down = 0, m_left = 0, m_right = 0, m = 0;
    // Each walk starts one line beside the spot and moves outward until a line fails or the
    // rectangle's side is reached. m_up, m_down, m_left and m_right keep the mean of the last line
    // that passed.
    int top = std::max(py, 2) - 1;
    while (count_row(top, m) >= n && top > r.y1) {
        m_up = m;
        --top;
    }
    int bottom = py >= image.height ? image.height - 2 : py + 1;
    while (count_row(bottom, m) > n && bottom < r.y2) {
        m_down = m;
        ++bottom;
    }
    int left = std::max(px, 1) - 1;
    while (count_column(left, m) > n && left > r.x1) {
        m_left = m;
        --left;
    }
    int right = px > image.width - 2 ? image.width - 1 : px + 1;
    while (count_column(right, m) > n && right < r.x2) {
        m_right = m;
        ++right;
    }
    // An edge that ran to the rectangle's side means the disk is not enclosed, and the measurement
    // gets quality 0.
    const bool at_border = top <= r.y1 || bottom >= r.y2 || left <= r.x1 || right >= r.x2;
    ctx.lower_quality(at_border ? 0 : 99);

    const double divisor = std::max(2 * (white - b), 0.001);
    // The brighter side pulls every edge up to half a pixel toward it. With m_right 800, m_left
    // 600, white 1000 and b 100, kx = 200/1800 ≈ 0.11.
    const double kx = std::clamp((m_right - m_left) / divisor, -0.5, 0.5);
    const double ky = std::clamp((m_down - m_up) / divisor, -0.5, 0.5);
    e.left = float(left + kx);
    e.right = float(right + kx);
    e.top = float(top + ky);
    e.bottom = float(bottom + ky);
    e.centre = {float((left + right) / 2.0 + kx), float((top + bottom) / 2.0 + ky)};
    return e;
}

// Slides the reference rectangle over an area of `other` centred on other_rect. Each offset is
// scored by the spread of the pixel differences, so a constant brightness offset costs nothing.
// Candidates are searched ring by ring outward from the centre. The best one gets a subpixel
// correction from its neighbours. The returned point is where the template's centre lands in
// `other`.
PointF search_template(const Image& reference, int ref_plane, const Image& other,
                       int other_plane, PixelRect ref_rect, PixelRect other_rect,
                       int max_extent, bool bayer, ShiftContext& ctx) {
    if (!clamp_to_image(reference, ref_rect) || !clamp_to_image(other, other_rect)) {
        ctx.lower_quality(0);
        return {0, 0};
    }
    const int w = ref_rect.x2 - ref_rect.x1 + 1, h = ref_rect.y2 - ref_rect.y1 + 1;
    if (w < 3 || h < 3) {
        // (0, 0) is a plausible-looking position: the quality tells it is none.
        ctx.lower_quality(0);
        return {0, 0};
    }
    // Candidate offsets per axis are at most 64, never more than the template size, and at least
    // 3. (hx, hy) is the middle candidate.
    const int e = std::min(max_extent, 64);
    const int ex = std::max(3, std::min(e, w)), ey = std::max(3, std::min(e, h));
    const int hx = (ex + 1) / 2, hy = (ey + 1) / 2;
    // The area is placed so the middle candidate centres the template on other_rect. For
    // other_rect x 100..120 with w = ex = 21: ox = (220-42)/2 = 89, and 89 + 11 + 10 = 110.
    const int ox = ((other_rect.x1 + other_rect.x2) - w - ex) / 2;
    const int oy = ((other_rect.y1 + other_rect.y2) - h - ey) / 2;

    const auto [r5, r98] = percentiles(reference, ref_plane, ref_rect, 5, 98);
    const auto [o5, o98] = percentiles(other, other_plane, other_rect, 5, 98);
    const double range_ref = std::max(double(r98) - r5, 0.001);
    const double range_other = std::max(double(o98) - o5, 0.001);

    // The area spans ex + w by ey + h, so every candidate's w x h window fits inside it.
    const int aw = ex + w, ah = ey + h;
    const std::vector<float> tpl =
        read_area(reference, ref_plane, ref_rect.x1, ref_rect.y1, w, h, bayer,
                  bayer ? green_phase(reference, ref_plane) : 0);
    const std::vector<float> area =
        read_area(other, other_plane, ox, oy, aw, ah, bayer, bayer ? green_phase(other, other_plane) : 0);
    // The template is shifted by its 5th percentile and scaled so its 5-98 % range matches the
    // other image's. With r5 = 100, r98 = 1100, o5 = 50 and o98 = 550 the ratio is 0.5, and 600
    // becomes 250. Transparent pixels get a -1e30 marker.
    std::vector<double> t(tpl.size());
    for (size_t i = 0; i < tpl.size(); ++i)
        t[i] = valid(tpl[i]) ? (tpl[i] - r5) * (range_other / range_ref) : -1e30;

    // Without transparent pixels every candidate sums the same w x h differences: the
    // vector path over values taken relative to the other image's low quantile.
    bool clean = std::all_of(t.begin(), t.end(), [](double v) { return v > -1e29; }) &&
                 std::all_of(area.begin(), area.end(), [](float v) { return valid(v); });
    // The spread of d = a - t over a window from sums: sum d = sum a - sum t and
    // sum d^2 = sum a^2 - 2 sum a t + sum t^2, the window sums of a and a^2 from
    // summed-area tables; only sum a t is a pass over the template.
    std::vector<double> relative;
    std::unique_ptr<double[]> table, table_sq;
    double sum_t = 0, sum_t2 = 0;
    // Each table has a zero first row and column. Entry (y+1, x+1) holds the sum over area rows
    // 0..y and columns 0..x, so any window sum needs four reads.
    if (clean) {
        relative.resize(area.size());
        for (size_t i = 0; i < area.size(); ++i) relative[i] = area[i] - double(o5);
        const size_t cells = size_t(aw + 1) * size_t(ah + 1);
        table.reset(new double[cells]);
        table_sq.reset(new double[cells]);
        std::fill_n(table.get(), aw + 1, 0.0);
        std::fill_n(table_sq.get(), aw + 1, 0.0);
        for (int y = 0; y < ah; ++y) {
            table[size_t(y + 1) * size_t(aw + 1)] = 0;
            table_sq[size_t(y + 1) * size_t(aw + 1)] = 0;
            double row = 0, row_sq = 0;
            for (int x = 0; x < aw; ++x) {
                const double v = relative[size_t(y) * size_t(aw) + size_t(x)];
                row += v;
                row_sq += v * v;
                const size_t i = size_t(y + 1) * size_t(aw + 1) + size_t(x + 1);
                table[i] = table[i - size_t(aw + 1)] + row;
                table_sq[i] = table_sq[i - size_t(aw + 1)] + row_sq;
            }
        }
        for (double v : t) {
            sum_t += v;
            sum_t2 += v * v;
        }
    }
    // Four-corner difference: the sum over the w x h window whose top-left is candidate (ix, iy).
    auto window_sum = [&](const std::unique_ptr<double[]>& tab, int ix, int iy) {
        const size_t stride = size_t(aw + 1);
        const size_t top = size_t(iy) * stride, bottom = size_t(iy + h) * stride;
        return (tab[bottom + size_t(ix + w)] - tab[top + size_t(ix + w)]) -
               (tab[bottom + size_t(ix)] - tab[top + size_t(ix)]);
    };
    std::vector<double> score(size_t(ex) * size_t(ey), kNoScore);
    // Lower is better. In the fallback path a pixel counts only when both sides are defined; a
    // candidate with no such pixel scores kNoScore.
    auto score_at = [&](int ix, int iy) {
        double s = 0, s2 = 0;
        if (clean) {
            const double at = dot_sum(relative.data() + size_t(iy) * size_t(aw) + size_t(ix),
                                      size_t(aw), t.data(), w, h);
            const double n = double(w) * double(h);
            // mean d = (sum a - sum t) / n, with `a` already taken relative to o5.
            const double mean = (window_sum(table, ix, iy) - sum_t) / n;
            const double sq = window_sum(table_sq, ix, iy) - 2 * at + sum_t2;
            return std::sqrt(std::max(sq / n - mean * mean, 0.0));
        }
        int64_t n = 0;
        for (int y = 0; y < h; ++y) {
            const float* row = area.data() + size_t(iy + y) * size_t(aw) + size_t(ix);
            const double* trow = t.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) {
                if (trow[x] < -1e29 || !valid(row[x])) continue;
                const double d = (row[x] - o5) - trow[x];
                s += d;
                s2 += d * d;
                ++n;
            }
        }
        if (!n) return kNoScore;
        const double mean = s / double(n);
        return std::sqrt(std::max(s2 / double(n) - mean * mean, 0.0));
    };
    // Ring k holds the candidates at Chebyshev distance k from the middle. The search stops once a
    // ring's minimum exceeds three times the best and the best ring lies more than one ring back:
    // best 2.0 in ring 1, then a ring-3 minimum of 7, stops. Unvisited candidates keep kNoScore.
    double best = kNoScore;
    int best_ring = -1;
    for (int k = 0; k <= std::max(hx, hy); ++k) {
        double ring_min = kNoScore;
        for (int iy = hy - k; iy <= hy + k; ++iy)
            for (int ix = hx - k; ix <= hx + k; ++ix) {
                if (std::max(std::abs(ix - hx), std::abs(iy - hy)) != k) continue;
                if (ix < 0 || iy < 0 || ix >= ex || iy >= ey) continue;
                const double s = score_at(ix, iy);
                score[size_t(iy) * size_t(ex) + size_t(ix)] = s;
                ring_min = std::min(ring_min, s);
            }
        if (ring_min < best) {
            best = ring_min;
            best_ring = k;
        } else if (ring_min > 3 * best && k - best_ring > 1) {
            break;
        }
    }
    // Ties keep the first candidate in row order. `highest` covers scored candidates only. The
    // quality below is highest / lowest / 1.4, so 14 and 2 give 5, and an exact match with lowest
    // 0 gives 99.
    int bx = 0, by = 0;
    double lowest = kNoScore, highest = -1;
    for (int iy = 0; iy < ey; ++iy)
        for (int ix = 0; ix < ex; ++ix) {
            const double s = score[size_t(iy) * size_t(ex) + size_t(ix)];
            if (s < lowest) {
                lowest = s;
                bx = ix;
                by = iy;
            }
            if (s < kNoScore) highest = std::max(highest, s);
        }
    // This is the template's centre at the best offset, in the other image's coordinates.
    PointF pos{float(ox + bx + (w - 1) / 2), float(oy + by + (h - 1) / 2)};
    if (lowest >= kNoScore) {
        ctx.lower_quality(0);
        return pos;
    }
    // A flat template scores the same everywhere: the position means nothing.
    if (highest <= lowest)
        ctx.lower_quality(0);
    else
        ctx.lower_quality(lowest > 0 ? highest / lowest / 1.4 : 99);

    // `l` and `r` are the score rises to the left and right neighbours, and the shift leans toward
    // the smaller rise by at most `a`. With a = 0.5, l = 1 and r = 3 the shift is 0.5/3 - 0.5 ≈
    // -0.33. Equal rises, or both zero, give 0.
    const double a = bayer ? 0.6 : 0.5;
    auto S = [&](int ix, int iy) { return score[size_t(iy) * size_t(ex) + size_t(ix)]; };
    auto refine = [&](double l, double r) {
        if (l <= r) return r > 0 ? a * l / r - a : 0.0;
        return a - a * r / l;
    };
    // Refinement needs the best candidate two steps from every edge of the candidate grid and both
    // neighbours on an axis scored.
    if (1 < bx && bx < ex - 2 && 1 < by && by < ey - 2) {
        if (S(bx - 1, by) < kNoScore && S(bx + 1, by) < kNoScore)
            pos.x += float(refine(S(bx - 1, by) - S(bx, by), S(bx + 1, by) - S(bx, by)));
        if (S(bx, by - 1) < kNoScore && S(bx, by + 1) < kNoScore)
            pos.y += float(refine(S(bx, by - 1) - S(bx, by), S(bx, by + 1) - S(bx, by)));
    }
    return pos;
}

// Measures mark 1, and mark 2 when present, in the reference and in the other image. Point marks
// are taken as they are; a mark that is neither point nor rectangle counts as absent. A missing
// mark 1 gives an empty pair with count 0.
MarkPair determine_pair_shift(const Image& reference, const Marks& ref_marks,
                              const Image& other, const Marks& other_marks, bool bayer,
                              ShiftContext& ctx) {
    MarkPair pair;
    if (reference.width < 2 || reference.height < 2 || other.width < 2 || other.height < 2)
        return pair;
    const bool cc = ctx.method == ShiftMethod::cross_correlation;
    const bool edge_mode = ctx.batch_running && ctx.planet_edge_mode;
    // A rectangle as mark 2 in either image forces rectangle measurement of the reference marks
    // and keeps edge mode off for the other image.
    const bool rect2_anywhere = ref_marks.mark[1].kind == Mark::Kind::rectangle ||
                                other_marks.mark[1].kind == Mark::Kind::rectangle;

    // Reference positions: measured, but they leave the quality alone.
    auto reference_position = [&](int i, PointF& out) {
        const Mark& mk = ref_marks.mark[size_t(i)];
        if (mk.kind == Mark::Kind::point) {
            out = {float(mk.x0), float(mk.y0)};
            return true;
        }
        if (mk.kind != Mark::Kind::rectangle) return false;
        PixelRect r = rect_of(mk);
        clamp_to_image(reference, r);
        // The reference's measurement may lower the quality, so it is saved here and restored
        // below.
        const double saved = ctx.quality;
        const bool use_rect =
            rect2_anywhere || (!edge_mode && (cc || ctx.batch_running || r.x2 - r.x1 <= 300));
        if (!use_rect) {
            out = detect_planet_edges(reference, r, ctx).centre;
        } else if (cc) {
            // For cross-correlation only the rectangle's centre is needed, because the template
            // search in the other image locates where this rectangle went.
            out = centre_of(r);
        } else {
            const MeasureResult m = measure_rectangle(reference, r, ctx.peak_radius[size_t(i)],
                                                      {}, bayer, false, -1, ctx);
            out = m.position;
            // The radius found is stored per mark for the next frame's measurement.
            ctx.peak_radius[size_t(i)] = m.peak_radius;
        }
        ctx.quality = saved;
        return true;
    };
    auto other_position = [&](int i, PointF ref_pos, PointF& out) {
        const Mark& mk = other_marks.mark[size_t(i)];
        if (mk.kind == Mark::Kind::point) {
            out = {float(mk.x0), float(mk.y0)};
            return true;
        }
        if (mk.kind != Mark::Kind::rectangle) return false;
        PixelRect r = rect_of(mk);
        clamp_to_image(other, r);
        const Mark& ref_mk = ref_marks.mark[size_t(i)];
        // The planet-edge path applies only without cross-correlation: in edge mode unless a mark
        // 2 rectangle exists, or for rectangles wider than 300 pixels outside a batch run.
        if (!cc && ((!rect2_anywhere && edge_mode) || (!ctx.batch_running && r.x2 - r.x1 > 300))) {
            out = detect_planet_edges(other, r, ctx).centre;
        } else if (cc && ref_mk.kind == Mark::Kind::rectangle) {
            out = search_template(reference, measuring_plane(reference), other,
                                  measuring_plane(other), rect_of(ref_mk), r, 100, bayer, ctx);
        } else {
            const MeasureResult m = measure_rectangle(other, r, ctx.peak_radius[size_t(i)],
                                                      ref_pos, bayer, true, -1, ctx, &reference);
            out = m.position;
            ctx.peak_radius[size_t(i)] = m.peak_radius;
        }
        return true;
    };

    // Both images' mark 1 is required; a failure on either side discards the whole pair.
    if (!reference_position(0, pair.ref1) || !other_position(0, pair.ref1, pair.other1))
        return MarkPair{};
    pair.count = 1;
    PointF ref2;
    if (reference_position(1, ref2)) {
        const bool rect2 = other_marks.mark[1].kind == Mark::Kind::rectangle;
        // `qa` is the quality after mark 1 and `qb` the quality after mark 2.
        const double qa = ctx.quality;
        PointF other2;
        if (other_position(1, ref2, other2)) {
            pair.ref2 = ref2;
            pair.other2 = other2;
            pair.count = 2;
            const double qb = ctx.quality;
            // Two rectangle measurements both below 90 are blended, the weaker one counting more:
            // qa 20 and qb 50 give (10 + 20) / 1.2 = 25.
            if (rect2 && qa < 90 && qb < 90)
                ctx.quality = (std::max(qa, qb) / 5 + std::min(qa, qb)) / 1.2;
        }
    }
    return pair;
}

// Maps reference coordinates to the other image as (c·x - sn·y + ox, sn·x + c·y + oy). Count 0
// gives an untouched transform flagged integral, count 1 a translation, count 2 a rotation with
// scale. Example: ref marks (0,0) and (10,0) with other marks (5,5) and (5,25) give s = 2 and θ =
// 90°, so c = 0, sn = 2, ox = 5, oy = 5.
AlignmentTransform transform_from_pair(const MarkPair& pair, ShiftContext& ctx) {
    AlignmentTransform t;
    t.count = pair.count;
    if (pair.count == 0) {
        t.integral = true;
        return t;
    }
    const double rdx = double(pair.ref2.x) - pair.ref1.x, rdy = double(pair.ref2.y) - pair.ref1.y;
    const double ref_distance = std::hypot(rdx, rdy);
    if (pair.count == 1 || ref_distance == 0) {
        // Two reference marks on one spot give no scale or angle: a translation from
        // mark 1, flagged as a failed measurement.
        if (pair.count == 2) ctx.lower_quality(0);
        t.count = 1;
        t.dx = double(pair.other1.x) - pair.ref1.x;
        t.dy = double(pair.other1.y) - pair.ref1.y;
        t.ox = t.dx;
        t.oy = t.dy;
        // A translation is integral only when both shifts are whole pixels.
        t.integral = t.dx == std::floor(t.dx) && t.dy == std::floor(t.dy);
        return t;
    }
    const double odx = double(pair.other2.x) - pair.other1.x,
                 ody = double(pair.other2.y) - pair.other1.y;
    const double s = std::hypot(odx, ody) / ref_distance;
    const double theta = std::atan2(ody, odx) - std::atan2(rdy, rdx);
    t.c = s * std::cos(theta);
    t.sn = s * std::sin(theta);
    t.ox = pair.other1.x - t.c * pair.ref1.x + t.sn * pair.ref1.y;
    t.oy = pair.other1.y - t.c * pair.ref1.y - t.sn * pair.ref1.x;
    return t;
}

// Both lists are measured, each reference point is paired with the nearest other point under the
// previous frame's rotation and scale, and the pairs are measured again. A weighted mean angle and
// scale about the centroids follow. The result is stored in ctx as the next frame's starting
// guess, and the rectangles are moved onto their stars.
AlignmentTransform multipoint_align(const Image& reference, std::vector<MultipointEntry>& ref_list,
                                    const Image& other, std::vector<MultipointEntry>& other_list,
                                    bool bayer, ShiftContext& ctx, int* matched) {
    AlignmentTransform t;
    t.count = 2;
    t.c = ctx.previous_c;
    t.sn = ctx.previous_sn;
    if (matched) *matched = 0;
    const bool cc = ctx.method == ShiftMethod::cross_correlation;
    const bool same = &reference == &other;
    if (ref_list.empty() || other_list.empty()) {
        ctx.lower_quality(0);
        return t;
    }
    // Only entries not yet measured are read, each from a clamped copy of its rectangle, and the
    // quality is restored afterwards. Entries moved by an earlier call keep their centres.
    auto measure_list = [&](const Image& im, std::vector<MultipointEntry>& list) {
        const double saved = ctx.quality;
        const double noise = estimate_noise(im, measuring_plane(im), 1) + 0.001;
        for (MultipointEntry& e : list) {
            if (e.measured) continue;
            PixelRect r = e.rect;
            clamp_to_image(im, r);
            if (cc) {
                e.centre = centre_of(r);
            } else {
                const MeasureResult m =
                    measure_rectangle(im, r, e.peak_radius, {}, bayer, false, noise, ctx);
                e.centre = m.position;
                e.peak_radius = m.peak_radius;
            }
            e.measured = true;
        }
        ctx.quality = saved;
    };
    measure_list(reference, ref_list);
    if (same)
        other_list = ref_list;
    else
        measure_list(other, other_list);

    auto centroid = [](const std::vector<PointF>& pts) {
        double x = 0, y = 0;
        for (const PointF& p : pts) {
            x += p.x;
            y += p.y;
        }
        return std::pair{x / double(pts.size()), y / double(pts.size())};
    };
    std::vector<PointF> ref_pts, other_pts;
    for (const auto& e : ref_list) ref_pts.push_back(e.centre);
    for (const auto& e : other_list) other_pts.push_back(e.centre);
    auto [crx, cry] = centroid(ref_pts);
    auto [cox, coy] = centroid(other_pts);

    // Partners under the previous frame's similarity about the centroids.
    std::vector<size_t> partner(ref_pts.size());
    // Counts how often each other point was chosen as a partner.
    std::vector<int> chosen(other_pts.size(), 0);
    for (size_t i = 0; i < ref_pts.size(); ++i) {
        const double dx = ref_pts[i].x - crx, dy = ref_pts[i].y - cry;
        const double mx = cox + t.c * dx - t.sn * dy, my = coy + t.sn * dx + t.c * dy;
        double best = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < other_pts.size(); ++j) {
            const double d = (other_pts[j].x - mx) * (other_pts[j].x - mx) +
                             (other_pts[j].y - my) * (other_pts[j].y - my);
            if (d < best) {
                best = d;
                partner[i] = j;
            }
        }
        ++chosen[partner[i]];
    }
    // An other point taken twice, or never, means the pairing was not one-to-one, and the quality
    // drops to 0.
    if (std::any_of(chosen.begin(), chosen.end(), [](int n) { return n != 1; }))
        ctx.lower_quality(0);

    std::vector<PointF> found(ref_pts.size());
    for (size_t i = 0; i < ref_pts.size(); ++i) found[i] = other_pts[partner[i]];
    if (cc || !same) {
        const double noise = estimate_noise(other, measuring_plane(other), 1) + 0.001;
        for (size_t i = 0; i < ref_pts.size(); ++i) {
            MultipointEntry& p = other_list[partner[i]];
            if (cc) {
                found[i] = search_template(reference, measuring_plane(reference), other,
                                           measuring_plane(other), ref_list[i].rect, p.rect, 100,
                                           bayer, ctx);
            } else {
                const MeasureResult m = measure_rectangle(other, p.rect, p.peak_radius,
                                                          ref_pts[i], bayer, true, noise, ctx,
                                                          &reference);
                found[i] = m.position;
                p.peak_radius = m.peak_radius;
            }
        }
        // The centroid is recomputed over the partnered positions only.
        std::tie(cox, coy) = centroid(found);
    }

    // Rotation and scale, each pair weighted by its squared distance from the centroid.
    double sum_k = 0, sum_angle = 0, sum_scale = 0;
    int used = 0;
    for (size_t i = 0; i < ref_pts.size(); ++i) {
        const double rx = ref_pts[i].x - crx, ry = ref_pts[i].y - cry;
        // Points within √8 ≈ 2.8 pixels of the centroid give no usable angle and are skipped. The
        // others weigh by squared distance, and their scale term k·|q|/√k is k times the distance
        // ratio.
        const double k = rx * rx + ry * ry;
        if (k < 8) continue;
        const double qx = found[i].x - cox, qy = found[i].y - coy;
        // Example: a reference angle of 179° and a found angle of -179° differ by -358°, which
        // folds to 2°.
        double d = std::atan2(qy, qx) - std::atan2(ry, rx);
        // A star near +180 degrees that moved past -180 turned by a little, not a turn.
        d = std::remainder(d, 2 * M_PI);
        // `remainder` yields [-π, π]; moving -π to +π makes the range (-π, π].
        if (d <= -M_PI) d += 2 * M_PI;
        sum_k += k;
        sum_angle += k * d;
        sum_scale += k * (std::hypot(qx, qy) / std::sqrt(k));
        ++used;
    }
    if (sum_k > 0) {
        const double theta = sum_angle / sum_k, s = sum_scale / sum_k;
        t.c = s * std::cos(theta);
        t.sn = s * std::sin(theta);
    } else {
        // Every star at the centroid: no angle or scale to learn; keep the last ones.
        ctx.lower_quality(0);
    }
    // The offsets satisfy the same mapping as transform_from_pair, taken at the centroids.
    t.ox = cox - t.c * crx + t.sn * cry;
    t.oy = coy - t.c * cry - t.sn * crx;
    ctx.previous_c = t.c;
    ctx.previous_sn = t.sn;
    // Reports the pairs that entered the angle and scale, not the points at the centroid.
    if (matched) *matched = used;

    // Rectangles follow their stars, so the next frame is searched where they were.
    auto follow = [](MultipointEntry& e, PointF at) {
        const int mx = int(std::lround(at.x - (e.rect.x1 + e.rect.x2) / 2.0));
        const int my = int(std::lround(at.y - (e.rect.y1 + e.rect.y2) / 2.0));
        e.rect = {e.rect.x1 + mx, e.rect.y1 + my, e.rect.x2 + mx, e.rect.y2 + my};
    };
    // Reference rectangles recentre on their measured stars. Partnered other rectangles move to
    // the found positions and store them as centres, so the next call reuses them without
    // measuring again.
    for (size_t i = 0; i < ref_list.size(); ++i) follow(ref_list[i], ref_pts[i]);
    if (!same)
        for (size_t i = 0; i < ref_pts.size(); ++i) {
            follow(other_list[partner[i]], found[i]);
            other_list[partner[i]].centre = found[i];
        }
    return t;
}

}  // namespace kv
