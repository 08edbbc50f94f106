/*
 * Edits a FITS header held as a vector of card strings, where cards are found by their leading
 * text and END marks the end of the header, with spare entries behind it. Keyword cards are built
 * from a 10-character head followed by a right-aligned integer, an exponent number or a quoted
 * string, then padded to 80 characters. set_card and remove keep the array length fixed by
 * dropping or adding a trailing entry, while make_colour and append_history may lengthen it. The
 * recording time is read from DATE-OBS/TIME-OBS, UT or DATE/TIME cards and turned into days since
 * 1899-12-30.
 */
#include "image/header_cards.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/language_file.h"
#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {
namespace {

constexpr size_t kCardLength = 80;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Cuts to 80 characters and pads with spaces, so "END" becomes END followed by 77 blanks.
std::string pad80(std::string_view text) {
    std::string s(text.substr(0, kCardLength));
    s.resize(kCardLength, ' ');
    return s;
}

// The value part of a card, characters 11 onward (after "KEYWORD = ").
std::string value_part(std::string_view text, bool raw, bool integer, bool numeric,
                       double number) {
    // Right-aligned in 20 characters, so after the 10-character head the last digit sits in column
    // 30.
    if (numeric && integer) return fmt::format("{:>20}", round_to_int64(number));
    if (numeric) {
        std::string e = format_exponent14(number);
        // Non-negative numbers get a leading space, the place a minus sign takes in negative ones.
        return number >= 0 ? " " + e : e;
    }
    if (!raw) {
        std::string quoted(1, '\'');  // built stepwise: g++ 12 warns falsely on "'" + s
        quoted.append(text);
        quoted.push_back('\'');
        return quoted;
    }
    return std::string(text);
}

}  // namespace

void HeaderCards::set(int i, std::string_view text) {
    // Cut to 80 characters but not padded.
    m_cards[static_cast<size_t>(i)] = std::string(text.substr(0, kCardLength));
}

void HeaderCards::grow_to(int n) {
    if (size() < n) m_cards.resize(static_cast<size_t>(n));
}

int HeaderCards::find_end() const {
    // Starts at 1, so entry 0 never counts as END; callers test the result against size().
    for (int i = 1; i < size(); ++i)
        if (starts_with(m_cards[static_cast<size_t>(i)], "END")) return i;
    return size();
}

int HeaderCards::find_card(std::string_view prefix) const {
    // Skips SIMPLE, BITPIX and NAXIS at 0..2, and never looks at the last entry.
    for (int i = 3; i < size() - 1; ++i)
        if (starts_with(m_cards[static_cast<size_t>(i)], prefix)) return i;
    return -1;
}

std::vector<std::string> HeaderCards::header_lines() const {
    // Without END this gives size()-1, so every entry is returned; an empty array gives an empty
    // list.
    int end = std::min(find_end(), size() - 1);
    std::vector<std::string> lines;
    for (int i = 0; i <= end; ++i) lines.push_back(m_cards[static_cast<size_t>(i)]);
    return lines;
}

void HeaderCards::insert(int i, std::string_view text) {
    m_cards.insert(m_cards.begin() + i, std::string(text.substr(0, kCardLength)));
}

void HeaderCards::remove(int i) {
    m_cards.erase(m_cards.begin() + i);
    m_cards.emplace_back();  // the array keeps its length, as the spare entry behind END
}

void HeaderCards::set_card(std::string_view keyword, std::string_view text, bool raw,
                           bool integer, bool numeric, double number) {
    int end = find_end();
    // Without END the array is grown to at least 6 entries and END is appended behind them, so the
    // insertion below has a place.
    if (end >= size()) {
        // No END card: make one at the array's end so that insertion has a place.
        grow_to(std::max(size(), 6));
        end = size();
        m_cards.emplace_back("END");
    }
    int found = -1;
    for (int i = 0; i <= end && i < size(); ++i)
        if (starts_with(m_cards[static_cast<size_t>(i)], keyword)) {
            found = i;
            break;
        }
    std::string head;
    if (found >= 0) {
        // A card that already exists keeps its own first 10 characters (keyword and "= "), padded
        // with blanks if it was shorter.
        head = m_cards[static_cast<size_t>(found)].substr(0, 10);
        head.resize(10, ' ');
    } else if (keyword.size() < 9) {
        // A short keyword is left-aligned in 8 characters, so "EXPTIME" gives "EXPTIME = ".
        head = fmt::format("{:<8}= ", keyword);
    } else {
        head = std::string(keyword);
    }
    std::string card;
    // A raw value with a long keyword gets no "= " head: keyword and text are joined directly.
    if (raw && keyword.size() >= 9)
        card = std::string(keyword) + std::string(text);
    else
        card = head + value_part(text, raw, integer, numeric, number);
    card = pad80(card);
    if (found >= 0) {
        m_cards[static_cast<size_t>(found)] = card;
        return;
    }
    // When END is the last entry, pop_back would remove END itself; growing first means a spare
    // entry is dropped. Example: size 6 with END at 5 grows to 14, the insert makes 15 with END at
    // 6, and the pop returns it to 14.
    if (size() - end < 2) grow_to(size() + 8);
    m_cards.insert(m_cards.begin() + end, card);
    m_cards.pop_back();  // the array keeps its length; a spare entry was consumed
}

void HeaderCards::insert_card_before_end(std::string_view text) {
    int end = find_end();
    // Needs an entry behind END for the new END; without END (end == size()) this grows the array
    // by 8.
    if (end + 2 > size()) grow_to(end + 8);
    m_cards[static_cast<size_t>(end)] = pad80(text);
    m_cards[static_cast<size_t>(end + 1)] = "END";
}

void HeaderCards::append_history(std::string_view text_utf8, const HeaderCharTable* chars) {
    // Headers with fewer than 6 entries are left unchanged.
    if (size() < 6) return;
    std::string text = chars ? chars->apply(text_utf8) : fits_ascii(text_utf8);
    int end = find_end();
    int last = -1;
    for (int i = 3; i < end && i < size(); ++i) {
        const std::string& c = m_cards[static_cast<size_t>(i)];
        // Cards starting with "HISTORY Bearbeitet" are passed over, so text is never appended to
        // them.
        if (starts_with(c, "HISTORY") && !starts_with(c, "HISTORY Bearbeitet")) last = i;
    }
    if (last >= 0) {
        const std::string& c = m_cards[static_cast<size_t>(last)];
        size_t used = c.find_last_not_of(' ');
        size_t len = used == std::string::npos ? 0 : used + 1;
        // Joins with ", " only if the result fits 80 characters; a last card using 70 characters
        // accepts text of up to 8.
        if (len + 2 + text.size() <= kCardLength) {
            m_cards[static_cast<size_t>(last)] = pad80(c.substr(0, len) + ", " + text);
            return;
        }
    }
    // The new card goes behind the last HISTORY card or, without one, at END, pushing END down.
    int at = last >= 0 ? last + 1 : std::min(end, size());
    if (end + 2 > size()) grow_to(size() + 8);
    m_cards.insert(m_cards.begin() + at, pad80("HISTORY " + text));
    // A non-empty last entry is kept, so in that case the array grows by one.
    if (m_cards.back().empty()) m_cards.pop_back();
}

void HeaderCards::make_minimal(int width, int height, bool colour, int colour_model) {
    // grow_to never shrinks, so entries past 30 are cleared by the loop as well.
    grow_to(30);
    m_cards[0] = "SIMPLE  =                    T";
    m_cards[1] = "BITPIX  =                   16";
    m_cards[2] = "NAXIS   =                    2";
    // The bare NAXIS1 and NAXIS2 keywords are filled in by update_image_size.
    m_cards[3] = "NAXIS1";
    m_cards[4] = "NAXIS2";
    m_cards[5] = "END";
    for (size_t i = 6; i < m_cards.size(); ++i) m_cards[i].clear();
    update_image_size(width, height);
    if (colour) make_colour(colour_model);
}

void HeaderCards::update_image_size(int width, int height) {
    bool done1 = false, done2 = false;
    // The last entry is never touched, and the loop stops once both cards have been updated.
    for (int i = 0; i < size() - 1 && !(done1 && done2); ++i) {
        std::string& c = m_cards[static_cast<size_t>(i)];
        if (c.size() <= 5) continue;
        bool is1 = starts_with(c, "NAXIS1"), is2 = starts_with(c, "NAXIS2");
        if (!is1 && !is2) continue;
        // Short cards are rebuilt as keyword, "=" and blanks, 31 characters, so the replace below
        // stays in range.
        if (c.size() < 31) c = std::string(is1 ? "NAXIS1  =" : "NAXIS2  =") + std::string(22, ' ');
        std::string num = std::string(10, ' ') + std::to_string(is1 ? width : height) + " ";
        // The number ends in column 30 with a blank after it; for a width of 640 the last 11
        // characters of num are seven blanks, "640" and a blank.
        c.replace(20, 11, num.substr(num.size() - 11));
        (is1 ? done1 : done2) = true;
    }
}

void HeaderCards::make_colour(int colour_model) {
    int naxis = -1;
    for (int i = 0; i < std::min(11, size()); ++i)
        if (starts_with(m_cards[static_cast<size_t>(i)], "NAXIS ")) {
            naxis = i;
            break;
        }
    if (naxis >= 0) {
        std::string& c = m_cards[static_cast<size_t>(naxis)];
        // c[29] is column 30, the NAXIS value; if it is already 3, returning here keeps NAXIS3 and
        // CTYPE3 from being added twice.
        if (c.size() >= 30 && c[29] == '3') return;
        if (c.size() < 30) c.resize(30, ' ');
        c[29] = '3';
    }
    int n2 = -1;
    for (int i = 0; i < size(); ++i)
        if (starts_with(m_cards[static_cast<size_t>(i)], "NAXIS2")) {
            n2 = i;
            break;
        }
    // Without NAXIS2 only the NAXIS value changes.
    if (n2 < 0) return;
    const char* ctype = colour_model == 1 ? "CTYPE3  = 'YUV     '" : "CTYPE3  = 'RGB     '";
    // Both go in at n2+1, so the second insert lands ahead of the first, giving NAXIS2, NAXIS3,
    // CTYPE3; the array grows by two.
    m_cards.insert(m_cards.begin() + n2 + 1, ctype);
    m_cards.insert(m_cards.begin() + n2 + 1, "NAXIS3  =                    3");
}

void HeaderCards::make_monochrome() {
    for (int i = 1; i <= std::min(10, size() - 1); ++i) {
        std::string& c = m_cards[static_cast<size_t>(i)];
        if (!starts_with(c, "NAXIS ")) continue;
        // A NAXIS value already at 2 returns before any NAXIS3 or CTYPE3 is looked for.
        if (c.size() >= 30 && c[29] == '2') return;
        if (c.size() < 30) c.resize(30, ' ');
        c[29] = '2';
        break;
    }
    int end = find_end();
    for (int i = 0; i < end; ++i) {
        if (!starts_with(m_cards[static_cast<size_t>(i)], "NAXIS3")) continue;
        // remove keeps the array length, so END is searched for again before CTYPE3 is looked for
        // behind NAXIS3.
        remove(i);
        end = find_end();
        for (int k = i; k < end; ++k)
            if (starts_with(m_cards[static_cast<size_t>(k)], "CTYPE3")) {
                remove(k);
                break;
            }
        break;
    }
}

std::string HeaderCards::card_value(std::string_view prefix, bool numeric_field) const {
    for (const std::string& c : m_cards) {
        if (!starts_with(c, prefix)) continue;
        if (c.size() <= 10) return {};
        if (numeric_field) return std::string(trim(std::string_view(c).substr(10, 20)));
        // Quotes are dropped after trimming, so blanks inside them remain: "OBJECT  = 'M 31    '"
        // gives "M 31" followed by four blanks.
        std::string v(trim(std::string_view(c).substr(10, 60)));
        if (!v.empty() && v[0] == '\'') {
            v.erase(0, 1);
            size_t q = v.find('\'');
            if (q != std::string::npos) v.resize(q);
        }
        return v;
    }
    return {};
}

std::optional<double> date_to_days(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || year < 1 || year > 9999) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > dim) return std::nullopt;
    // Days from civil (proleptic Gregorian), then shifted to the 1899-12-30 epoch.
    int y = year - (month <= 2 ? 1 : 0);
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days_since_1970 = static_cast<long>(era) * 146097 + doe - 719468;
    return static_cast<double>(days_since_1970 + 25569);
}

namespace {

// Empty parts are kept: "1..2" gives three parts and an empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t b = 0;
    for (;;) {
        size_t e = s.find(sep, b);
        parts.emplace_back(s.substr(b, e == std::string_view::npos ? s.size() - b : e - b));
        if (e == std::string_view::npos) break;
        b = e + 1;
    }
    return parts;
}

std::optional<double> read_date(const std::string& text, bool two_digit_year) {
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto d = parse_int(parts[0]), m = parse_int(parts[1]), y = parse_int(parts[2]);
    if (!d || !m || !y) return std::nullopt;
    int year = static_cast<int>(*y);
    // Years 0..49 become 2000..2049 and 50..99 become 1950..1999, so 23 gives 2023 and 87 gives
    // 1987.
    if (two_digit_year && year < 100) year += year < 50 ? 2000 : 1900;
    return date_to_days(year, static_cast<int>(*m), static_cast<int>(*d));
}

std::optional<double> read_time(const std::string& text) {
    // A blank time counts as midnight.
    if (trim(text).empty()) return 0.0;
    auto parts = split(trim(text), ':');
    if (parts.empty() || parts.size() > 3) return std::nullopt;
    double h = 0, m = 0, s = 0;
    auto hh = parse_int(parts[0]);
    if (!hh) return std::nullopt;
    h = static_cast<double>(*hh);
    if (parts.size() > 1) {
        auto mm = parse_int(parts[1]);
        if (!mm) return std::nullopt;
        m = static_cast<double>(*mm);
    }
    if (parts.size() > 2) {
        auto ss = parse_double(parts[2]);
        if (!ss) return std::nullopt;
        s = *ss;
    }
    // Seconds up to just below 61 pass; "12:30" gives 45000 / 86400 = 0.520833 days.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s >= 61) return std::nullopt;
    return (h * 3600 + m * 60 + s) / 86400.0;
}

}  // namespace

std::optional<HeaderCards::DateTime> HeaderCards::header_date_time() const {
    std::string date = card_value("DATE-OBS");
    std::string time = card_value("TIME-OBS");
    bool from_obs = true;
    if (date.empty() && time.empty()) {
        date = card_value("DATE ");
        time = card_value("TIME ");
        from_obs = false;
    } else if (time.empty()) {
        // With DATE-OBS but no TIME-OBS, the first 8 characters of a UT card are used.
        time = card_value("UT    ").substr(0, 8);
    }
    // For an ISO form like "2023-05-17T21:04:10", the time comes from behind the T unless a time
    // card already gave one.
    if (size_t t = date.find('T'); t != std::string::npos) {
        if (time.empty()) time = date.substr(t + 1, 8);
        date.resize(t);
    }
    // Decided before the dashed form is rearranged: 10 characters, as in "2023-05-17" or
    // "17.05.2023", mean a four-digit year.
    bool two_digit = date.size() < 10;
    // Dashed dates become day.month.year: "2023-05-17" gives "17.05.2023" and "23-05-17" gives
    // "17.05.23".
    if (date.find('-') != std::string::npos) {
        if (date.size() > 9)
            date = date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
        else if (date.size() >= 8)
            date = date.substr(6, 2) + "." + date.substr(3, 2) + "." + date.substr(0, 2);
        else
            return std::nullopt;
    }
    // Slashed dates are read as day/month/year.
    std::replace(date.begin(), date.end(), '/', '.');
    auto d = read_date(date, two_digit);
    auto t = read_time(time);
    if (!d || !t) return std::nullopt;
    return DateTime{*d + *t, from_obs};
}

}  // namespace kv
