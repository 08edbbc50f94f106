/*
 * Resolves user-visible texts. tr records each German text with its id under a mutex, then looks
 * the id up first among texts given with set() and then in the loaded table, falling back to
 * German. Loading swaps in a new table and rebuilds the header character table from it.
 */
#include "core/language.h"

#include <utility>

namespace kv {

std::string Language::tr(uint32_t id, std::string_view german) const {
    {
        // A text without a number of its own takes the number it was asked with elsewhere
        // (a command's caption in the menu and in its dialog's title).
        std::lock_guard lock(m_asked.mutex);
        auto it = m_asked.texts.find(german);
        if (it == m_asked.texts.end())
            m_asked.texts.emplace(std::string(german), id);
        else if (id != 0)
            it->second = id;
        else
            id = it->second;
    }
    std::string text = lookup(id);
    return text.empty() ? std::string(german) : text;
}

std::map<std::string, uint32_t, std::less<>> Language::asked_texts() const {
    return m_asked.copy();
}

std::string Language::lookup(uint32_t id) const {
    auto it = m_texts.find(id);
    if (it != m_texts.end()) return it->second;
    // The table is consulted only once a file was loaded. Otherwise a missing id gives an empty
    // text.
    return m_loaded ? m_table.lookup_text(id) : std::string();
}

void Language::clear() {
    m_texts.clear();
    m_table = LanguageTable();
    m_header_chars = HeaderCharTable::builtin();
    m_loaded = false;
}

void Language::use_table(LanguageTable table) {
    m_table = std::move(table);
    m_header_chars = m_table.header_chars();
    m_loaded = true;
}

Status Language::load_file(const std::string& path) {
    Result<LanguageTable> table = load_language_table(path);
    if (!table) return table.status();
    // Reached only on success, so a failed read leaves the previous table and header characters in
    // place.
    use_table(std::move(*table));
    return Status::success();
}

Status Language::load_from_folder(const std::string& folder) {
    std::string path = find_language_file(folder);
    if (path.empty()) return {Error::io, "no language file KVlang_*.txt in " + folder};
    return load_file(path);
}

}  // namespace kv
