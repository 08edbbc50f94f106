/*
 * Reads and writes the resize dialog's size-ratio files. Saving checks both factors with
 * positive_factor, builds the CRLF text in format_resize_preset, converts it to Windows-1252 and
 * writes it atomically to the path ending in ".kvg". Loading reads at most kMaxFileBytes, then
 * parse_resize_preset converts the text to UTF-8, splits it into trimmed lines and checks the line
 * count and each line in turn.
 */
#include "process/geometry/resize_presets.h"

#include <cmath>
#include <vector>

#include "core/atomic_file.h"
#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {
namespace {

constexpr size_t kMaxFileBytes = 4096;  // four short lines when written by us

// Splits on '\n', drops one '\r' before it and trims each line, then drops blank lines at the end,
// so "2\r\n3\r\n\r\n" gives {"2", "3"}. Blank lines in the middle stay and count as lines.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(trim(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Passes only text that parse_double accepts as a finite value above 0, so 0, negatives and
// infinities fail.
bool positive_factor(std::string_view text) {
    std::optional<double> v = parse_double(text);
    return v && std::isfinite(*v) && *v > 0;
}

Status bad(std::string detail) {
    return {Error::format, std::move(detail)};
}

}  // namespace

std::string format_resize_preset(const ResizePreset& p) {
    std::string out = p.horizontal + "\r\n" + p.vertical + "\r\n";
    if (p.method) out += std::to_string(*p.method) + "\r\n";
    if (p.method && p.anti_moire) out += *p.anti_moire ? "AMF\r\n" : "noAMF\r\n";
    return out;
}

Result<ResizePreset> parse_resize_preset(std::string_view text) {
    const std::vector<std::string> lines = split_lines(cp1252_to_utf8(text));
    // The count is checked first, so indexing lines[0] and lines[1] below is in range.
    if (lines.size() < 2) return bad("a size-ratio file needs two factor lines");
    if (lines.size() > 4) return bad("a size-ratio file has at most four lines");
    ResizePreset p;
    p.horizontal = lines[0];
    p.vertical = lines[1];
    // The factor text is stored as typed rather than as the parsed number, so a saved file repeats
    // it unchanged.
    if (!positive_factor(p.horizontal) || !positive_factor(p.vertical))
        return bad("the factors must be numbers above 0");
    if (lines.size() >= 3) {
        std::optional<int64_t> m = parse_int(lines[2]);
        if (!m || *m < 0 || *m > 4) return bad("the interpolation must be 0 to 4");
        p.method = int(*m);
    }
    if (lines.size() == 4) {
        if (lines[3] == "AMF")
            p.anti_moire = true;
        else if (lines[3] == "noAMF")
            p.anti_moire = false;
        else
            return bad("the fourth line must be AMF or noAMF");
    }
    return p;
}

// Only a dot after the last '/' counts as an extension: "a/b.txt" gives "a/b.kvg", while "a.dir/b"
// gives "a.dir/b.kvg".
std::string with_resize_preset_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + ".kvg";
    return path + ".kvg";
}

Status save_resize_preset(const std::string& path, const ResizePreset& preset) {
    // The same factor check as the parser's, but reported as bad_parameter because the caller's
    // values are at fault, not a file.
    if (!positive_factor(preset.horizontal) || !positive_factor(preset.vertical))
        return {Error::bad_parameter, "the factors must be numbers above 0"};
    return write_file_atomically(with_resize_preset_extension(path),
                                 utf8_to_cp1252(format_resize_preset(preset)));
}

Result<ResizePreset> load_resize_preset(const std::string& path) {
    Result<std::string> text = read_small_file(path, kMaxFileBytes);
    if (!text) return text.status();
    return parse_resize_preset(*text);
}

}  // namespace kv
