/*
 * Checks the conversions between Windows-1252 bytes and UTF-8, the replacement of unmappable or
 * cut input by '?', and the ASCII folding that spells out umlauts and drops tabs and other
 * non-ASCII characters.
 */
#include "core/text_codec.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(TextCodec, Cp1252RoundTripsEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8 = cp1252_to_utf8(all);
    EXPECT_EQ(utf8_to_cp1252(utf8), all);
}

TEST(TextCodec, KnownCharacters) {
    EXPECT_EQ(cp1252_to_utf8("Gr\xFC\xDF"), "Grüß");
    EXPECT_EQ(cp1252_to_utf8("\x80"), "€");
    EXPECT_EQ(utf8_to_cp1252("€ Ω"), "\x80 ?");
    EXPECT_EQ(utf8_to_cp1252("a\xC3"), "a?");  // cut sequence
}

TEST(TextCodec, FitsAsciiSpellsOutUmlauts) {
    EXPECT_EQ(fits_ascii("Größe Übertrag ä"), "Groesse Uebertrag ae");
    EXPECT_EQ(fits_ascii("a\tb€c"), "abc");
}

}  // namespace
}  // namespace kv
