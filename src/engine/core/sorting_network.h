#pragma once
// Batcher's odd-even merge sort as a list of compare-exchange pairs. Applied to many
// pixels side by side (one row of values per input position) it sorts them all at once,
// branch-free, in vector code: the median filter and the stacking of many frames use it.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kv {

/// The compare-exchange pairs (i < j: afterwards value i <= value j) that sort `n` values,
/// n a power of two.
std::vector<std::pair<int, int>> sorting_network(int n);

/// The network for 32 or 64 values (the smallest that holds `count`, at most 64), made
/// once.
const std::vector<std::pair<int, int>>& sorting_network_for(int count);

/// Applies `net` to `Width` columns at once: `rows` holds one row of Width values per
/// input position, and afterwards every column is sorted from row 0 up. The width is a
/// compile-time constant so that each compare-exchange is a pair of vector min/max.
template <size_t Width>
inline void sort_columns(const std::vector<std::pair<int, int>>& net, float* rows) {
    for (const auto& [i, j] : net) {
        float* ri = rows + size_t(i) * Width;
        float* rj = rows + size_t(j) * Width;
        for (size_t x = 0; x < Width; ++x) {
            const float lo = std::min(ri[x], rj[x]), hi = std::max(ri[x], rj[x]);
            ri[x] = lo;
            rj[x] = hi;
        }
    }
}

}  // namespace kv
