#pragma once
// Batcher's odd-even merge sort as a list of compare-exchange pairs. Applied to many
// pixels side by side (one row of values per input position) it sorts them all at once,
// branch-free, in vector code: the median filter and the stacking of many frames use it.

#include <utility>
#include <vector>

namespace kv {

/// The compare-exchange pairs (i < j: afterwards value i <= value j) that sort `n` values,
/// n a power of two.
std::vector<std::pair<int, int>> sorting_network(int n);

/// The network for 32 or 64 values (the smallest that holds `count`, at most 64), made
/// once.
const std::vector<std::pair<int, int>>& sorting_network_for(int count);

}  // namespace kv
