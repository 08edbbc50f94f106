#pragma once
// One plane of float32 pixels, row-major, row 0 at the top. Allocation leaves the
// values uninitialised: loaders and kernels overwrite every pixel anyway, and clearing
// 64 MiB first would cost a full memory pass.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace kv {

/// A value at or below this is a transparent pixel (no data).
constexpr float kTransparentLimit = -1e9f;
/// The value stored for a transparent pixel.
constexpr float kTransparent = -1e11f;
/// Values above this are clipped whenever statistics are recomputed.
constexpr float kValueCeiling = 1e18f;

/// True when the pixel carries data. NaN is not defined data either.
inline bool is_defined(float v) { return v > kTransparentLimit; }

class Plane {
public:
    Plane() = default;
    Plane(const Plane& other) { *this = other; }
    // A moved-from plane is empty, so that a later resize allocates instead of keeping a
    // size without values.
    Plane(Plane&& other) noexcept
        : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)) {}
    Plane& operator=(const Plane& other) {
        if (this != &other) {
            resize(other.m_size);
            if (m_size) std::memcpy(m_data.get(), other.m_data.get(), m_size * sizeof(float));
        }
        return *this;
    }
    Plane& operator=(Plane&& other) noexcept {
        if (this != &other) {
            m_data = std::move(other.m_data);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }

    /// Sets the length; contents are unspecified unless the length stays the same.
    /// Throws std::bad_alloc when memory is short (caught at the command boundary).
    void resize(size_t n) {
        if (n == m_size) return;
        m_data.reset(n ? allocate_values(n) : nullptr);
        m_size = n;
    }
    void fill(float v) { std::fill_n(m_data.get(), m_size, v); }
    void release() {
        m_data.reset();
        m_size = 0;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    float* data() { return m_data.get(); }
    const float* data() const { return m_data.get(); }
    float& operator[](size_t i) { return m_data[i]; }
    float operator[](size_t i) const { return m_data[i]; }
    float* begin() { return m_data.get(); }
    float* end() { return m_data.get() + m_size; }
    const float* begin() const { return m_data.get(); }
    const float* end() const { return m_data.get() + m_size; }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    /// Large planes are aligned to 2 MiB and asked for huge pages: the first touch of a
    /// 64 MiB plane then costs 32 page faults instead of 16384. Throws std::bad_alloc.
    static float* allocate_values(size_t n);

    std::unique_ptr<float[], Free> m_data;
    size_t m_size = 0;
};

}  // namespace kv
