#pragma once
// The picture an image window shows: 32-bit pixels 0xffRRGGBB, row-major, row 0 at the
// top. The layout is what the desktop face wraps as an RGB32 picture without copying.

#include <cstdint>
#include <vector>

namespace kv {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  ///< width x height values 0xffRRGGBB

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
