#pragma once
// Size-ratio files (".kvg") of the resize dialog: line 1 the horizontal factor as typed,
// line 2 the vertical factor, line 3 the interpolation index, line 4 "AMF" or "noAMF".
// Lines 3 and 4 may be missing.

#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace kv {

struct ResizePreset {
    std::string horizontal = "1.0";  ///< the factor text as typed
    std::string vertical = "1.0";
    std::optional<int> method;       ///< 0..4; absent when the file has no line 3
    std::optional<bool> anti_moire;  ///< absent when the file has no line 4
};

/// The file text ("\r\n" line ends, Windows-1252 on disk).
std::string format_resize_preset(const ResizePreset& preset);

/// Reads a file text. Error::format when a factor line is missing or is not a number
/// above 0, the method is not a whole number 0..4, the fourth line is neither "AMF" nor
/// "noAMF", or more lines follow.
Result<ResizePreset> parse_resize_preset(std::string_view text);

/// The path with its extension replaced by (or extended with) ".kvg".
std::string with_resize_preset_extension(const std::string& path);

/// "Größenverhältnis speichern": writes atomically to the path with ".kvg" forced.
Status save_resize_preset(const std::string& path, const ResizePreset& preset);

/// "Größenverhältnis öffnen": reads and checks a file; nothing is returned for a file
/// that does not read (Error::io) or does not pass the checks (Error::format).
Result<ResizePreset> load_resize_preset(const std::string& path);

}  // namespace kv
