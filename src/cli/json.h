#pragma once
// Minimal JSON output for the command-line tool (one object per line).

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace kv::cli {

inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

/// A JSON array of strings.
inline std::string json_list(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ",") + json_string(s);
    return "[" + out + "]";
}

/// Shortest text that reads back as the same float; JSON has no NaN or infinity.
inline std::string json_number(float v) {
    if (!std::isfinite(v)) return "null";
    return fmt::format("{}", v);
}

inline std::string json_numbers(const std::vector<float>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + json_number(values[i]);
    return out + "]";
}

}  // namespace kv::cli
