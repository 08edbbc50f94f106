/*
 * Converts between Windows-1252 bytes and UTF-8 through a 32-entry table for bytes 0x80..0x9F,
 * every other byte standing for the code point of the same number; one small UTF-8 decoder serves
 * both the reverse conversion and the FITS text filter.
 */
#include "core/text_codec.h"

#include <array>
#include <cstdint>

namespace kv {
namespace {

// Code points of bytes 0x80..0x9F; the undefined ones keep their C1 value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes c in one to four bytes: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Next code point of a UTF-8 text; an invalid sequence gives U+FFFD and skips one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a continuation
    // byte or 0xF8 and above gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text also gives U+FFFD.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is skipped, so the byte that broke the sequence is read again as a
        // new start.
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += len;
    return c;
}

}  // namespace

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    // The extra eighth is room for bytes that take two or three UTF-8 bytes; the string grows
    // further if needed.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Bytes 0x00..0x7F and 0xA0..0xFF are the code points of the same number.
        char32_t c = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
        append_utf8(out, c);
    }
    return out;
}

std::string utf8_to_cp1252(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = next_code_point(text, i);
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = replacement;
        // No break is needed: the table values are distinct, so at most one k matches. U+20AC
        // matches k = 0 and becomes 0x80; U+FFFD never matches and becomes the replacement.
        for (size_t k = 0; k < kHigh.size(); ++k)
            if (kHigh[k] == c) mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

std::string fits_ascii(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = next_code_point(utf8, i);
        switch (c) {
            case U'Ä': out += "Ae"; break;
            case U'ä': out += "ae"; break;
            case U'Ö': out += "Oe"; break;
            case U'ö': out += "oe"; break;
            case U'Ü': out += "Ue"; break;
            case U'ü': out += "ue"; break;
            case U'ß': out += "ss"; break;
            default:
                // Tabs, line breaks, U+FFFD and other accented letters are dropped: "Größe" gives
                // "Groesse".
                if (c >= 32 && c <= 126) out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace kv
