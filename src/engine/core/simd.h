#pragma once
// The vector toolkit of the kernels: vector types, the clone macro that builds a hot
// function for several processor families, lane helpers, a 4 x 4 transpose and the
// column-strip copies of separable passes.
//
// Shared rule: every helper does, lane by lane, the IEEE operation a scalar loop would
// do, and the engine is built with -ffp-contract=off, so no family fuses a multiply with
// an add. A kernel built with these helpers gives the same bytes on every processor.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

/// Builds the function that follows for processors with AVX-512, with AVX2 and for the
/// x86-64 baseline; the loader picks the build the processor runs. For hot loops whose
/// vector width is the same on every family (the compiler widens them where it can).
/// Defining KV_SIMD_ONE_PATH builds every kernel for the compiler's target only (clones
/// and families off): a build for comparing the bytes of one processor path with another.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KV_SIMD_ONE_PATH)
#define KV_SIMD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KV_SIMD_CLONES
#endif

/// Code between KV_SIMD_BEGIN_AVX2 or KV_SIMD_BEGIN_AVX512 and KV_SIMD_END is built for
/// that family only, helpers included; for kernels whose vector width differs by family
/// (built once per family in its own namespace, chosen by simd::processor_family()).
/// The AVX-512 family takes the foundation with the DQ, BW and VL extensions, so that
/// logic on float lanes and the narrower vectors get AVX-512 instructions too.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KV_SIMD_ONE_PATH)
#define KV_SIMD_FAMILIES 1
#define KV_SIMD_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define KV_SIMD_BEGIN_AVX512 \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq,avx512bw,avx512vl\")")
#define KV_SIMD_END _Pragma("GCC pop_options")
#endif

// The helpers pass vectors by value; they are always inlined, so the calling convention
// the warning is about never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kv::simd {

/// The processor families KV_SIMD_BEGIN_AVX2 / KV_SIMD_BEGIN_AVX512 build for.
enum class Family { baseline, avx2, avx512 };

/// The widest family this processor runs; baseline off x86-64 and with KV_SIMD_ONE_PATH.
inline Family processor_family() {
#ifdef KV_SIMD_FAMILIES
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return Family::avx512;
    if (__builtin_cpu_supports("avx2")) return Family::avx2;
#endif
    return Family::baseline;
}

/// N lanes of T in one vector, aligned to its size (also where a family's registers are
/// narrower, so that spilled vectors never straddle cache lines). Arithmetic and
/// comparisons work lane by lane; a comparison gives -1 (true) or 0 per lane as signed
/// integers of the lane's size.
template <class T, int N>
struct VectorOf {
    typedef T type __attribute__((vector_size(N * sizeof(T)), aligned(N * sizeof(T))));
};
template <class T, int N>
using Vector = typename VectorOf<T, N>::type;

/// N lanes of T that may lie anywhere a T may and alias plain T arrays: for casting a
/// line of interleaved signals (sample k of signal v at k * N + v) to vectors. Used as a
/// template argument, pass the struct and reach the type through `type`: a typedef's
/// alignment and aliasing are lost when it is a template argument itself.
template <class T, int N>
struct LooseVectorOf {
    typedef T type __attribute__((vector_size(N * sizeof(T)), aligned(sizeof(T)), may_alias));
};

using Double4 = Vector<double, 4>;
using Float4 = Vector<float, 4>;
using Int32x4 = Vector<int, 4>;
using Int64x4 = Vector<long long, 4>;

/// A vector V from sizeof(V) bytes at `p`, which needs no alignment.
template <class V, class T>
[[gnu::always_inline]] inline V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Stores `v` at `p`, which needs no alignment.
template <class T, class V>
[[gnu::always_inline]] inline void store(T* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

/// Lane-wise minimum: b where b < a, else a (a NaN in b never wins).
template <class V>
[[gnu::always_inline]] inline V vmin(V a, V b) {
    return b < a ? b : a;
}

/// Lane-wise maximum: b where a < b, else a.
template <class V>
[[gnu::always_inline]] inline V vmax(V a, V b) {
    return a < b ? b : a;
}

/// True when no bit of any lane is set (a comparison result with no lane true).
template <class V>
[[gnu::always_inline]] inline bool none(const V& v) {
    static_assert(sizeof v % 8 == 0);
    uint64_t words[sizeof v / 8];
    std::memcpy(words, &v, sizeof v);
    uint64_t any = 0;
    for (uint64_t word : words) any |= word;
    return any == 0;
}

namespace detail {
template <int Offset, class V, size_t... K>
[[gnu::always_inline]] inline V slide(V first, V second, std::index_sequence<K...>) {
    using Index = decltype(first < second);
    return __builtin_shuffle(first, second, Index{(Offset + int(K))...});
}
}  // namespace detail

/// Lanes Offset .. Offset + N - 1 of the 2N lanes of `first` and `second` side by side:
/// the neighbours of a block of pixels from the blocks left and right of it, without
/// a second unaligned load. 0 <= Offset <= N.
template <int Offset, class V>
[[gnu::always_inline]] inline V slide(V first, V second) {
    constexpr size_t kN = sizeof(V) / sizeof(first[0]);
    static_assert(Offset >= 0 && size_t(Offset) <= kN);
    return detail::slide<Offset>(first, second, std::make_index_sequence<kN>());
}

/// Rows b[0..3] of a 4 x 4 block become its columns: four samples of four lines turn
/// into one sample of each line per vector (lines side by side in lanes) and back, in
/// registers, for passes that run along lines kept lane by lane.
[[gnu::always_inline]] inline void transpose4(Double4* b) {
#if defined(__clang__)
    // clang (the fuzz build) spells g++'s __builtin_shuffle with constant lane numbers.
    const Double4 u0 = __builtin_shufflevector(b[0], b[1], 0, 4, 2, 6);
    const Double4 u1 = __builtin_shufflevector(b[0], b[1], 1, 5, 3, 7);
    const Double4 u2 = __builtin_shufflevector(b[2], b[3], 0, 4, 2, 6);
    const Double4 u3 = __builtin_shufflevector(b[2], b[3], 1, 5, 3, 7);
    b[0] = __builtin_shufflevector(u0, u2, 0, 1, 4, 5);
    b[1] = __builtin_shufflevector(u1, u3, 0, 1, 4, 5);
    b[2] = __builtin_shufflevector(u0, u2, 2, 3, 6, 7);
    b[3] = __builtin_shufflevector(u1, u3, 2, 3, 6, 7);
#else
    const Int64x4 lo_pairs = {0, 4, 2, 6}, hi_pairs = {1, 5, 3, 7};
    const Int64x4 lo_halves = {0, 1, 4, 5}, hi_halves = {2, 3, 6, 7};
    const Double4 u0 = __builtin_shuffle(b[0], b[1], lo_pairs);
    const Double4 u1 = __builtin_shuffle(b[0], b[1], hi_pairs);
    const Double4 u2 = __builtin_shuffle(b[2], b[3], lo_pairs);
    const Double4 u3 = __builtin_shuffle(b[2], b[3], hi_pairs);
    b[0] = __builtin_shuffle(u0, u2, lo_halves);
    b[1] = __builtin_shuffle(u1, u3, lo_halves);
    b[2] = __builtin_shuffle(u0, u2, hi_halves);
    b[3] = __builtin_shuffle(u1, u3, hi_halves);
#endif
}

/// Rows a column strip copy asks for ahead of the one it copies: the rows of a strip lie a
/// whole image row apart, too far for the processor to guess the next one.
constexpr int kStripAhead = 12;

namespace detail {
// A full strip row in one piece the compiler unrolls, rather than a library call per row.
template <int N, class T>
[[gnu::always_inline]] inline void copy_strip_row(const T* from, T* to, int cols) {
    if (cols == N)
        std::copy_n(from, N, to);
    else
        std::copy_n(from, cols, to);
}
}  // namespace detail

/// Copies a strip of `cols` (<= N) columns x `rows` rows of an image (rows `stride`
/// values apart) into a contiguous line buffer, for the column pass of a separable
/// operation: one sweep down the image fetches each cache line of the strip once,
/// instead of once per column, and the pass then works from the buffer. The strip may
/// come in `Parts` pieces per row, at the columns `parts` (relative to `image`): buffer
/// row y holds piece p at [y * Parts * N + p * N, ... + cols). Buffer values past
/// `cols` are left as they are.
template <int N, int Parts = 1, class T>
inline void gather_strip(const T* image, size_t stride, const std::array<size_t, Parts>& parts,
                         int cols, int rows, T* line) {
    for (int y = 0; y < rows; ++y) {
        if (y + kStripAhead < rows)
            for (size_t at : parts) {
                const T* ahead = image + size_t(y + kStripAhead) * stride + at;
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + cols - 1);
            }
        const T* row = image + size_t(y) * stride;
        T* to = line + size_t(y) * Parts * N;
        for (int p = 0; p < Parts; ++p)
            detail::copy_strip_row<N>(row + parts[size_t(p)], to + p * N, cols);
    }
}

/// The reverse of gather_strip: buffer rows 0..rows-1 back into the strip of `image`.
template <int N, int Parts = 1, class T>
inline void scatter_strip(const T* line, int cols, int rows, T* image, size_t stride,
                          const std::array<size_t, Parts>& parts) {
    for (int y = 0; y < rows; ++y) {
        if (y + kStripAhead < rows)
            for (size_t at : parts) {
                T* ahead = image + size_t(y + kStripAhead) * stride + at;
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + cols - 1);
            }
        T* row = image + size_t(y) * stride;
        const T* from = line + size_t(y) * Parts * N;
        for (int p = 0; p < Parts; ++p)
            detail::copy_strip_row<N>(from + p * N, row + parts[size_t(p)], cols);
    }
}

}  // namespace kv::simd

#pragma GCC diagnostic pop
