/*
 * Builds the five kernels, tabulates each once at steps of 0.01, and samples planes with them in
 * one or two dimensions. Every sampler follows the same path: line_taps or taps_2d turns a
 * position into a clipped run of taps with table weights, then the defined taps are summed and
 * combine divides by their weight sum. LineResampler stores those taps for every output of a line
 * once, so a whole pass of a shift or resize reuses them. It also regroups full blocks lane by
 * lane for the vector path in apply_line. run_separable streams a plane through a row pass into a
 * per-thread buffer and then through the column taps via apply_rows.
 */
#include "process/geometry/interpolation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/parallel.h"
#include "core/simd.h"

namespace kv {
namespace {

// Weight sums at or below this make a sample transparent. For example, if only one bicubic tap of
// weight 0.25 is defined, the result is transparent rather than that tap scaled up four times.
constexpr float kSampleThreshold = 0.3f;

// Normalised sinc, with zeros at every nonzero integer. The x == 0 case avoids 0/0 at the centre.
double sinc(double x) {
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Entry i holds K((i - 800) / 100), so entry 850 is K(0.5), which is 0.5 for linear.
// first_tap..last_tap are the whole-pixel offsets from floor(x) that can carry weight for the
// method.
KernelTable build_table(Interpolation method) {
    KernelTable t;
    switch (method) {
        case Interpolation::linear:
            t.first_tap = 0, t.last_tap = 1;
            break;
        case Interpolation::neural:
        case Interpolation::bicubic:
            t.first_tap = -1, t.last_tap = 2;
            break;
        case Interpolation::dsinc:
            t.first_tap = -7, t.last_tap = 8;
            break;
        case Interpolation::lanczos3:
            t.first_tap = -2, t.last_tap = 3;
            break;
    }
    for (int i = 0; i < KernelTable::kEntries; ++i) {
        const int steps = i - KernelTable::kCentre;
        // At whole distances every kernel is exactly 1 (centre) or 0, so sampling at a
        // pixel position returns the pixel itself, bit for bit.
        if (steps % 100 == 0)
            t.entry[size_t(i)] = steps == 0 ? 1.0f : 0.0f;
        else
            t.entry[size_t(i)] = float(kernel_value(method, std::fabs(steps / 100.0)));
    }
    return t;
}

// Normalises by the weights actually used, so transparent taps leave the others' proportions
// intact. For example, sum 1.2 and weight 0.6 give 2.0, while weight 0.3 gives transparent,
// because the comparison is strict.
inline float combine(float sum, float weight, float threshold) {
    return weight > threshold ? sum / weight : kTransparent;
}

}  // namespace

// Maps settings numbers to methods. For example, 5 or -1 give bicubic.
Interpolation interpolation_from_index(int index) {
    return index >= 0 && index < kInterpolationCount ? static_cast<Interpolation>(index)
                                                     : Interpolation::bicubic;
}

// Both branches meet at d = 1 with value 0, and the kernel is 1 at d = 0. For example, with a =
// -0.8 and d = 0.5: 1.2·0.125 − 2.2·0.25 + 1 = 0.6.
double cubic_kernel(double d, double a) {
    d = std::fabs(d);
    if (d <= 1) return (a + 2) * d * d * d - (a + 3) * d * d + 1;
    if (d < 2) return a * d * d * d - 5 * a * d * d + 8 * a * d - 4 * a;
    return 0;
}

// dsinc is sinc windowed by a sinc eight times wider, with support below 8. lanczos3 does the same
// with 3. The trailing return 0 covers values outside the enum.
double kernel_value(Interpolation method, double d) {
    d = std::fabs(d);
    switch (method) {
        case Interpolation::linear:
            return d < 1 ? 1 - d : 0;
        case Interpolation::neural:
            return cubic_kernel(d, -0.375);
        case Interpolation::bicubic:
            return cubic_kernel(d, -0.8);
        case Interpolation::dsinc:
            return d < 8 ? sinc(d) * sinc(d / 8) : 0;
        case Interpolation::lanczos3:
            return d < 3 ? sinc(d) * sinc(d / 3) : 0;
    }
    return 0;
}

// All five tables are built together on the first call for any method. A function-local static is
// initialised once, even under concurrent first calls.
const KernelTable& kernel_table(Interpolation method) {
    static const std::array<KernelTable, kInterpolationCount> tables = [] {
        std::array<KernelTable, kInterpolationCount> all;
        for (int m = 0; m < kInterpolationCount; ++m)
            all[size_t(m)] = build_table(static_cast<Interpolation>(m));
        return all;
    }();
    return tables[size_t(method)];
}

// Row q collects entries q, q+100, q+200, …, the weights of taps one pixel apart for one
// fractional offset. For example, row 750 starts with K(-0.50), then K(0.50). Slots that would run
// past the table stay 0.
const float* kernel_tap_rows(Interpolation method) {
    static_assert(KernelTable::kCentre == detail::kTableCentre);
    constexpr int kRow = detail::kTapRowLength;
    static const std::array<std::vector<float>, kInterpolationCount> rows = [] {
        std::array<std::vector<float>, kInterpolationCount> all;
        for (int m = 0; m < kInterpolationCount; ++m) {
            const KernelTable& t = kernel_table(static_cast<Interpolation>(m));
            std::vector<float>& r = all[size_t(m)];
            r.assign(size_t(KernelTable::kEntries) * kRow, 0.0f);
            for (int q = 0; q < KernelTable::kEntries; ++q)
                for (int k = 0; k < kRow && q + 100 * k < KernelTable::kEntries; ++k)
                    r[size_t(q * kRow + k)] = t.entry[size_t(q + 100 * k)];
        }
        return all;
    }();
    return rows[size_t(method)].data();
}

// The upper clamp keeps int(x) in range while still placing every tap outside the line, which
// yields count 0. Bicubic at x = 2.3 with length 10 gives lo = 1 and hi = 4, with weights at
// distances -1.3, -0.3, 0.7 and 1.7. Linear at x = 2.3 gives first 2 and weights 0.7 and 0.3. At x
// = length - 1 it gives only one tap.
int line_taps(int length, Interpolation method, double x, int32_t& first, float* weights) {
    if (!(x > 0)) x = 0;  // below 0 (and NaN) counts as 0
    if (x > length + kMaxTapsPerAxis) x = length + kMaxTapsPerAxis;  // every tap outside
    const int ix = int(x);
    const double fx = x - ix;
    if (method == Interpolation::linear) {
        first = ix;
        int count = 0;
        if (ix < length) weights[count++] = float(1 - fx);
        if (ix + 1 < length) weights[count++] = float(fx);
        return count;
    }
    const KernelTable& table = kernel_table(method);
    const int lo = std::max(ix + table.first_tap, 0);
    const int hi = std::min(ix + table.last_tap, length - 1);
    first = lo;
    int count = 0;
    for (int c = lo; c <= hi; ++c) weights[count++] = table.at(c - ix - fx);
    return count;
}

// Taps are read stride apart from first. Undefined ones add neither value nor weight, so their
// weight is lost instead of being shared out.
float sample_line(const float* line, int length, ptrdiff_t stride, Interpolation method, double x) {
    float w[kMaxTapsPerAxis];
    int32_t first = 0;
    const int count = line_taps(length, method, x, first, w);
    float sum = 0, weight = 0;
    const float* p = line + first * stride;
    for (int k = 0; k < count; ++k, p += stride)
        if (is_defined(*p)) {
            sum += w[k] * *p;
            weight += w[k];
        }
    return combine(sum, weight, kSampleThreshold);
}

// Both axes use the line rule independently, so the 2-D weight of tap (c, r) is wx[c] · wy[r].
void taps_2d(int width, int height, Interpolation method, double x, double y, Taps2D& t) {
    int32_t first = 0;
    t.nx = line_taps(width, method, x, first, t.wx);
    t.x0 = first;
    t.ny = line_taps(height, method, y, first, t.wy);
    t.y0 = first;
}

// The transparency test is a select rather than a branch, with the same bits as the line samplers.
// The raw weight sum is returned, so callers can see how much defined data the value rests on.
WeightedSample apply_taps_2d(const PlaneRef& plane, const Taps2D& t) {
    float sum = 0, weight = 0;
    for (int r = 0; r < t.ny; ++r) {
        const float* row = plane.data + size_t(t.y0 + r) * size_t(plane.width) + t.x0;
        const float wy = t.wy[r];
        for (int c = 0; c < t.nx; ++c) {
            const float v = row[c];
            const bool d = v > kTransparentLimit;
            const float w = wy * t.wx[c];
            sum += d ? w * v : 0.0f;
            weight += d ? w : 0.0f;
        }
    }
    return {combine(sum, weight, kSampleThreshold), weight};
}

float sample_2d(const PlaneRef& plane, Interpolation method, double x, double y) {
    Taps2D t;
    taps_2d(plane.width, plane.height, method, x, y, t);
    return apply_taps_2d(plane, t).value;
}

// Unlike sample_2d, negative or NaN positions give no data with weight 0 instead of being clamped
// to the edge.
WeightedSample sample_2d_weighted(const PlaneRef& plane, Interpolation method, double x, double y) {
    if (!(x >= 0 && y >= 0)) return {kTransparent, 0};
    Taps2D t;
    taps_2d(plane.width, plane.height, method, x, y, t);
    return apply_taps_2d(plane, t);
}

float linear_in_row(const float* row, int width, double x) {
    if (!std::isfinite(x)) return kTransparent;
    const double fl = std::floor(x);
    if (fl < -1 || fl >= width) return kTransparent;
    const int ix = int(fl);
    const double f = x - fl;
    double sum = 0, weight = 0;
    if (ix >= 0 && is_defined(row[ix])) {
        sum += (1 - f) * row[ix];
        weight += 1 - f;
    }
    // f > 0 keeps a zero-weight neighbour out of the sum entirely, so a NaN there cannot spoil a
    // sample that lands exactly on a pixel.
    if (ix + 1 < width && f > 0 && is_defined(row[ix + 1])) {
        sum += f * row[ix + 1];
        weight += f;
    }
    return weight > 0 ? float(sum / weight) : kTransparent;
}

// Outputs must be added in order: the index of an entry in m_taps is its output position. The
// weight offset is taken before the insert. Every kResampleBlock-th output closes the block that
// ends with it.
void LineResampler::add(int32_t first, const float* weights, int32_t count) {
    m_taps.push_back({first, count, int32_t(m_weights.size())});
    m_weights.insert(m_weights.end(), weights, weights + count);
    if (count > 0) m_tap_end = std::max(m_tap_end, first + count);
    if (m_taps.size() % detail::kResampleBlock == 0) close_block();
}

// Works on the last kResampleBlock outputs added. The block is vectorised only when lane_tap_count
// accepts the first lane's count and every lane shares it. Otherwise count stays 0 and apply_line
// computes those outputs one by one. span is nonzero only when no lane starts before lane 0.
// Weights are transposed to w[k·block + l], tap k of lane l.
void LineResampler::close_block() {
    constexpr int kBlock = detail::kResampleBlock;
    const Taps* t = m_taps.data() + m_taps.size() - kBlock;
    detail::LaneBlock block;
    block.count = detail::lane_tap_count(t[0].count) ? t[0].count : 0;
    for (int l = 1; l < kBlock; ++l)
        if (t[l].count != block.count) block.count = 0;
    // Firsts are pushed for scalar blocks too, so block b always finds its lanes at b ·
    // kResampleBlock.
    for (int l = 0; l < kBlock; ++l) m_lane_first.push_back(t[l].first);
    if (block.count > 0) {
        int32_t end = 0;
        bool after_first = true;
        for (int l = 0; l < kBlock; ++l) {
            end = std::max(end, t[l].first + t[l].count);
            after_first = after_first && t[l].first >= t[0].first;
        }
        block.span = after_first ? end - t[0].first : 0;
        block.two_apart = 1;
        for (int l = 0; l < kBlock; ++l)
            if (t[l].first != t[0].first + 2 * l) block.two_apart = 0;
        block.weight_offset = int32_t(m_lane_weights.size());
        m_lane_weights.resize(m_lane_weights.size() + size_t(block.count * kBlock));
        float* w = m_lane_weights.data() + block.weight_offset;
        for (int k = 0; k < block.count; ++k)
            for (int l = 0; l < kBlock; ++l)
                w[k * kBlock + l] = m_weights[size_t(t[l].weight_offset + k)];
    }
    m_blocks.push_back(block);
}

// N is a compile-time count, so the loop unrolls. It performs the same operations in the same
// order as the general loop, so results match it bit for bit.
template <int N>
inline float taps_fixed(const float* p, ptrdiff_t stride, const float* w, float thr) {
    float sum = 0, weight = 0;
    for (int k = 0; k < N; ++k) {
        const float v = p[k * stride];
        const bool d = v > kTransparentLimit;
        sum += d ? w[k] * v : 0.0f;
        weight += d ? w[k] : 0.0f;
    }
    return combine(sum, weight, thr);
}

// The vector path needs contiguous input, a lanes implementation and at least one full block. It
// does not write the outputs of scalar blocks (count 0), which are filled afterwards by apply_at.
// Outputs after the last full block go through the loop below.
KV_SIMD_CLONES void LineResampler::apply_line(const float* in, ptrdiff_t stride, float* out) const {
    const float thr = threshold;
    const detail::ResampleLanes& lanes = detail::resample_lanes();
    size_t n = 0;
    if (stride == 1 && lanes.line_blocks && !m_blocks.empty()) {
        // Whole blocks in vector code; the blocks it leaves come after, one output at a time.
        lanes.line_blocks(in, m_blocks.data(), m_blocks.size(), m_lane_first.data(),
                          m_lane_weights.data(), thr, m_tap_end, out);
        for (size_t b = 0; b < m_blocks.size(); ++b)
            if (m_blocks[b].count == 0)
                for (size_t i = b * detail::kResampleBlock; i < (b + 1) * detail::kResampleBlock;
                     ++i)
                    out[i] = apply_at(in, 1, int(i));
        n = m_blocks.size() * detail::kResampleBlock;
        out += n;
    }
    // Common tap counts take the unrolled paths; other counts take the general loop. Count 0
    // leaves weight 0, which gives transparent.
    for (; n < m_taps.size(); ++n) {
        const Taps& t = m_taps[n];
        const float* w = m_weights.data() + t.weight_offset;
        const float* p = in + t.first * stride;
        switch (t.count) {
            case 2:
                *out++ = taps_fixed<2>(p, stride, w, thr);
                continue;
            case 4:
                *out++ = taps_fixed<4>(p, stride, w, thr);
                continue;
            case 6:
                *out++ = taps_fixed<6>(p, stride, w, thr);
                continue;
            case 8:
                *out++ = taps_fixed<8>(p, stride, w, thr);
                continue;
            case 12:
                *out++ = taps_fixed<12>(p, stride, w, thr);
                continue;
            case 16:
                *out++ = taps_fixed<16>(p, stride, w, thr);
                continue;
            default:
                break;
        }
        float sum = 0, weight = 0;
        for (int k = 0; k < t.count; ++k, p += stride) {
            const float v = *p;
            const bool d = v > kTransparentLimit;
            sum += d ? w[k] * v : 0.0f;
            weight += d ? w[k] : 0.0f;
        }
        *out++ = combine(sum, weight, thr);
    }
}

// Same sums as apply_line for the single output n. apply_line uses it to fill the scalar blocks of
// its vector path.
float LineResampler::apply_at(const float* in, ptrdiff_t stride, int n) const {
    const Taps& t = m_taps[size_t(n)];
    const float* w = m_weights.data() + t.weight_offset;
    const float* p = in + t.first * stride;
    float sum = 0, weight = 0;
    for (int k = 0; k < t.count; ++k, p += stride) {
        const float v = *p;
        const bool d = v > kTransparentLimit;
        sum += d ? w[k] * v : 0.0f;
        weight += d ? w[k] : 0.0f;
    }
    return combine(sum, weight, threshold);
}

// The common tap counts (linear 2, cubic 4, Lanczos 6, and the widened kernels of a
// reduction to about a half: 8 and 12; dSinc 16) with the sums in registers; the
// same operations in the same order as the general loop.
template <int N>
inline void rows_fixed(const float* in, size_t pitch, int first, const float* w, int x_begin,
                       int count, float* out, float thr) {
    // Row pointers and weights are hoisted out of the column loop. out[i] corresponds to column
    // x_begin + i.
    const float* row[N];
    float wk[N];
    for (int k = 0; k < N; ++k) {
        row[k] = in + size_t(first + k) * pitch + x_begin;
        wk[k] = w[k];
    }
    for (int i = 0; i < count; ++i) {
        float sum = 0, weight = 0;
        for (int k = 0; k < N; ++k) {
            const float v = row[k][i];
            const bool d = v > kTransparentLimit;
            sum += d ? wk[k] * v : 0.0f;
            weight += d ? wk[k] : 0.0f;
        }
        out[i] = weight > thr ? sum / weight : kTransparent;
    }
}

// Hot loop of every column pass: built for each processor family, chosen at load time.
// No build fuses a multiply and an add, so all give the same bits as apply_line.
KV_SIMD_CLONES void LineResampler::apply_rows(const float* in, size_t in_pitch, int n, int x_begin,
                                              int x_end, float* out, float* weight_buffer,
                                              int first_row) const {
    // t.first - first_row turns a source row number into a row of the buffer. The result goes to
    // out + x_begin. weight_buffer is needed only by the general path.
    const Taps& t = m_taps[size_t(n)];
    const float* w = m_weights.data() + t.weight_offset;
    const float thr = threshold;
    float* sum = out + x_begin;
    float* weight = weight_buffer + x_begin;
    const int count = x_end - x_begin;
    switch (t.count) {
        case 2:
            rows_fixed<2>(in, in_pitch, t.first - first_row, w, x_begin, count, sum, thr);
            return;
        case 4:
            rows_fixed<4>(in, in_pitch, t.first - first_row, w, x_begin, count, sum, thr);
            return;
        case 6:
            rows_fixed<6>(in, in_pitch, t.first - first_row, w, x_begin, count, sum, thr);
            return;
        case 8:
            rows_fixed<8>(in, in_pitch, t.first - first_row, w, x_begin, count, sum, thr);
            return;
        case 12:
            rows_fixed<12>(in, in_pitch, t.first - first_row, w, x_begin, count, sum, thr);
            return;
        case 16:
            rows_fixed<16>(in, in_pitch, t.first - first_row, w, x_begin, count, sum, thr);
            return;
        default:
            break;
    }
    // Sums and weights accumulate across taps, so both start cleared. With count 0 they stay 0,
    // and every column becomes transparent.
    std::fill_n(sum, count, 0.0f);
    std::fill_n(weight, count, 0.0f);
    // Tap by tap over whole rows: the same sums, in the same order, as apply_line per
    // column, but every read is sequential and the inner loop vectorises.
    for (int k = 0; k < t.count; ++k) {
        const float* row = in + size_t(t.first - first_row + k) * in_pitch + x_begin;
        const float wk = w[k];
        for (int i = 0; i < count; ++i) {
            const float v = row[i];
            const bool d = v > kTransparentLimit;
            sum[i] += d ? wk * v : 0.0f;
            weight[i] += d ? wk : 0.0f;
        }
    }
    // Same strict comparison as combine.
    for (int i = 0; i < count; ++i) sum[i] = weight[i] > thr ? sum[i] / weight[i] : kTransparent;
}

// For each block of output rows, this finds the source rows [lo, hi) their column taps need. It
// runs row_pass once per source row into the buffer, then applies each output row's column taps.
// Neighbouring blocks recompute the source rows they share. For example, if 32 rows need taps
// 0..19, lo = 0 and hi = 20, so the buffer holds 20 rows of mid_width.
Status run_separable(const SeparablePass& pass, const Run& run) {
    const int rows = pass.y_end - pass.y_begin;
    const size_t mid = size_t(pass.mid_width);
    // 32 output rows per block: the halo of source rows read twice stays small.
    return parallel_for(run, rows, 32, [&](int64_t b, int64_t e) {
        const int y0 = pass.y_begin + int(b), y1 = pass.y_begin + int(e);
        int lo = INT32_MAX, hi = -1;
        for (int y = y0; y < y1; ++y) {
            const LineResampler::Taps& t = pass.columns->taps(y);
            // Transparent outputs need no source rows. If every output in the block is
            // transparent, hi stays below lo, no row pass runs, and first_row becomes 0.
            if (t.count == 0) continue;
            lo = std::min(lo, int(t.first));
            hi = std::max(hi, int(t.first + t.count));
        }
        // One buffer per worker, kept between blocks: fresh memory would be cleared by
        // the system on every block.
        thread_local std::vector<float> buffer, weight;
        // Buffers only grow, so a later, smaller block reuses the memory without reallocating.
        if (hi > lo && buffer.size() < size_t(hi - lo) * mid) buffer.resize(size_t(hi - lo) * mid);
        if (weight.size() < mid) weight.resize(mid);
        for (int y = lo; y < hi; ++y) pass.row_pass(y, buffer.data() + size_t(y - lo) * mid);
        for (int y = y0; y < y1; ++y)
            pass.columns->apply_rows(buffer.data(), mid, y, pass.x_begin, pass.x_end,
                                     pass.output_row(y), weight.data(), hi > lo ? lo : 0);
    });
}

}  // namespace kv
