/*
 * Reads and queries language files. from_bytes splits the CP1252 file into non-empty UTF-8 lines
 * and records where each numbered section's body begins. lookup_text finds a text id's key line
 * inside its section and joins the continuation lines to it. An id packs the section into its low
 * byte and the key's number parts into the higher bytes. header_chars builds the FITS character
 * table from the entries of section 8.
 */
#include "core/language_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "core/text_codec.h"

namespace kv {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A section heading: "[" digits "_".
bool is_section_heading(std::string_view line) {
    if (line.size() < 3 || line[0] != '[') return false;
    size_t i = 1;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // Needs at least one digit followed directly by an underscore: "[12_" counts, while "[_" and
    // "[12]" do not.
    return i > 1 && i < line.size() && line[i] == '_';
}

// Next code point of a UTF-8 text; 0xFFFFFFFF for a byte that starts no valid sequence
// (that byte alone is consumed).
constexpr char32_t kBroken = 0xFFFFFFFF;
char32_t next_code_point(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4.
    // Continuation bytes and other leads give 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return kBroken;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the next call starts again at the byte that broke
            // the sequence.
            ++i;
            return kBroken;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += len;
    return c;
}

}  // namespace

int text_section(uint32_t id) {
    // Example: id 0x00020308 lies in section 8, and text_key turns it into "[3.2]".
    return static_cast<int>(id & 255u);
}

std::string text_key(uint32_t id) {
    std::string key = fmt::format("[{}", (id >> 8) & 255u);
    // Zero bytes at the top add no part, while zero bytes further in print as ".0".
    for (uint32_t rest = id >> 16; rest != 0; rest >>= 8) key += fmt::format(".{}", rest & 255u);
    key += ']';
    return key;
}

std::string first_word(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && text[b] == ' ') ++b;
    size_t e = b;
    while (e < text.size() && static_cast<unsigned char>(text[e]) >= 'A') ++e;
    return std::string(text.substr(b, e - b));
}

HeaderCharTable HeaderCharTable::builtin() {
    HeaderCharTable t;
    t.add(U'Ä', "Ae");
    t.add(U'ä', "ae");
    t.add(U'Ö', "Oe");
    t.add(U'ö', "oe");
    t.add(U'Ü', "Ue");
    t.add(U'ü', "ue");
    t.add(U'ß', "ss");
    return t;
}

void HeaderCharTable::add(char32_t c, std::string_view replacement) {
    std::string kept;
    for (char ch : replacement)
        if (ch >= 32 && ch <= 126) kept += ch;
    m_entries.emplace_back(c, std::move(kept));
}

std::string HeaderCharTable::apply(std::string_view utf8) const {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = next_code_point(utf8, i);
        // Printable ASCII passes through unchanged. Any other code point, kBroken included,
        // becomes every matching entry's replacement, or nothing when none matches.
        if (c >= 32 && c <= 126) {
            out += static_cast<char>(c);
            continue;
        }
        for (const auto& [from, to] : m_entries)
            if (from == c) out += to;
    }
    return out;
}

LanguageTable::LanguageTable() {
    m_section_start.fill(0);
}

LanguageTable LanguageTable::from_bytes(std::string_view cp1252) {
    LanguageTable t;
    size_t pos = 0;
    while (pos < cp1252.size()) {
        size_t eol = cp1252.find_first_of("\r\n", pos);
        size_t end = eol == std::string_view::npos ? cp1252.size() : eol;
        // Empty lines are not stored. CRLF, LF and a lone CR each end a line.
        if (end > pos) t.m_lines.push_back(cp1252_to_utf8(cp1252.substr(pos, end - pos)));
        pos = end;
        if (pos < cp1252.size() && cp1252[pos] == '\r') ++pos;
        if (pos < cp1252.size() && cp1252[pos] == '\n') ++pos;
    }

    const size_t count = t.m_lines.size();
    // Sections that are not found point past the last line, so lookups in them find nothing.
    t.m_section_start.fill(count);
    size_t at = 0;
    for (int n = 1; n <= kMaxSection; ++n) {
        std::string heading = fmt::format("[{}_", n);
        while (at < count && !starts_with(t.m_lines[at], heading)) ++at;
        if (at == count) break;  // this and all later sections stay unresolved
        t.m_section_start[static_cast<size_t>(n)] = ++at;
    }
    return t;
}

size_t LanguageTable::section_start(int section) const {
    if (section < 1 || section > kMaxSection) return m_lines.size();
    return m_section_start[static_cast<size_t>(section)];
}

std::string LanguageTable::lookup_text(uint32_t id) const {
    if (id == 0) return {};
    const std::string key = text_key(id);
    // Scans from the section's first body line up to the next section heading.
    for (size_t i = section_start(text_section(id)); i < m_lines.size(); ++i) {
        const std::string& line = m_lines[i];
        if (is_section_heading(line)) break;
        if (!starts_with(line, key)) continue;
        std::string text = line.substr(key.size());
        // Following lines up to the next one starting with '[' are joined with CRLF. Indexing [0]
        // is possible because no stored line is empty.
        for (size_t k = i + 1; k < m_lines.size() && m_lines[k][0] != '['; ++k) {
            text += "\r\n";
            text += m_lines[k];
        }
        return text;
    }
    return {};
}

HeaderCharTable LanguageTable::header_chars() const {
    HeaderCharTable table;
    for (uint32_t k = 1; k <= 255; ++k) {
        // Entries are the keys [1], [2] and so on of section 8, read in order until the first
        // missing or empty one.
        std::string entry = lookup_text(8u | (k << 8));
        if (entry.empty()) break;
        size_t i = 0;
        char32_t c = next_code_point(entry, i);
        // An entry is its character, one separator character, then the replacement.
        if (i < entry.size()) next_code_point(entry, i);  // the separator
        // An entry whose first character is broken is skipped, but the entries after it are still
        // read.
        if (c != kBroken) table.add(c, std::string_view(entry).substr(i));
    }
    return table;
}

std::string find_language_file(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    // Increment with an error code: a folder that vanishes while it is read ends the
    // search instead of throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Eleven characters is "KVlang_" plus ".txt", so the part between them may be empty.
        if (name.size() < 11 || !starts_with(name, "KVlang_") ||
            name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) names.push_back(std::move(name));
    }
    if (names.empty()) return {};
    // When several files match, the one that sorts first by name wins.
    std::sort(names.begin(), names.end());
    return (dir / names.front()).string();
}

Result<LanguageTable> load_language_table(const std::string& path) {
    // A file over the size limit fails with too_large before any parsing.
    Result<std::string> content = read_small_file(path, kMaxLanguageFileBytes);
    if (!content) return content.status();
    return LanguageTable::from_bytes(*content);
}

}  // namespace kv
