#pragma once
// The FITS header of a slot as a list of cards of at most 80 characters. Entries 0..2
// are SIMPLE, BITPIX and NAXIS; the first entry from 1 on that starts with "END" ends
// the header and entries behind it are spare capacity (kept empty here). Cards made by
// the program may be shorter than 80 characters; they are padded when written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class HeaderCharTable;

class HeaderCards {
public:
    /// Number of entries including spare ones (the array length).
    int size() const { return static_cast<int>(m_cards.size()); }
    const std::string& operator[](int i) const { return m_cards[static_cast<size_t>(i)]; }
    /// Replaces entry i, cut to 80 characters.
    void set(int i, std::string_view text);
    /// Grows the array to at least n entries.
    void grow_to(int n);
    /// Drops every entry (size 0).
    void clear() { m_cards.clear(); }

    /// Index of the first entry from 1 on that starts with "END"; size() when none.
    int find_end() const;
    /// First entry in 3 .. size()-2 whose text starts with `prefix`; -1 when none.
    int find_card(std::string_view prefix) const;
    /// Cards from 0 up to and including END (all entries when there is no END).
    std::vector<std::string> header_lines() const;

    /// Replaces or inserts one keyword card (see the .cpp for the value layouts).
    void set_card(std::string_view keyword, std::string_view text, bool raw, bool integer,
                  bool numeric, double number);
    void set_text(std::string_view keyword, std::string_view text) {
        set_card(keyword, text, false, false, false, 0);
    }
    void set_raw(std::string_view keyword, std::string_view text) {
        set_card(keyword, text, true, false, false, 0);
    }
    void set_integer(std::string_view keyword, double value) {
        set_card(keyword, "", false, true, true, value);
    }
    void set_real(std::string_view keyword, double value) {
        set_card(keyword, "", false, false, true, value);
    }
    /// Writes `text` at the END index and a new "END" behind it.
    void insert_card_before_end(std::string_view text);
    /// Removes entry i; the entries behind move up.
    void remove(int i);
    /// Inserts `text` at index i; the entries behind move down.
    void insert(int i, std::string_view text);
    /// Adds `text` (UTF-8) to the last HISTORY card, or a new one. Characters outside
    /// printable ASCII are spelled with `chars` (the language's table,
    /// Language::header_chars()); without one, umlauts and sharp s are spelled out.
    void append_history(std::string_view text, const HeaderCharTable* chars = nullptr);

    /// SIMPLE/BITPIX/NAXIS/NAXIS1/NAXIS2/END for images not read from FITS.
    void make_minimal(int width, int height, bool colour, int colour_model);
    /// Writes width and height into NAXIS1 and NAXIS2 (number ending in column 30).
    void update_image_size(int width, int height);
    /// NAXIS = 3 with NAXIS3 and CTYPE3 ('RGB' or, for colour model 1, 'YUV').
    void make_colour(int colour_model);
    /// NAXIS = 2, NAXIS3 and CTYPE3 removed.
    void make_monochrome();

    /// Value of the first entry (from 0) that starts with `prefix`: characters 11..30
    /// trimmed when `numeric_field`, else 11..70 trimmed, a leading quote dropped and cut
    /// at the next quote. Empty when there is no such entry.
    std::string card_value(std::string_view prefix, bool numeric_field = false) const;

    struct DateTime {
        double days;            ///< days since 1899-12-30 with the time as fraction
        bool from_observation;  ///< DATE-OBS/TIME-OBS rather than DATE/TIME
    };
    /// Recording time stated in the header; nullopt when there is none or it does not read.
    std::optional<DateTime> header_date_time() const;

private:
    std::vector<std::string> m_cards;
};

/// Days since 1899-12-30 for a calendar date; nullopt for an impossible date.
std::optional<double> date_to_days(int year, int month, int day);

}  // namespace kv
