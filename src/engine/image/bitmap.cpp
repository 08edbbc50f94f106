/*
 * Allocates bitmap pixel blocks, large ones 2 MiB-aligned with a huge-page hint, small ones with
 * malloc.
 */
#include "image/bitmap.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kv {
namespace {

constexpr size_t kHuge = size_t{2} << 20;

}  // namespace

template <class T>
void* PixelAllocator<T>::allocate_pixel_block(size_t bytes) {
    // Keeps the rounding up below from overflowing.
    if (bytes > SIZE_MAX - kHuge) throw std::bad_alloc();
    void* p = nullptr;
    if (bytes >= 2 * kHuge) {
        // aligned_alloc needs a multiple of the alignment: 5 MiB asks for 6 MiB.
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        p = std::aligned_alloc(kHuge, rounded);
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        // malloc(0) may return null, which would read as failure.
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

template <class T>
void PixelAllocator<T>::free_pixel_block(void* p, size_t) noexcept {
    std::free(p);
}

template struct PixelAllocator<uint32_t>;

}  // namespace kv
