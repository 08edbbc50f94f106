#pragma once
// User-visible texts are German, each with a number (text id); a loaded language file
// may replace any of them. tr(id, german) gives the replacement or the German text.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/language_file.h"
#include "core/status.h"

namespace kv {

class Language {
public:
    Language() : m_header_chars(HeaderCharTable::builtin()) {}

    /// The replacement text for `id` (UTF-8), or the German text when there is none or
    /// the replacement is empty.
    std::string tr(uint32_t id, std::string_view german) const {
        std::string text = lookup(id);
        return text.empty() ? std::string(german) : text;
    }
    /// The replacement text, empty when there is none: a text given with set() first,
    /// then the loaded language file.
    std::string lookup(uint32_t id) const;
    /// Replaces one text (on top of the language file, if any).
    void set(uint32_t id, std::string text) { m_texts[id] = std::move(text); }
    /// Back to German: drops the language file and every text given with set().
    void clear();
    /// True when no text is replaced at all.
    bool empty() const { return !m_loaded && m_texts.empty(); }

    /// True when a language file was read; the faces then translate their captions.
    bool loaded() const { return m_loaded; }
    /// Uses `table` as the language file.
    void use_table(LanguageTable table);
    /// Reads the language file of `folder` (find_language_file). On failure, or when the
    /// folder has none, nothing changes and the error says why.
    Status load_from_folder(const std::string& folder);
    /// Reads one language file. On failure nothing changes.
    Status load_file(const std::string& path);
    /// The loaded file's lines and sections (empty when none is loaded).
    const LanguageTable& table() const { return m_table; }

    /// How texts for FITS headers spell characters outside printable ASCII: the language
    /// file's section 8 when one is loaded, else umlauts and sharp s spelled out.
    const HeaderCharTable& header_chars() const { return m_header_chars; }
    /// `utf8` made fit for a FITS header card with header_chars().
    std::string header_text(std::string_view utf8) const { return m_header_chars.apply(utf8); }

private:
    std::unordered_map<uint32_t, std::string> m_texts;
    LanguageTable m_table;
    HeaderCharTable m_header_chars;
    bool m_loaded = false;
};

}  // namespace kv
