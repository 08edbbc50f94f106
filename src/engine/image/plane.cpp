/*
 * Allocates the uninitialised values of a plane: 2 MiB aligned with a huge-page hint when large,
 * 64-byte aligned otherwise.
 */
#include "image/plane.h"

#include <sys/mman.h>

#include <new>

namespace kv {

float* Plane::allocate_values(size_t n) {
    constexpr size_t kHuge = size_t{2} << 20;
    if (n > (SIZE_MAX / sizeof(float)) - kHuge) throw std::bad_alloc();
    size_t bytes = n * sizeof(float);
    void* p = nullptr;
    if (bytes >= 2 * kHuge) {
        // aligned_alloc needs a size that is a multiple of the alignment, so 5 MiB becomes 6 MiB.
        bytes = (bytes + kHuge - 1) / kHuge * kHuge;
        p = std::aligned_alloc(kHuge, bytes);
        if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
    } else {
        p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    }
    if (!p) throw std::bad_alloc();
    return static_cast<float*>(p);
}

}  // namespace kv
