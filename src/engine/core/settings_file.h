#pragma once
// The settings file "kelvarin.ini": a flat list of 56 lines "key: value" in a fixed order,
// Windows-1252, CR LF, closed by a line holding one blank. It is read once at start and
// written once when the main window closes. Reading is forgiving: unknown lines are
// skipped, a value equal to the key's default text changes nothing, and a value that does
// not read leaves its option as it was. Writing replaces the file atomically, so a failed
// save leaves the previous file as it was.

#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/status.h"

namespace kv {

/// File name of the settings file in the program folder and in the fallback folder.
inline constexpr std::string_view kSettingsFileName = "kelvarin.ini";

/// Number of keys the file holds.
inline constexpr int kSettingsKeyCount = 56;

/// Applies the lines of a settings file (Windows-1252 bytes, CR LF or LF) to `settings`.
/// Each line is matched against the keys in file order; the first key the line starts
/// with (case-sensitive) takes the value, which begins two characters after the key
/// (normally ": "). Never fails: garbage, binary or cut-off text only changes the options
/// whose lines read as valid values.
void apply_settings_text(std::string_view cp1252_bytes, Settings& settings);

/// The content of the settings file for `settings`: the 56 keys in order, CR LF line
/// ends, a final line with one blank, Windows-1252. Line breaks inside text values become
/// blanks (they would split the line); a file path that Windows-1252 cannot spell is
/// written empty rather than garbled.
std::string settings_text(const Settings& settings);

/// Reads `path` into `settings`. A missing, unreadable or oversized file gives an error
/// Status and leaves `settings` untouched; the caller then simply starts with the options
/// it has.
Status load_settings(const std::string& path, Settings& settings);

/// Writes `settings` to `path` atomically. On failure the previous file stays as it was
/// and no partial file is left behind.
Status save_settings(const std::string& path, const Settings& settings);

/// The per-user folder for the settings when the program folder cannot be used:
/// $XDG_CONFIG_HOME/kelvarin, or ~/.config/kelvarin when XDG_CONFIG_HOME is unset or not
/// absolute. Empty when neither variable gives a folder.
std::string settings_fallback_folder();

/// The settings file to read at start. Prefers the file at the place the program will
/// write to (so a change saved to the fallback folder is seen at the next start), then
/// the program folder's file, then the fallback folder's file. The returned file may
/// not exist; load_settings then reports it and nothing is read.
std::string settings_path_for_reading(const std::string& program_dir);

/// The settings file to write at the end: the program folder's kelvarin.ini when that
/// folder is writable, otherwise the fallback folder's (the folder is created). Empty
/// when no place can be used.
std::string settings_path_for_writing(const std::string& program_dir);

}  // namespace kv
