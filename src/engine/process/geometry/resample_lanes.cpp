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
#include "process/geometry/resample_lanes_narrow.inc"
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
#include "process/geometry/resample_lanes_narrow.inc"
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
