/*
 * Tests HeaderCards, a list of header cards that ends in END. It covers the minimal layout from
 * make_minimal, switching to three planes and back, and setting integer, real, text and raw cards.
 * It also covers appending HISTORY entries and reading an observation date. The helpers build a
 * fresh header, 640x480 unless told otherwise, and drop trailing blanks, so cards compare without
 * their padding.
 */
#include "image/header_cards.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

HeaderCards minimal(int w = 640, int h = 480) {
    HeaderCards c;
    c.make_minimal(w, h, false, 0);
    return c;
}

TEST(HeaderCards, MinimalHeaderLayout) {
    HeaderCards c = minimal(640, 480);
    auto lines = c.header_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "NAXIS1  =                  640 ");
    EXPECT_EQ(lines[3].find("640") + 3, 30u);  // number ends in column 30
    EXPECT_EQ(trimmed(lines[4]), "NAXIS2  =                  480");
    EXPECT_EQ(lines[5], "END");
    EXPECT_EQ(c.find_end(), 5);
}

TEST(HeaderCards, ColourAndMonochrome) {
    HeaderCards c = minimal();
    c.make_colour(1);
    auto lines = c.header_lines();
    ASSERT_EQ(lines.size(), 8u);
    // lines[2] is the axis count card; index 29 is column 30, where its single digit now reads 3.
    EXPECT_EQ(lines[2][29], '3');
    EXPECT_EQ(lines[5], "NAXIS3  =                    3");
    EXPECT_EQ(lines[6], "CTYPE3  = 'YUV     '");
    c.make_colour(1);  // already colour: unchanged
    EXPECT_EQ(c.header_lines(), lines);
    c.make_monochrome();
    // The monochrome header must equal a fresh minimal one card for card, so the plane cards are
    // taken out again and not just changed.
    EXPECT_EQ(c.header_lines(), minimal().header_lines());
}

TEST(HeaderCards, SetCardForms) {
    HeaderCards c = minimal();
    c.set_integer("EXPTIME", 30.5);   // ties to even: 30
    c.set_real("BZERO", 32768);
    c.set_real("BSCALE", -1.5);
    c.set_text("OBJECT", "M31");
    c.set_raw("COMMENT BLANK ", "9");
    auto l = c.header_lines();
    // The five new cards go in before END: the six minimal lines plus five give eleven.
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(trimmed(l[5]), "EXPTIME =                   30");
    EXPECT_EQ(trimmed(l[6]), "BZERO   =  3.2768000000000E+04");
    EXPECT_EQ(trimmed(l[7]), "BSCALE  = -1.5000000000000E+00");
    EXPECT_EQ(trimmed(l[8]), "OBJECT  = 'M31'");
    EXPECT_EQ(trimmed(l[9]), "COMMENT BLANK 9");
    EXPECT_EQ(l[10], "END");
    // A card written by a setter fills all 80 columns.
    EXPECT_EQ(l[5].size(), 80u);
    // Replacing keeps the place and the keyword part.
    c.set_text("OBJECT", "M42");
    EXPECT_EQ(trimmed(c.header_lines()[8]), "OBJECT  = 'M42'");
    EXPECT_EQ(c.header_lines().size(), 11u);
    // card_value returns only the value, without the keyword, the equals sign or the quotes.
    EXPECT_EQ(c.card_value("OBJECT"), "M42");
    EXPECT_EQ(c.card_value("BZERO", true), "3.2768000000000E+04");
    // find_card gives -1 for a keyword that is not present.
    EXPECT_EQ(c.find_card("MISSING"), -1);
}

TEST(HeaderCards, ManyInsertionsGrowTheList) {
    HeaderCards c = minimal();
    // Each keyword K0 to K99 adds one card before END, so 6 + 100 lines result.
    for (int i = 0; i < 100; ++i) c.set_integer("K" + std::to_string(i), i);
    auto l = c.header_lines();
    ASSERT_EQ(l.size(), 106u);
    EXPECT_EQ(l.back(), "END");
    // K99 is the last one inserted and sits just before END, at index 104.
    EXPECT_EQ(trimmed(l[104]), "K99     =                   99");
}

TEST(HeaderCards, HistoryExtendsLastCardOrStartsNewOne) {
    HeaderCards c = minimal();
    // Two entries in a row share one HISTORY card, joined by a comma and a blank.
    c.append_history("Gauss");
    c.append_history("Median");
    auto l = c.header_lines();
    EXPECT_EQ(trimmed(l[5]), "HISTORY Gauss, Median");
    EXPECT_EQ(l[6], "END");

    std::string long_text(66, 'x');
    c.append_history(long_text);  // 21 + 2 + 66 > 80: new card behind the last one
    l = c.header_lines();
    EXPECT_EQ(trimmed(l[6]), "HISTORY " + long_text);
    EXPECT_EQ(l[7], "END");

    // Non-ASCII text is spelled out in ASCII before it is written.
    c.append_history("Größe");
    EXPECT_EQ(trimmed(c.header_lines()[7]), "HISTORY Groesse");
}

TEST(HeaderCards, HistoryIgnoresProcessingDateCard) {
    HeaderCards c = minimal();
    // A HISTORY card holding the processing-date text is not extended; the next entry starts a
    // card of its own.
    c.insert_card_before_end("HISTORY Bearbeitet am 1.1.2020");
    c.append_history("Gauss");
    auto l = c.header_lines();
    EXPECT_EQ(trimmed(l[5]), "HISTORY Bearbeitet am 1.1.2020");
    EXPECT_EQ(trimmed(l[6]), "HISTORY Gauss");
    EXPECT_EQ(l[7], "END");
}

TEST(HeaderCards, HistoryNeedsSixEntries) {
    HeaderCards c;
    // grow_to(3) gives three entries and no END; with fewer than six, append_history adds nothing.
    c.grow_to(3);
    c.append_history("x");
    EXPECT_EQ(c.size(), 3);
}

// Each case sets DATE-OBS, and TIME-OBS when given, and expects the day count with the time as a
// fraction of a day, or no result for an impossible or unreadable date. 12:00 adds 0.5, and 06:00
// inside a combined date-time adds 0.25; the day-first form with slashes and the two-digit year
// give the same day.
TEST(HeaderCards, DateTimeForms) {
    struct Case {
        const char* date;
        const char* time;
        double expected_days;  // -1: none
    };
    // 2020-03-15 is day 43905 since 1899-12-30.
    const Case cases[] = {
        {"2020-03-15", "12:00:00", 43905.5},
        {"2020-03-15T06:00:00", "", 43905.25},
        {"15/03/2020", "00:00:00", 43905},
        {"20-03-15", "", 43905},
        {"2020-02-30", "", -1},
        {"garbage", "", -1},
    };
    for (const auto& cs : cases) {
        HeaderCards c = minimal();
        c.set_text("DATE-OBS", cs.date);
        if (*cs.time) c.set_text("TIME-OBS", cs.time);
        auto dt = c.header_date_time();
        if (cs.expected_days < 0) {
            EXPECT_FALSE(dt) << cs.date;
        } else {
            ASSERT_TRUE(dt) << cs.date;
            EXPECT_NEAR(dt->days, cs.expected_days, 1e-9) << cs.date;
            EXPECT_TRUE(dt->from_observation);
        }
    }
    // With only a DATE card the date is still found, but from_observation is false.
    HeaderCards c = minimal();
    c.set_text("DATE", "2020-03-15");
    auto dt = c.header_date_time();
    ASSERT_TRUE(dt);
    EXPECT_FALSE(dt->from_observation);
}

}  // namespace
}  // namespace kv
