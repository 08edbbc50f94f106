#include "core/language.h"

#include <utility>

namespace kv {

std::string Language::lookup(uint32_t id) const {
    auto it = m_texts.find(id);
    if (it != m_texts.end()) return it->second;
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
    use_table(std::move(*table));
    return Status::success();
}

Status Language::load_from_folder(const std::string& folder) {
    std::string path = find_language_file(folder);
    if (path.empty()) return {Error::io, "no language file KVlang_*.txt in " + folder};
    return load_file(path);
}

}  // namespace kv
