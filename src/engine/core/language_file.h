#pragma once
// Language files replace the program's German texts. A file "KVlang_<name>.txt" in the
// program folder (Windows-1252, one entry per line) is split into numbered sections; a
// section starts with a line "[<n>_<free text>" and sections must come in increasing
// order. An entry is "[<key>]<text>"; following lines that do not begin with "[" continue
// the text. A text id names a section and a key:
//
//   bits 0..7 section, bits 8..15 first key number, bits 16..23 and 24..31 up to two
//   further key numbers: 13577 -> section 9 "[53]", 66314 -> section 10 "[3.1]",
//   17433345 -> section 1 "[3.10.1]".
//
// Section 8 lists how characters outside printable ASCII are spelled in FITS headers.
//
// Where the program's texts have no fixed number of old, the desktop program numbers them
// in sections 40 to 49, one section per window (language files shipped before leave these
// sections out and keep those texts German):
//   40 main window (status bar, value captions, save dialog, setting prompts, about box)
//   41 histogram window          42 image window (status line, prompts)
//   43 dialogs (open preview, header window, noise, resize, guide lines)
//   44 messages                   45 labels of the filter dialog's sliders, boxes, groups
//   46..49 free for windows still to come
// The image window's popup menus use section 10 and the dialog buttons section 6.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.h"

namespace kv {

/// The text id of key [a], [a.b] or [a.b.c] in `section` (each number 0..255).
constexpr uint32_t text_id(uint32_t section, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    return section | a << 8 | b << 16 | c << 24;
}

/// The section number of a text id (its low byte); 0 for id 0.
int text_section(uint32_t id);

/// The bracketed key of a text id inside its section, e.g. "[53]", "[3.1]", "[3.10.1]".
/// Further numbers follow as long as the higher bits are not all zero, so a zero byte
/// below a set one gives a 0: 0x01000301 -> "[3.0.1]".
std::string text_key(uint32_t id);

/// The first word of a button text: leading blanks skipped, then everything up to the
/// first character below "A" (so "Yes (save)" gives "Yes"; "&Yes" gives "").
std::string first_word(std::string_view text);

/// How characters outside 32..126 are spelled in texts that go into FITS headers.
class HeaderCharTable {
public:
    /// Umlauts and sharp s spelled out (Ä -> Ae, ß -> ss): the table used when no
    /// language file is loaded.
    static HeaderCharTable builtin();

    /// Adds a spelling for `c`. Only printable ASCII of `replacement` is kept, so the
    /// result always fits a header card. Several spellings of one character are
    /// inserted one after another.
    void add(char32_t c, std::string_view replacement);
    /// `utf8` with every character outside 32..126 removed and its spellings inserted
    /// at its place. Broken UTF-8 bytes are removed.
    std::string apply(std::string_view utf8) const;
    bool empty() const { return m_entries.empty(); }

private:
    std::vector<std::pair<char32_t, std::string>> m_entries;
};

/// The lines of a language file and the first entry line of each section.
class LanguageTable {
public:
    /// The highest section number a file can hold.
    static constexpr int kMaxSection = 254;

    /// An empty table: every lookup gives an empty text.
    LanguageTable();
    /// Splits a language file (Windows-1252 bytes; CR LF, LF or CR line ends) into lines,
    /// drops empty lines and indexes the sections. Sections are searched in increasing
    /// order from where the previous one was found; the first number that is not found
    /// and every number after it stay unresolved, so a file whose section 3 comes before
    /// section 2 finds sections 1 and 2 but neither 3 nor anything behind it.
    static LanguageTable from_bytes(std::string_view cp1252);

    /// The text (UTF-8) of `id`, continuation lines joined with CR LF; empty when the id
    /// is 0, its section is unresolved or the section has no such key.
    std::string lookup_text(uint32_t id) const;

    /// Index of the first line after the heading of `section` (1..254); line_count()
    /// when the section was not found or the number is out of range.
    size_t section_start(int section) const;
    size_t line_count() const { return m_lines.size(); }
    /// The file's non-empty lines (UTF-8, without line ends).
    const std::vector<std::string>& lines() const { return m_lines; }

    /// The spelling table of section 8: entries "[1]", "[2]", ... up to the first empty
    /// one; each text is the character, one separator character and its spelling.
    HeaderCharTable header_chars() const;

private:
    std::vector<std::string> m_lines;
    std::array<size_t, kMaxSection + 1> m_section_start{};
};

/// Language files larger than this are refused.
inline constexpr size_t kMaxLanguageFileBytes = 8u << 20;

/// The language file of `folder`: the first regular file, in byte order of names, whose
/// name begins with "KVlang_" and ends with ".txt". Empty when there is none or the
/// folder cannot be read.
std::string find_language_file(const std::string& folder);

/// Reads and indexes one language file; an error for a missing, unreadable or oversized
/// file.
Result<LanguageTable> load_language_table(const std::string& path);

}  // namespace kv
