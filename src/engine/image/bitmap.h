#pragma once
// The picture an image window shows: 32-bit pixels 0xffRRGGBB, row-major, row 0 at the
// top. The layout is what the desktop face wraps as an RGB32 picture without copying.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

/// Memory for bitmap pixels. A full-size bitmap of a large image is 64 MiB drawn once
/// per save or export: blocks of 4 MiB and more are aligned to 2 MiB and asked for huge
/// pages, so that the first touch costs a few page faults instead of thousands.
template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocate_pixel_block(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { free_pixel_block(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }

    /// Throws std::bad_alloc.
    static void* allocate_pixel_block(size_t bytes);
    static void free_pixel_block(void* p, size_t bytes) noexcept;
};

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t, PixelAllocator<uint32_t>> pixels;  ///< width x height values 0xffRRGGBB

    /// Sets the size; contents are unspecified unless the size stays the same.
    void resize(int w, int h) {
        width = w;
        height = h;
        pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const uint32_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

/// Packs 8-bit channels into a bitmap pixel.
constexpr uint32_t rgb32(uint32_t r, uint32_t g, uint32_t b) {
    return 0xff000000u | (r << 16) | (g << 8) | b;
}
constexpr int red_of(uint32_t c) {
    return static_cast<int>((c >> 16) & 0xff);
}
constexpr int green_of(uint32_t c) {
    return static_cast<int>((c >> 8) & 0xff);
}
constexpr int blue_of(uint32_t c) {
    return static_cast<int>(c & 0xff);
}

}  // namespace kv
