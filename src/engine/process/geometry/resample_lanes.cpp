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
#include "process/geometry/resample_lanes_wide.inc"
#include "process/geometry/resample_lanes.inc"
}  // namespace lanes_avx512
KV_SIMD_END
#elif defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512BW__) && \
    defined(__AVX512VL__)
// A build for one processor path: the family its compiler target names.
namespace lanes_one {
#include "process/geometry/resample_lanes_wide.inc"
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
