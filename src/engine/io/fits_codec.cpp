#include "io/fits_codec.h"

#include <cmath>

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

void encode_row(const float* src, unsigned char* dst, int64_t n, const SampleEncoding& e) {
    const float blank = e.blank;
    switch (e.bitpix) {
        case 16: {
            const double z = e.bzero, inv = e.inv_bscale;
            for (int64_t i = 0; i < n; ++i) {
                float v = src[i] > kTransparentLimit ? src[i] : blank;
                double q = std::nearbyint((double(v) - z) * inv);
                q = q < -32768.0 ? -32768.0 : (q > 32767.0 ? 32767.0 : q);
                store_be16(dst + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(q)));
            }
            break;
        }
        case 32: {
            const double z = e.bzero, inv = e.inv_bscale;
            for (int64_t i = 0; i < n; ++i) {
                float v = src[i] > kTransparentLimit ? src[i] : blank;
                double q = std::nearbyint((double(v) - z) * inv);
                q = q < -2147483648.0 ? -2147483648.0 : (q > 2147483647.0 ? 2147483647.0 : q);
                store_be32(dst + 4 * i, static_cast<uint32_t>(static_cast<int32_t>(q)));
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
