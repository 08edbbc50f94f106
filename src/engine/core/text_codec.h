#pragma once
// Windows-1252 is the code page of the program's 8-bit text files (language files,
// settings, presets); inside, text is UTF-8. Conversion happens at the file boundary.

#include <string>
#include <string_view>

namespace kv {

/// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined map to
/// the C1 control characters of the same number, so nothing is lost.
std::string cp1252_to_utf8(std::string_view bytes);

/// UTF-8 to Windows-1252; characters the code page lacks and broken UTF-8 sequences
/// become `replacement`.
std::string utf8_to_cp1252(std::string_view text, char replacement = '?');

/// Text fit for a FITS card: umlauts and sharp s spelled out (Ä -> Ae, ß -> ss),
/// every other character outside 32..126 removed. Input is UTF-8.
std::string fits_ascii(std::string_view utf8);

}  // namespace kv
