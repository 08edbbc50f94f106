/*
 * Parses and formats numbers without going through the C locale. Parsing trims blanks and requires
 * from_chars to consume all of the remaining text, formatting goes through {fmt}, and rounding
 * uses nearbyint, which rounds ties to even under the default rounding mode.
 */
#include "core/numbers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace kv {

std::string_view trim(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && (t[b] == ' ' || t[b] == '\t' || t[b] == '\r' || t[b] == '\n')) ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\r' || t[e - 1] == '\n'))
        --e;
    return t.substr(b, e - b);
}

std::string to_upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::optional<double> parse_double(std::string_view text, bool accept_comma) {
    std::string s(trim(text));
    if (s.empty()) return std::nullopt;
    // Every comma becomes a point, so "1,5" reads as 1.5, but "1,000.5" turns into "1.000.5" and
    // fails.
    if (accept_comma)
        for (char& c : s)
            if (c == ',') c = '.';
    size_t start = 0;
    if (s[0] == '+') {  // from_chars refuses a leading plus
        start = 1;
        // A second sign as in "+-3" is refused here, because from_chars would otherwise accept the
        // minus after the skipped plus.
        if (s.size() > 1 && (s[1] == '+' || s[1] == '-')) return std::nullopt;
    }
    double v = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // The check on ptr rejects trailing text, so "1.5x" gives nullopt instead of 1.5.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return v;
}

std::optional<int64_t> parse_int(std::string_view text) {
    std::string_view s = trim(text);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

double round_even(double v) { return std::nearbyint(v); }

int64_t round_to_int64(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);
    // The constant is 2^63; a double at or above it would overflow the cast, so it saturates
    // instead, and -2^63 itself maps to the minimum.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

std::string format_double(double v) { return fmt::format("{}", v); }

std::string format_fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

std::string format_exponent14(double v) {
    // Gives one digit before the point and 13 after it, which makes 14 significant digits, with at
    // least two exponent digits.
    std::string s = fmt::format("{:.13E}", v);
    return s;
}

}  // namespace kv
