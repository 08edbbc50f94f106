#pragma once
// The commands the user started last from a menu, for "Letzte Funktionen" and for the
// three captions kept in the settings. Commands are known by their menu caption
// without the "&" accelerator marks.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

/// `caption` with every "&" removed ("&&" gives one "&").
std::string strip_accelerators(std::string_view caption);

class LastCommands {
public:
    static constexpr int kCapacity = 10;

    /// Records a command; one already recorded becomes the newest again. Captions are
    /// compared and stored without "&"; an empty caption is ignored.
    void record(std::string_view caption);
    /// Recorded captions, newest first (at most kCapacity).
    const std::vector<std::string>& newest_first() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

    /// The three newest captions for the settings ("" where there is none).
    std::array<std::string, 3> newest_three() const;
    /// Records the captions kept in the settings so that the first is the newest.
    void restore(const std::array<std::string, 3>& newest_first);

private:
    std::vector<std::string> m_entries;
};

}  // namespace kv
