#pragma once
// The eight most recently opened or saved files, newest first, as shown at the end of
// the "&Datei" menu. Empty entries are unused places.

#include <array>
#include <string>
#include <string_view>

namespace kv {

using RecentFiles = std::array<std::string, 8>;

/// Puts `path` at the top. A path without directory gets `open_dir` in front. A path
/// already in the list (compared case-insensitively) moves up; otherwise every entry
/// moves down one place and the eighth is dropped. An empty path changes nothing.
void add_recent_file(RecentFiles& files, std::string_view path, std::string_view open_dir);

/// Removes entry `index` (0..7); the entries behind it move up. Other indices are ignored.
void remove_recent_file(RecentFiles& files, int index);

/// Directory part of a path ("" when there is none), without the trailing separator.
std::string directory_of(std::string_view path);

}  // namespace kv
