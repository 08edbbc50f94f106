#pragma once
// Conversions between FITS sample rows (big-endian) and float rows, shared by the
// reader and the writer. Written as plain loops over fixed-size loads so that the
// compiler turns them into vector code.

#include <cstdint>
#include <cstring>

namespace kv::detail {

inline uint16_t load_be16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
inline uint32_t load_be32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline uint64_t load_be64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline void store_be16(unsigned char* p, uint16_t v) {
    v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}
inline void store_be32(unsigned char* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

/// How raw samples become values.
struct SampleScaling {
    double bscale = 1, bzero = 0;
    bool scaled = false;      ///< BZERO != 0 or BSCALE != 1
    bool has_blank = false;
    double blank = 0;         ///< physical value of "no data"
};

/// Converts `n` samples of depth `bitpix` into floats (see fits.h for the rules).
void decode_row(int bitpix, const unsigned char* src, float* dst, int64_t n,
                const SampleScaling& s);

/// Integer samples already in host order into floats by the rules of the integer depths.
void decode_ints(const int32_t* src, float* dst, int64_t n, const SampleScaling& s);

/// Physical values (already scaled) into floats by the rules of BITPIX -64.
void decode_doubles(const double* src, float* dst, int64_t n, const SampleScaling& s);

/// Writer side: how values become samples.
struct SampleEncoding {
    int bitpix = -32;
    double bzero = 0;
    double inv_bscale = 1;  ///< 1 / BSCALE (1 when BSCALE is 0)
    float blank = 0;        ///< value written for transparent pixels
};

/// Converts `n` floats into big-endian samples.
void encode_row(const float* src, unsigned char* dst, int64_t n, const SampleEncoding& e);

}  // namespace kv::detail
