#include "io/fits_codec.h"

#include <cmath>

#include "core/simd.h"
#include "image/plane.h"

namespace kv::detail {
namespace {

constexpr float kCeiling = 1e17f;

// After conversion: samples that match the blank value become transparent.
inline void apply_blank(float* dst, int64_t n, const SampleScaling& s) {
    if (!s.has_blank) return;
    const double blank = s.blank;
    for (int64_t i = 0; i < n; ++i)
        dst[i] = std::fabs(double(dst[i]) - blank) < 0.01 ? kTransparent : dst[i];
}

template <class Load>
void decode_integer(const unsigned char* src, float* dst, int64_t n, int size,
                    const SampleScaling& s, Load load) {
    if (s.scaled || s.has_blank) {
        const double bscale = s.bscale, bzero = s.bzero;
        for (int64_t i = 0; i < n; ++i)
            dst[i] = static_cast<float>(double(load(src + i * size)) * bscale + bzero);
        apply_blank(dst, n, s);
    } else {
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(load(src + i * size));
    }
}

// NaN carries no data; huge values are capped like every reader caps them.
inline float clean_float(double v) {
    float f = static_cast<float>(v);
    f = v > 1e17 ? kCeiling : f;
    f = v < -1e11 ? kTransparent : f;
    return v == v ? f : kTransparent;
}

}  // namespace

// Built for each processor family: from AVX2 on, byte swaps of eight samples per
// instruction.
KV_SIMD_CLONES
void decode_row(int bitpix, const unsigned char* src, float* dst, int64_t n,
                const SampleScaling& s) {
    switch (bitpix) {
        case 8:
            decode_integer(src, dst, n, 1, s, [](const unsigned char* p) { return int(*p); });
            break;
        case 16:
            decode_integer(src, dst, n, 2, s, [](const unsigned char* p) {
                return int(static_cast<int16_t>(load_be16(p)));
            });
            break;
        case 32:
            decode_integer(src, dst, n, 4, s, [](const unsigned char* p) {
                return static_cast<int32_t>(load_be32(p));
            });
            break;
        case 64:
            // In extended precision: its 64-bit mantissa holds raw + 2^63 (unsigned 64-bit
            // samples, BZERO = 2^63) exactly, where a double would round to 2048.
            for (int64_t i = 0; i < n; ++i) {
                const auto raw = static_cast<int64_t>(load_be64(src + 8 * i));
                dst[i] = static_cast<float>(static_cast<long double>(raw) * s.bscale + s.bzero);
            }
            apply_blank(dst, n, s);
            break;
        case -32:
            if (s.scaled || s.has_blank) {
                for (int64_t i = 0; i < n; ++i) {
                    uint32_t u = load_be32(src + 4 * i);
                    float f;
                    std::memcpy(&f, &u, 4);
                    dst[i] = clean_float(double(f) * s.bscale + s.bzero);
                }
                apply_blank(dst, n, s);
            } else {
                for (int64_t i = 0; i < n; ++i) {
                    uint32_t u = load_be32(src + 4 * i);
                    float f;
                    std::memcpy(&f, &u, 4);
                    f = f > kCeiling ? kCeiling : f;
                    f = f < -1e11f ? kTransparent : f;
                    dst[i] = f == f ? f : kTransparent;
                }
            }
            break;
        case -64:
            for (int64_t i = 0; i < n; ++i) {
                uint64_t u = load_be64(src + 8 * i);
                double d;
                std::memcpy(&d, &u, 8);
                dst[i] = clean_float(d * s.bscale + s.bzero);
            }
            apply_blank(dst, n, s);
            break;
        default:
            break;
    }
}

void decode_ints(const int32_t* src, float* dst, int64_t n, const SampleScaling& s) {
    decode_integer(reinterpret_cast<const unsigned char*>(src), dst, n, 4, s,
                   [](const unsigned char* p) {
                       int32_t v;
                       std::memcpy(&v, p, 4);
                       return v;
                   });
}

void decode_doubles(const double* src, float* dst, int64_t n, const SampleScaling& s) {
    for (int64_t i = 0; i < n; ++i) dst[i] = clean_float(src[i]);
    apply_blank(dst, n, s);
}

// Nearest integer, ties to even, of a value already limited to +-2^31: adding 1.5 * 2^52
// leaves no bits behind the binary point, so the addition rounds in the default mode.
// Unlike nearbyint it needs no rounding instruction and vectorises everywhere.
inline double round_limited(double v) {
    constexpr double kShift = 6755399441055744.0;
    return (v + kShift) - kShift;
}

KV_SIMD_CLONES
void encode_row(const float* src, unsigned char* dst, int64_t n, const SampleEncoding& e) {
    const float blank = e.blank;
    switch (e.bitpix) {
        case 16:
        case 32: {
            // In blocks through a small buffer of whole numbers, so that both the
            // scaling and the byte swap run as plain vector loops.
            const double z = e.bzero, inv = e.inv_bscale;
            const double lo = e.bitpix == 16 ? -32768.0 : -2147483648.0;
            const double hi = e.bitpix == 16 ? 32767.0 : 2147483647.0;
            constexpr int64_t kBlock = 1024;
            int32_t q[kBlock];
            for (int64_t b = 0; b < n; b += kBlock) {
                const int64_t m = n - b < kBlock ? n - b : kBlock;
                const float* in = src + b;
                for (int64_t i = 0; i < m; ++i) {
                    const float x = in[i];
                    const float v = x > kTransparentLimit ? x : blank;
                    double d = (double(v) - z) * inv;
                    d = std::min(d, hi);
                    d = std::max(d, lo);
                    q[i] = static_cast<int32_t>(round_limited(d));
                }
                if (e.bitpix == 16) {
                    uint16_t w[kBlock];
                    for (int64_t i = 0; i < m; ++i) {
                        uint16_t u = static_cast<uint16_t>(q[i]);
                        w[i] = static_cast<uint16_t>((u >> 8) | (u << 8));
                    }
                    std::memcpy(dst + 2 * b, w, static_cast<size_t>(m) * 2);
                } else {
                    uint32_t w[kBlock];
                    for (int64_t i = 0; i < m; ++i) w[i] = __builtin_bswap32(static_cast<uint32_t>(q[i]));
                    std::memcpy(dst + 4 * b, w, static_cast<size_t>(m) * 4);
                }
            }
            break;
        }
        default:
            for (int64_t i = 0; i < n; ++i) {
                float v = src[i] > kTransparentLimit ? src[i] : blank;
                uint32_t u;
                std::memcpy(&u, &v, 4);
                store_be32(dst + 4 * i, u);
            }
            break;
    }
}

}  // namespace kv::detail
