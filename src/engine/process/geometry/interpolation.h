#pragma once
// Sub-pixel interpolation: the five kernels, their tables and the samplers that every
// command moving pixels uses (rotation, shift, resize, and later combining, batch and
// background search).
//
// Shared rules of the samplers:
// - the weight of a tap at signed distance t is the table entry round(t * 100) from the
//   centre (ties to even); tables are built once, on first use, and never change;
// - the linear method uses its exact weights 1 - d, which the table holds for every
//   multiple of 0.01 anyway;
// - taps outside the plane and transparent taps are left out; the result is the
//   weighted sum divided by the weight sum of the taps used, transparent when that sum
//   is 0.3 or less (the threshold is a parameter of the line resampler);
// - positions below 0 count as 0 (except in sample_2d_weighted, where they give no data).
// Method 1 is meant to be the interpolation network; until the network core exists it
// samples with the cubic kernel a = -0.375 everywhere, in one and two dimensions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/run.h"
#include "core/status.h"
#include "image/plane.h"
#include "process/geometry/resample_lanes.h"

namespace kv {

/// The interpolation methods, numbered as in the settings and the resize dialog.
enum class Interpolation { linear = 0, neural = 1, bicubic = 2, dsinc = 3, lanczos3 = 4 };
constexpr int kInterpolationCount = 5;

/// A method number from the settings or a preset; anything outside 0..4 gives bicubic.
Interpolation interpolation_from_index(int index);

/// One kernel tabulated at distances -8.00 .. +8.01 in steps of 0.01 (entry 800 is 0).
struct KernelTable {
    static constexpr int kEntries = 1602;
    static constexpr int kCentre = 800;
    int first_tap = 0;  ///< tap range around the sample position: first_tap..last_tap
    int last_tap = 1;
    std::array<float, kEntries> entry{};

    /// K(t) from the table; 0 beyond the table (every kernel is 0 there).
    float at(double t) const {
        // round(t * 100) with ties to even: adding and removing 1.5 * 2^52 leaves the
        // integer the FPU rounds to (as std::nearbyint, without a library call; the
        // compiler may not fold the pair without -ffast-math).
        constexpr double kShift = 6755399441055744.0;
        const double i = ((t * 100 + kShift) - kShift) + kCentre;
        if (!(i >= 0 && i < kEntries)) return 0;
        return entry[size_t(i)];
    }
};

/// The table of a method, built once.
const KernelTable& kernel_table(Interpolation method);

/// The same table in rows of taps (detail::MappedSource::tap_rows), built once.
const float* kernel_tap_rows(Interpolation method);

/// The cubic kernel (a + 2)d^3 - (a + 3)d^2 + 1 for d <= 1, a d^3 - 5a d^2 + 8a d - 4a
/// for 1 < d < 2, else 0 (a = -0.8 for bicubic, -0.375 for method 1).
double cubic_kernel(double d, double a);

/// The exact kernel K(d) of a method (what its table holds); for tests and table building.
double kernel_value(Interpolation method, double d);

/// Taps per axis at most (dSinc: -7..8; the widened anti-moire kernels are built apart).
constexpr int kMaxTapsPerAxis = 16;

/// Read access to one plane of an image.
struct PlaneRef {
    const float* data = nullptr;
    int width = 0;
    int height = 0;
    float at(int x, int y) const { return data[size_t(y) * size_t(width) + size_t(x)]; }
};

/// A value and the weight sum of the taps that made it.
struct WeightedSample {
    float value = kTransparent;
    float weight = 0;
};

/// The value at sub-pixel (x, y); transparent when the defined taps weigh 0.3 or less.
float sample_2d(const PlaneRef& plane, Interpolation method, double x, double y);

/// As sample_2d with the weight sum; negative x or y give no data (weight 0).
WeightedSample sample_2d_weighted(const PlaneRef& plane, Interpolation method, double x, double y);

/// One-dimensional sampling along a line of `length` values `stride` apart (a row:
/// stride 1; a column: stride = width).
float sample_line(const float* line, int length, ptrdiff_t stride, Interpolation method, double x);

/// sample_line along row `row` of the plane.
inline float sample_row(const PlaneRef& p, int row, Interpolation method, double x) {
    return sample_line(p.data + size_t(row) * size_t(p.width), p.width, 1, method, x);
}
/// sample_line along column `column` of the plane.
inline float sample_column(const PlaneRef& p, int column, Interpolation method, double y) {
    return sample_line(p.data + column, p.height, p.width, method, y);
}

/// The taps of one two-dimensional sample, computed once and applied to every plane.
struct Taps2D {
    int x0 = 0, nx = 0;  ///< first column and column count (clipped to the plane)
    int y0 = 0, ny = 0;  ///< first row and row count
    float wx[kMaxTapsPerAxis]{};
    float wy[kMaxTapsPerAxis]{};
};

/// The taps sample_2d uses at (x, y); x and y below 0 count as 0.
void taps_2d(int width, int height, Interpolation method, double x, double y, Taps2D& taps);

/// The weighted sample of one plane with taps from taps_2d.
WeightedSample apply_taps_2d(const PlaneRef& plane, const Taps2D& taps);

/// Two-tap linear interpolation in a row: taps floor(x) and floor(x) + 1 with weights
/// 1 - f and f, each used only inside the row and when defined; transparent when none is.
float linear_in_row(const float* row, int width, double x);

/// A precomputed set of taps for every output position of a line: the weights of one
/// pass of a separable operation (shift, resize) are the same for every row or column,
/// so they are built once and applied to all lines.
class LineResampler {
public:
    /// Output position n takes taps first[n] .. first[n] + count[n] - 1 with the weights
    /// at weight_offset[n]; count 0 makes it transparent.
    struct Taps {
        int32_t first = 0;
        int32_t count = 0;
        int32_t weight_offset = 0;
    };

    /// Sampling the source line at position(n) with the method's kernel, as sample_line
    /// does (position < 0 counts as 0), for n = 0 .. output_length - 1; positions where
    /// `inside(n)` is false become transparent.
    template <class Position, class Inside>
    static LineResampler sampling(int source_length, int output_length, Interpolation method,
                                  Position position, Inside inside);

    /// Adds the taps of output n: source positions first.. with the given weights.
    void add(int32_t first, const float* weights, int32_t count);
    /// Marks output n as transparent.
    void add_empty() {
        m_taps.push_back({0, 0, 0});
        if (m_taps.size() % detail::kResampleBlock == 0) close_block();
    }

    /// Resamples one line (stride apart) into `out` (contiguous, output_length values).
    void apply_line(const float* in, ptrdiff_t stride, float* out) const;
    /// Resamples many lines at once: out_row[x] for x in [x_begin, x_end) from the rows of
    /// `in` (row length `in_pitch`, first row = input row `first_row`), output row n =
    /// taps over input rows. This is the column pass done row by row, which keeps memory
    /// access sequential. `weight_buffer` holds x_end floats.
    void apply_rows(const float* in, size_t in_pitch, int n, int x_begin, int x_end, float* out,
                    float* weight_buffer, int first_row = 0) const;

    /// Output n alone, from a line whose values are `stride` apart.
    float apply_at(const float* in, ptrdiff_t stride, int n) const;

    int output_length() const { return int(m_taps.size()); }
    const Taps& taps(int n) const { return m_taps[size_t(n)]; }
    const float* weights(const Taps& t) const { return m_weights.data() + t.weight_offset; }
    /// Weight sums at or below this give a transparent output.
    float threshold = 0.3f;

private:
    // Each full block of detail::kResampleBlock outputs whose outputs all take the same
    // number of taps keeps its first taps and weights lane by lane as well, for the
    // vector path of apply_line; the others (ends of the line) stay scalar.
    void close_block();

    std::vector<Taps> m_taps;
    std::vector<float> m_weights;
    std::vector<detail::LaneBlock> m_blocks;
    std::vector<int32_t> m_lane_first;
    std::vector<float> m_lane_weights;
    int32_t m_tap_end = 0;  // past the furthest tap: the line is at least this long
};

/// A separable resampling of one plane, streamed: for each block of output rows the
/// rows of the source it needs go through `row_pass` into a small buffer, then
/// `columns` combines them; no intermediate image exists. Output rows
/// [y_begin, y_end), columns [x_begin, x_end) of a `mid_width` wide result.
struct SeparablePass {
    int source_height = 0;
    int mid_width = 0;  ///< width after the row pass (= result width)
    /// Writes the row pass of source row y (mid_width values).
    std::function<void(int y, float* mid_row)> row_pass;
    const LineResampler* columns = nullptr;
    int y_begin = 0, y_end = 0, x_begin = 0, x_end = 0;
    /// Where output row y goes (mid_width values, only [x_begin, x_end) written).
    std::function<float*(int y)> output_row;
};

/// Runs a SeparablePass over run.threads; Error::cancelled when stopped.
Status run_separable(const SeparablePass& pass, const Run& run);

/// The taps and weights sample_line uses at position x (x < 0 counts as 0), clipped to
/// the line. Returns the tap count; `first` receives the first source index.
int line_taps(int length, Interpolation method, double x, int32_t& first, float* weights);

template <class Position, class Inside>
LineResampler LineResampler::sampling(int source_length, int output_length, Interpolation method,
                                      Position position, Inside inside) {
    LineResampler r;
    r.m_taps.reserve(size_t(output_length));
    float w[kMaxTapsPerAxis];
    for (int n = 0; n < output_length; ++n) {
        if (!inside(n)) {
            r.add_empty();
            continue;
        }
        int32_t first = 0;
        int count = line_taps(source_length, method, position(n), first, w);
        r.add(first, w, count);
    }
    return r;
}

}  // namespace kv
