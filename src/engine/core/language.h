#pragma once
// User-visible texts are German, each with a number (text id); a loaded language file
// may replace any of them. tr(id, german) gives the replacement or the German text.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kv {

class Language {
public:
    /// The replacement text for `id` (UTF-8), or the German text when there is none.
    std::string tr(uint32_t id, std::string_view german) const {
        auto it = m_texts.find(id);
        return it == m_texts.end() || it->second.empty() ? std::string(german) : it->second;
    }
    /// The replacement text, empty when there is none.
    std::string lookup(uint32_t id) const {
        auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }
    void set(uint32_t id, std::string text) { m_texts[id] = std::move(text); }
    void clear() { m_texts.clear(); }
    bool empty() const { return m_texts.empty(); }

private:
    std::unordered_map<uint32_t, std::string> m_texts;
};

}  // namespace kv
