#include "process/geometry/resample_lanes.h"

#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "core/simd.h"
#include "image/plane.h"

// The helpers pass vectors by value; they are always inlined. The AVX-512 headers of
// g++ 12 start some instructions from a deliberately undefined register, which the
// uninitialised-value warning reports for every use.
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kv::detail {
namespace {

#if defined(KV_SIMD_FAMILIES)
KV_SIMD_BEGIN_AVX2
namespace lanes_avx2 {
constexpr int V = 8;
// Four floats at base + offset[l] for each lane l, as four vectors (value k of lane l in
// lane l of out[k]): two 4 x 4 transposes of plain loads, as a gather costs far more.
[[gnu::always_inline]] inline void load4_lanes(const float* base, const int* offset,
                                               simd::Vector<float, V>* out) {
    __m256 a[4];
    for (int j = 0; j < 4; ++j)
        a[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + offset[j])),
                                    _mm_loadu_ps(base + offset[j + 4]), 1);
    const __m256 t0 = _mm256_unpacklo_ps(a[0], a[1]), t1 = _mm256_unpackhi_ps(a[0], a[1]);
    const __m256 t2 = _mm256_unpacklo_ps(a[2], a[3]), t3 = _mm256_unpackhi_ps(a[2], a[3]);
    out[0] = simd::Vector<float, V>(_mm256_shuffle_ps(t0, t2, 0x44));
    out[1] = simd::Vector<float, V>(_mm256_shuffle_ps(t0, t2, 0xee));
    out[2] = simd::Vector<float, V>(_mm256_shuffle_ps(t1, t3, 0x44));
    out[3] = simd::Vector<float, V>(_mm256_shuffle_ps(t1, t3, 0xee));
}
// The window path needs two-source lane permutes, which this family lacks: off.
constexpr bool kWindow = false;
template <int Count>
[[gnu::always_inline]] inline simd::Vector<float, V> window_lanes(const simd::Vector<float, V>*,
                                                                  simd::Vector<int, V>) {
    return simd::Vector<float, V>{};
}

constexpr bool kTwoApart = false;
template <int N>
[[gnu::always_inline]] inline void two_apart_taps(const float*, int32_t, simd::Vector<float, V>*) {}

#include "process/geometry/resample_lanes.inc"
}  // namespace lanes_avx2
KV_SIMD_END
KV_SIMD_BEGIN_AVX512
namespace lanes_avx512 {
constexpr int V = 16;
// Four floats at base + offset[l] for each lane l, as four vectors (value k of lane l in
// lane l of out[k]): four 4 x 4 transposes of plain loads, as a gather costs far more.
[[gnu::always_inline]] inline void load4_lanes(const float* base, const int* offset,
                                               simd::Vector<float, V>* out) {
    __m512 a[4];
    for (int j = 0; j < 4; ++j) {
        __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(base + offset[j]));
        v = _mm512_insertf32x4(v, _mm_loadu_ps(base + offset[j + 4]), 1);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(base + offset[j + 8]), 2);
        a[j] = _mm512_insertf32x4(v, _mm_loadu_ps(base + offset[j + 12]), 3);
    }
    const __m512 t0 = _mm512_unpacklo_ps(a[0], a[1]), t1 = _mm512_unpackhi_ps(a[0], a[1]);
    const __m512 t2 = _mm512_unpacklo_ps(a[2], a[3]), t3 = _mm512_unpackhi_ps(a[2], a[3]);
    out[0] = simd::Vector<float, V>(_mm512_shuffle_ps(t0, t2, 0x44));
    out[1] = simd::Vector<float, V>(_mm512_shuffle_ps(t0, t2, 0xee));
    out[2] = simd::Vector<float, V>(_mm512_shuffle_ps(t1, t3, 0x44));
    out[3] = simd::Vector<float, V>(_mm512_shuffle_ps(t1, t3, 0xee));
}
// Lane l of the result is value at[l] of the Count vectors in `window` side by side
// (at[l] < 16 * Count): one or two two-source permutes.
constexpr bool kWindow = true;
template <int Count>
[[gnu::always_inline]] inline simd::Vector<float, V> window_lanes(
    const simd::Vector<float, V>* window, simd::Vector<int, V> at) {
    const __m512i i = __m512i(at);
    if constexpr (Count == 1)
        return simd::Vector<float, V>(_mm512_permutexvar_ps(i, __m512(window[0])));
    const __m512 lo = _mm512_permutex2var_ps(__m512(window[0]), i, __m512(window[1]));
    if constexpr (Count == 2) return simd::Vector<float, V>(lo);
    const __m512 hi = _mm512_permutex2var_ps(
        __m512(window[1]), _mm512_sub_epi32(i, _mm512_set1_epi32(16)), __m512(window[2]));
    return simd::Vector<float, V>(
        _mm512_mask_blend_ps(_mm512_cmpge_epi32_mask(i, _mm512_set1_epi32(32)), lo, hi));
}

// The taps of a block whose lanes' taps start two values apart, N <= 16 of them within
// the 48 values from `first`: the even and odd values split once, each tap a slide of one
// of the two (a reduction to a half).
constexpr bool kTwoApart = true;
template <int N>
[[gnu::always_inline]] inline void two_apart_taps(const float* in, int32_t first,
                                                  simd::Vector<float, V>* v) {
    using F = simd::Vector<float, V>;
    using I = simd::Vector<int, V>;
    const I even = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    const I odd = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
    const F a = simd::load<F>(in + first), b = simd::load<F>(in + first + V);
    const F c = simd::load<F>(in + first + 2 * V);
    const F e0 = __builtin_shuffle(a, b, even), e1 = __builtin_shuffle(c, c, even);
    const F o0 = __builtin_shuffle(a, b, odd), o1 = __builtin_shuffle(c, c, odd);
    [&]<int... K>(std::integer_sequence<int, K...>) {
        ((v[K] = K % 2 == 0 ? simd::slide<K / 2>(e0, e1) : simd::slide<K / 2>(o0, o1)), ...);
    }
    (std::make_integer_sequence<int, N>());
}

#include "process/geometry/resample_lanes.inc"
}  // namespace lanes_avx512
KV_SIMD_END
#elif defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512BW__) && \
    defined(__AVX512VL__)
// A build for one processor path: the family its compiler target names.
namespace lanes_one {
constexpr int V = 16;
// Four floats at base + offset[l] for each lane l, as four vectors (value k of lane l in
// lane l of out[k]): four 4 x 4 transposes of plain loads, as a gather costs far more.
[[gnu::always_inline]] inline void load4_lanes(const float* base, const int* offset,
                                               simd::Vector<float, V>* out) {
    __m512 a[4];
    for (int j = 0; j < 4; ++j) {
        __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(base + offset[j]));
        v = _mm512_insertf32x4(v, _mm_loadu_ps(base + offset[j + 4]), 1);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(base + offset[j + 8]), 2);
        a[j] = _mm512_insertf32x4(v, _mm_loadu_ps(base + offset[j + 12]), 3);
    }
    const __m512 t0 = _mm512_unpacklo_ps(a[0], a[1]), t1 = _mm512_unpackhi_ps(a[0], a[1]);
    const __m512 t2 = _mm512_unpacklo_ps(a[2], a[3]), t3 = _mm512_unpackhi_ps(a[2], a[3]);
    out[0] = simd::Vector<float, V>(_mm512_shuffle_ps(t0, t2, 0x44));
    out[1] = simd::Vector<float, V>(_mm512_shuffle_ps(t0, t2, 0xee));
    out[2] = simd::Vector<float, V>(_mm512_shuffle_ps(t1, t3, 0x44));
    out[3] = simd::Vector<float, V>(_mm512_shuffle_ps(t1, t3, 0xee));
}
// Lane l of the result is value at[l] of the Count vectors in `window` side by side
// (at[l] < 16 * Count): one or two two-source permutes.
constexpr bool kWindow = true;
template <int Count>
[[gnu::always_inline]] inline simd::Vector<float, V> window_lanes(
    const simd::Vector<float, V>* window, simd::Vector<int, V> at) {
    const __m512i i = __m512i(at);
    if constexpr (Count == 1)
        return simd::Vector<float, V>(_mm512_permutexvar_ps(i, __m512(window[0])));
    const __m512 lo = _mm512_permutex2var_ps(__m512(window[0]), i, __m512(window[1]));
    if constexpr (Count == 2) return simd::Vector<float, V>(lo);
    const __m512 hi = _mm512_permutex2var_ps(
        __m512(window[1]), _mm512_sub_epi32(i, _mm512_set1_epi32(16)), __m512(window[2]));
    return simd::Vector<float, V>(
        _mm512_mask_blend_ps(_mm512_cmpge_epi32_mask(i, _mm512_set1_epi32(32)), lo, hi));
}

// The taps of a block whose lanes' taps start two values apart, N <= 16 of them within
// the 48 values from `first`: the even and odd values split once, each tap a slide of one
// of the two (a reduction to a half).
constexpr bool kTwoApart = true;
template <int N>
[[gnu::always_inline]] inline void two_apart_taps(const float* in, int32_t first,
                                                  simd::Vector<float, V>* v) {
    using F = simd::Vector<float, V>;
    using I = simd::Vector<int, V>;
    const I even = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    const I odd = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
    const F a = simd::load<F>(in + first), b = simd::load<F>(in + first + V);
    const F c = simd::load<F>(in + first + 2 * V);
    const F e0 = __builtin_shuffle(a, b, even), e1 = __builtin_shuffle(c, c, even);
    const F o0 = __builtin_shuffle(a, b, odd), o1 = __builtin_shuffle(c, c, odd);
    [&]<int... K>(std::integer_sequence<int, K...>) {
        ((v[K] = K % 2 == 0 ? simd::slide<K / 2>(e0, e1) : simd::slide<K / 2>(o0, o1)), ...);
    }
    (std::make_integer_sequence<int, N>());
}

#include "process/geometry/resample_lanes.inc"
}  // namespace lanes_one
#elif defined(__AVX2__)
namespace lanes_one {
constexpr int V = 8;
// Four floats at base + offset[l] for each lane l, as four vectors (value k of lane l in
// lane l of out[k]): two 4 x 4 transposes of plain loads, as a gather costs far more.
[[gnu::always_inline]] inline void load4_lanes(const float* base, const int* offset,
                                               simd::Vector<float, V>* out) {
    __m256 a[4];
    for (int j = 0; j < 4; ++j)
        a[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + offset[j])),
                                    _mm_loadu_ps(base + offset[j + 4]), 1);
    const __m256 t0 = _mm256_unpacklo_ps(a[0], a[1]), t1 = _mm256_unpackhi_ps(a[0], a[1]);
    const __m256 t2 = _mm256_unpacklo_ps(a[2], a[3]), t3 = _mm256_unpackhi_ps(a[2], a[3]);
    out[0] = simd::Vector<float, V>(_mm256_shuffle_ps(t0, t2, 0x44));
    out[1] = simd::Vector<float, V>(_mm256_shuffle_ps(t0, t2, 0xee));
    out[2] = simd::Vector<float, V>(_mm256_shuffle_ps(t1, t3, 0x44));
    out[3] = simd::Vector<float, V>(_mm256_shuffle_ps(t1, t3, 0xee));
}
// The window path needs two-source lane permutes, which this family lacks: off.
constexpr bool kWindow = false;
template <int Count>
[[gnu::always_inline]] inline simd::Vector<float, V> window_lanes(const simd::Vector<float, V>*,
                                                                  simd::Vector<int, V>) {
    return simd::Vector<float, V>{};
}

constexpr bool kTwoApart = false;
template <int N>
[[gnu::always_inline]] inline void two_apart_taps(const float*, int32_t, simd::Vector<float, V>*) {}

#include "process/geometry/resample_lanes.inc"
}  // namespace lanes_one
#endif

template <int V, class LineBlocks, class MappedBlock>
ResampleLanes lanes_of(LineBlocks line, MappedBlock mapped) {
    ResampleLanes l;
    l.lanes = V;
    l.line_blocks = line;
    l.mapped_block = mapped;
    return l;
}

ResampleLanes pick() {
#if defined(KV_SIMD_FAMILIES)
    switch (simd::processor_family()) {
        case simd::Family::avx512:
            return lanes_of<16>(lanes_avx512::line_blocks, lanes_avx512::mapped_block);
        case simd::Family::avx2:
            return lanes_of<8>(lanes_avx2::line_blocks, lanes_avx2::mapped_block);
        case simd::Family::baseline:
            break;
    }
#elif defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512BW__) && \
    defined(__AVX512VL__)
    return lanes_of<16>(lanes_one::line_blocks, lanes_one::mapped_block);
#elif defined(__AVX2__)
    return lanes_of<8>(lanes_one::line_blocks, lanes_one::mapped_block);
#endif
    return {};
}

}  // namespace

const ResampleLanes& resample_lanes() {
    static const ResampleLanes lanes = pick();
    return lanes;
}

}  // namespace kv::detail
