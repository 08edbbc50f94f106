#pragma once
// The one context object a kernel receives: how many threads it may use, where its
// progress goes and the flag that stops it.

#include <atomic>
#include <functional>

namespace kv {

struct Run {
    /// Threads the kernel may use, at least 1. Results never depend on it.
    int threads = 1;
    /// Set from outside (Esc, closing the program); kernels poll it per block or row.
    const std::atomic<bool>* cancel = nullptr;
    /// Progress 0..1; called only on the thread that started the kernel.
    std::function<void(double)> progress;
    /// Lets the face process its events while the calling thread waits for workers.
    std::function<void()> pump;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void report(double fraction) const {
        if (progress) progress(fraction);
    }
};

/// Threads a machine offers (at least 1).
int hardware_threads();

/// A Run over every core of the machine, for tools and tests.
Run all_cores_run();

}  // namespace kv
