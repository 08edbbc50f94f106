#pragma once
// Deterministic parallel loops. The range [0, n) is cut into blocks of `grain`
// indices (the last one shorter); block bounds depend only on n and grain, never on
// the thread count, so a kernel that writes per block, or reduces one partial per
// block and combines them in block order, gives identical bytes for any thread count.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/run.h"
#include "core/status.h"

namespace kv {

/// Calls body(begin, end) for every block of [0, n). Blocks run on up to run.threads
/// threads (the caller's among them). Returns Error::cancelled when run.cancel was set
/// before all blocks ran; blocks already started finish.
Status parallel_for(const Run& run, int64_t n, int64_t grain,
                    const std::function<void(int64_t begin, int64_t end)>& body);

/// Number of blocks parallel_for makes of [0, n) with this grain.
inline int64_t block_count(int64_t n, int64_t grain) {
    return n <= 0 ? 0 : (n + grain - 1) / grain;
}

/// Like parallel_for, with one partial result per block, combined in block order.
template <class T, class Body, class Combine>
Result<T> parallel_reduce(const Run& run, int64_t n, int64_t grain, T init, Body body,
                          Combine combine) {
    std::vector<T> partial(static_cast<size_t>(block_count(n, grain)), init);
    Status s = parallel_for(run, n, grain, [&](int64_t b, int64_t e) {
        partial[static_cast<size_t>(b / grain)] = body(b, e);
    });
    if (!s.ok()) return s;
    T total = init;
    for (const T& p : partial) total = combine(total, p);
    return total;
}

}  // namespace kv
