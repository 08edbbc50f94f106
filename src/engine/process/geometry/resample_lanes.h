#pragma once
// The vector paths of the resamplers, built once per processor family: a line
// resampler's outputs a block at a time with gathered taps, and a rotation's pixels a
// block of a destination row at a time. Every lane does the scalar path's operations in
// its order, so a pixel has the same bits whichever path computed it.

#include <cstddef>
#include <cstdint>

namespace kv::detail {

/// Outputs per block of a line resampler's lane table (a multiple of every family's
/// vector width).
constexpr int kResampleBlock = 16;

/// Tap counts the vector path of a line resampler takes.
constexpr bool lane_tap_count(int count) {
    return count == 4 || count == 6 || count == 8 || count == 12 || count == 16;
}

/// One block of kResampleBlock outputs that all take `count` taps (a lane_tap_count);
/// count 0 leaves the block to the scalar path.
struct LaneBlock {
    int32_t count = 0;
    int32_t weight_offset = 0;  ///< weight k of lane l at weight_offset + k * block + l
    /// Source values from the first lane's first tap to past the last tap of any lane, or
    /// 0 when a lane's taps start before the first lane's.
    int32_t span = 0;
    /// 1 when the taps of lane l start 2 l after the first lane's (a reduction to a half).
    int32_t two_apart = 0;
};

/// The source and destination of a block of rotated (or otherwise mapped) pixels.
struct MappedSource {
    const float* const* planes;  ///< source planes
    float* const* out;           ///< destination planes
    int plane_count;
    int width, height;
    /// The method's table in rows of taps: row q holds entries q, q + 100, q + 200, ...
    /// (kTapRowLength values, 0 past the table), so that the weights of one sample are
    /// one row.
    const float* tap_rows;
    int first_tap;
    int taps;  ///< 4 or 6 per axis (other counts are left to the scalar path)
};

/// Values per row of MappedSource::tap_rows and the entry at distance 0.
constexpr int kTapRowLength = 8;
constexpr int kTableCentre = 800;

struct ResampleLanes {
    int lanes = 0;  ///< pixels per vector; 0 when this processor has no vector path
    /// Outputs of every block with a count in `blocks`, from a line with stride 1 whose
    /// values in[0 .. line_end - 1] may be read (line_end: past the furthest tap).
    void (*line_blocks)(const float* in, const LaneBlock* blocks, size_t block_count,
                        const int32_t* first, const float* weights, float threshold,
                        int32_t line_end, float* out) = nullptr;
    /// Pixels at..at + lanes - 1 of every destination plane from positions xs, ys; false
    /// (nothing written) unless every tap of every lane lies inside the source.
    bool (*mapped_block)(const MappedSource& s, const double* xs, const double* ys,
                         size_t at) = nullptr;
};

/// The paths this processor runs.
const ResampleLanes& resample_lanes();

}  // namespace kv::detail
