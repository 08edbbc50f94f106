/*
 * Builds Batcher's merge network as compare-exchange pairs and keeps the 32- and 64-value networks
 * for reuse.
 */
#include "core/sorting_network.h"

#include <algorithm>

namespace kv {

std::vector<std::pair<int, int>> sorting_network(int n) {
    std::vector<std::pair<int, int>> cmp;
    // For n = 2 the loops give one pair: p = k = 1, j = 0, i = 0, and 0 / 2 == 1 / 2, so the pair
    // is (0, 1).
    for (int p = 1; p < n; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        cmp.emplace_back(i + j, i + j + k);
    return cmp;
}

const std::vector<std::pair<int, int>>& sorting_network_for(int count) {
    // Both networks are built on the first call, and C++ makes that static initialisation
    // thread-safe.
    static const std::vector<std::pair<int, int>> n32 = sorting_network(32),
                                                  n64 = sorting_network(64);
    return count <= 32 ? n32 : n64;
}

}  // namespace kv
