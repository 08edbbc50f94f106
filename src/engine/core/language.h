#pragma once
// User-visible texts are German, each with a number (text id); a loaded language file
// may replace any of them. tr(id, german) gives the replacement or the German text.

#include <cstdint>
#include <map>
#include <mutex>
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
    /// Every German text passed here is remembered with its id (see asked_texts()); a
    /// text passed with id 0 takes the id it was passed with before, if any.
    std::string tr(uint32_t id, std::string_view german) const;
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

    /// Every German text tr() was asked for so far, with the id it was asked with (0 for
    /// a text without one; the last id when a text came with several). The desktop tests
    /// compare what the windows show against this list to find texts left untranslated.
    std::map<std::string, uint32_t, std::less<>> asked_texts() const;

private:
    // The texts asked for; tr() is const and may be called from any thread.
    struct Asked {
        Asked() = default;
        Asked(const Asked& other) : texts(other.copy()) {}
        Asked& operator=(const Asked& other) {
            if (this != &other) {
                auto copied = other.copy();
                std::lock_guard lock(mutex);
                texts = std::move(copied);
            }
            return *this;
        }
        std::map<std::string, uint32_t, std::less<>> copy() const {
            std::lock_guard lock(mutex);
            return texts;
        }
        mutable std::mutex mutex;
        std::map<std::string, uint32_t, std::less<>> texts;
    };

    mutable Asked m_asked;
    std::unordered_map<uint32_t, std::string> m_texts;
    LanguageTable m_table;
    HeaderCharTable m_header_chars;
    bool m_loaded = false;
};

}  // namespace kv
