#pragma once
// Locale-independent numbers. The GUI library sets the C locale from the environment,
// so data never goes through printf("%f"), strtod or iostreams; everything here uses
// from_chars/to_chars or {fmt}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

/// Reads a real number; leading and trailing blanks are skipped. With `accept_comma`
/// a "," counts as the decimal separator (numbers typed by the user, FITS card values).
/// Accepts "1", "1.5", "-2.5E+03", ".5", "+3"; nothing else may follow the number.
std::optional<double> parse_double(std::string_view text, bool accept_comma = true);

/// Reads a whole number in decimal; blanks around it are skipped.
std::optional<int64_t> parse_int(std::string_view text);

/// Nearest integer, ties to even (the program's one rounding rule).
double round_even(double v);

/// round_even into an int64, saturating at the type's limits; NaN gives 0.
int64_t round_to_int64(double v);

/// Shortest text that reads back as the same double, "." as separator.
std::string format_double(double v);

/// Fixed format with `decimals` digits behind ".".
std::string format_fixed(double v, int decimals);

/// FITS exponent format with 14 significant digits: "1.0000000000000E+02".
std::string format_exponent14(double v);

/// Blanks removed at both ends.
std::string_view trim(std::string_view text);

/// ASCII upper case.
std::string to_upper(std::string_view text);

}  // namespace kv
