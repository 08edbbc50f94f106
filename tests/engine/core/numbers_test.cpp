/*
 * Checks the engine's number helpers against fixed expectations: parsing doubles and ints from
 * text, fixed and exponent formatting, and ties-to-even rounding. The double cases form a table of
 * text, whether a comma may serve as the decimal point, and the expected value, where an empty
 * optional means the text must be rejected.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace kv {
namespace {

struct ParseCase {
    const char* text;
    bool accept_comma;
    std::optional<double> expected;
};

TEST(Numbers, ParseDoubleTable) {
    const ParseCase cases[] = {
        {"1", true, 1.0},          {" 2.5 ", true, 2.5},     {"2,5", true, 2.5},
        {"2,5", false, {}},        {"-1.5E+03", true, -1500}, {"+3", true, 3.0},
        {".5", true, 0.5},         {"", true, {}},           {"abc", true, {}},
        {"1.5x", true, {}},        {"++1", true, {}},        {"1e400", true, {}},
    };
    for (const auto& c : cases) {
        auto v = parse_double(c.text, c.accept_comma);
        // Acceptance is compared first, so a case that should fail but parses, or the reverse, is
        // still reported even though there is no value to compare.
        EXPECT_EQ(v.has_value(), c.expected.has_value()) << c.text;
        if (v && c.expected) {
            EXPECT_DOUBLE_EQ(*v, *c.expected) << c.text;
        }
    }
}

TEST(Numbers, IgnoresTheProcessLocale) {
    // A German locale would make strtod stop at "."; ours must not care.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next setlocale call.
    std::string saved = old ? old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(parse_double("1.25"), 1.25);
    EXPECT_EQ(format_fixed(1.25, 2), "1.25");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Numbers, RoundingIsTiesToEven) {
    EXPECT_EQ(round_even(0.5), 0);
    EXPECT_EQ(round_even(1.5), 2);
    EXPECT_EQ(round_even(2.5), 2);
    EXPECT_EQ(round_even(-2.5), -2);
    // Values beyond the int64 range saturate, and NaN gives 0.
    EXPECT_EQ(round_to_int64(1e30), INT64_MAX);
    EXPECT_EQ(round_to_int64(NAN), 0);
}

TEST(Numbers, FitsExponentFormat) {
    EXPECT_EQ(format_exponent14(100), "1.0000000000000E+02");
    EXPECT_EQ(format_exponent14(-9), "-9.0000000000000E+00");
    EXPECT_EQ(format_exponent14(1.5e-120), "1.5000000000000E-120");
}

TEST(Numbers, ParseInt) {
    EXPECT_EQ(parse_int(" 42 "), 42);
    EXPECT_EQ(parse_int("-7"), -7);
    EXPECT_FALSE(parse_int("4.2"));
    EXPECT_FALSE(parse_int("99999999999999999999"));
}

}  // namespace
}  // namespace kv
