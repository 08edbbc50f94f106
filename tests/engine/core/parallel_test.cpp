/*
 * Exercises parallel_for and parallel_reduce. Each splits [0, n) into chunks of the given grain
 * and passes every chunk to a callback as a half-open range, under a Run that holds a thread count
 * and an optional cancel flag. The tests cover exact coverage, bit-identical reductions for any
 * thread count, cancellation before and during a run, and nested calls sharing one Run.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace kv {
namespace {

TEST(ParallelFor, CoversEveryIndexOnceForAnyThreadCount) {
    for (int threads : {1, 2, 3, 8}) {
        for (int64_t n : {0, 1, 7, 1000, 100001}) {
            // Atomic counters let concurrent chunks count hits without a data race; n = 0 makes an
            // empty range.
            std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
            kv::Run run;
            run.threads = threads;
            ASSERT_TRUE(parallel_for(run, n, 97, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
            }).ok());
            for (auto& h : hits) ASSERT_EQ(h.load(), 1) << threads << " " << n;
        }
    }
}

TEST(ParallelFor, ReductionIsBitIdenticalAcrossThreadCounts) {
    std::vector<float> v(1 << 20);
    for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(float(i)) * 1e3f + 1e-3f * float(i);
    auto sum = [&](int threads) {
        kv::Run run;
        run.threads = threads;
        // Each chunk sums in float, so the result depends on where chunks begin and end. Equality
        // across thread counts therefore holds only if the boundaries come from the grain of 4096
        // alone and the per-chunk doubles are combined in a fixed order.
        return *parallel_reduce<double>(
            run, static_cast<int64_t>(v.size()), 4096, 0.0,
            [&](int64_t b, int64_t e) {
                float s = 0;  // float on purpose: order matters
                for (int64_t i = b; i < e; ++i) s += v[static_cast<size_t>(i)];
                return double(s);
            },
            [](double a, double b) { return a + b; });
    };
    double one = sum(1);
    for (int t : {2, 3, 8}) EXPECT_EQ(sum(t), one) << t;
}

TEST(ParallelFor, PresetCancelRunsNothing) {
    std::atomic<bool> cancel{true};
    kv::Run run;
    run.threads = 2;
    run.cancel = &cancel;
    int calls = 0;
    Status s = parallel_for(run, 100, 1, [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(s.code(), Error::cancelled);
    EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, CancelDuringRunStopsAndReports) {
    std::atomic<bool> cancel{false};
    kv::Run run;
    run.threads = 2;
    run.cancel = &cancel;
    std::atomic<int> calls{0};
    Status s = parallel_for(run, 10000, 1, [&](int64_t, int64_t) {
        // With two threads, further chunks may start before the flag is seen, so the test requires
        // only a count below 10000.
        if (++calls == 10) cancel = true;
    });
    EXPECT_EQ(s.code(), Error::cancelled);
    EXPECT_LT(calls.load(), 10000);
}

TEST(ParallelFor, NestedCallsRunAndFinish) {
    kv::Run run;
    run.threads = 3;
    std::atomic<int64_t> total{0};
    ASSERT_TRUE(parallel_for(run, 8, 1, [&](int64_t, int64_t) {
        (void)parallel_for(run, 100, 10, [&](int64_t b, int64_t e) { total += e - b; });
    }).ok());
    // Eight outer chunks each run 100 items of inner work, giving 800.
    EXPECT_EQ(total.load(), 800);
}

}  // namespace
}  // namespace kv
