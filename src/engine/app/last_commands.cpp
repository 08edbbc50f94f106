/*
 * Keeps menu captions stripped of accelerator marks, newest first, unique and capped at kCapacity;
 * restore replays saved captions oldest first so the first becomes newest.
 */
#include "app/last_commands.h"

#include <algorithm>

namespace kv {

std::string strip_accelerators(std::string_view caption) {
    std::string out;
    out.reserve(caption.size());
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            out += caption[i];
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

void LastCommands::record(std::string_view caption) {
    std::string name = strip_accelerators(caption);
    if (name.empty()) return;
    // Erasing an existing entry before inserting keeps captions unique, so a repeat moves to the
    // front.
    auto it = std::find(m_entries.begin(), m_entries.end(), name);
    if (it != m_entries.end()) m_entries.erase(it);
    m_entries.insert(m_entries.begin(), std::move(name));
    if (m_entries.size() > static_cast<size_t>(kCapacity)) m_entries.resize(kCapacity);
}

std::array<std::string, 3> LastCommands::newest_three() const {
    std::array<std::string, 3> out;
    for (size_t i = 0; i < out.size() && i < m_entries.size(); ++i) out[i] = m_entries[i];
    return out;
}

void LastCommands::restore(const std::array<std::string, 3>& newest_first) {
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) record(*it);
}

}  // namespace kv
