/*
 * Finds when a picture was taken. For a JPEG it walks the markers to the EXIF APP1 segment and
 * reads DateTimeOriginal from the EXIF IFD, else DateTime from IFD0. If that fails, or the file is
 * not a JPEG, it scans the file's first 1024 bytes for a date framed by zero bytes. Every
 * candidate must pass parse_recording_date. file_modification_date gives the file's own time in
 * UTC.
 */
#include "io/recording_date.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>

#include "image/header_cards.h"

namespace kv {
namespace {

// Reads n decimal digits starting at at. The caller keeps at + n within t.
bool digits(std::string_view t, size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

// le is chosen from the TIFF byte-order mark. Callers keep at + 4 within b.
uint32_t read32(std::string_view b, size_t at, bool le) {
    auto u = [&](size_t i) { return uint32_t(static_cast<uint8_t>(b[at + i])); };
    return le ? u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24
              : u(3) | u(2) << 8 | u(1) << 16 | u(0) << 24;
}
uint16_t read16(std::string_view b, size_t at, bool le) {
    auto u = [&](size_t i) { return uint16_t(static_cast<uint8_t>(b[at + i])); };
    return static_cast<uint16_t>(le ? u(0) | u(1) << 8 : u(1) | u(0) << 8);
}

// Looks up an ASCII tag of 20 bytes (a date) or a LONG tag (an IFD pointer) in the IFD
// at `ifd` of the TIFF structure `tiff`. Every offset is checked against the block.
std::optional<uint32_t> find_tag(std::string_view tiff, size_t ifd, bool le, uint16_t tag,
                                 uint16_t* type = nullptr) {
    if (ifd + 2 > tiff.size()) return std::nullopt;
    const size_t count = read16(tiff, ifd, le);
    for (size_t i = 0; i < count; ++i) {
        // Each entry is 12 bytes: the tag, the type, the count, then the value or its offset at
        // +8.
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > tiff.size()) return std::nullopt;
        if (read16(tiff, e, le) != tag) continue;
        if (type) *type = read16(tiff, e + 2, le);
        return read32(tiff, e + 8, le);
    }
    return std::nullopt;
}

std::optional<RecordingDate> exif_text(std::string_view tiff, size_t ifd, bool le, uint16_t tag) {
    uint16_t type = 0;
    auto offset = find_tag(tiff, ifd, le, tag, &type);
    // Type 2 is ASCII, and all 19 bytes of the date must lie inside the TIFF block.
    if (!offset || type != 2 || size_t(*offset) + 19 > tiff.size()) return std::nullopt;
    return parse_recording_date(tiff.substr(*offset, 19));
}

}  // namespace

std::string RecordingDate::date_text() const {
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string RecordingDate::time_text() const {
    return fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
}

std::optional<RecordingDate> parse_recording_date(std::string_view t) {
    if (t.size() != 19) return std::nullopt;
    const bool exif = t[4] == ':' && t[7] == ':' && t[10] == ' ';
    const bool iso = t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ');
    if ((!exif && !iso) || t[13] != ':' || t[16] != ':') return std::nullopt;
    RecordingDate d;
    if (!digits(t, 0, 4, d.year) || !digits(t, 5, 2, d.month) || !digits(t, 8, 2, d.day) ||
        !digits(t, 11, 2, d.hour) || !digits(t, 14, 2, d.minute) || !digits(t, 17, 2, d.second))
        return std::nullopt;
    // A date for which date_to_days gives nothing is refused, as are hours above 23 and minutes or
    // seconds above 59.
    if (!date_to_days(d.year, d.month, d.day) || d.hour > 23 || d.minute > 59 || d.second > 59)
        return std::nullopt;
    return d;
}

std::optional<RecordingDate> scan_recording_date(std::string_view file) {
    // Only files over 1040 bytes are scanned, and the highest byte read is 1023.
    if (file.size() <= 1040) return std::nullopt;
    for (size_t i = 0; i + 20 < 1024; ++i) {
        // Takes a date framed by zero bytes at i and i + 20, with its 19 characters in between.
        if (file[i] != '\0' || file[i + 20] != '\0') continue;
        if (auto d = parse_recording_date(file.substr(i + 1, 19))) return d;
    }
    return std::nullopt;
}

std::optional<RecordingDate> jpeg_exif_date(std::string_view f) {
    if (f.size() < 4 || static_cast<uint8_t>(f[0]) != 0xFF || static_cast<uint8_t>(f[1]) != 0xD8)
        return std::nullopt;
    size_t at = 2;
    // Walk the markers before the image data; EXIF lives in an APP1 segment there.
    while (at + 4 <= f.size()) {
        if (static_cast<uint8_t>(f[at]) != 0xFF) return std::nullopt;
        const uint8_t marker = static_cast<uint8_t>(f[at + 1]);
        // 0xFF fill bytes before a marker are skipped one at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Start of scan or end of image means no EXIF segment came before the image data.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        // The big-endian length counts its own two bytes. A segment ending beyond the file stops
        // the search.
        const size_t length = read16(f, at + 2, false);
        if (length < 2 || at + 2 + length > f.size()) return std::nullopt;
        std::string_view body = f.substr(at + 4, length - 2);
        // More than 14 bytes covers the 6-byte EXIF header and the 8 bytes of TIFF header read
        // below.
        if (marker == 0xE1 && body.size() > 14 &&
            body.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            std::string_view tiff = body.substr(6);
            const bool le = tiff[0] == 'I' && tiff[1] == 'I';
            if (!le && !(tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
            // The IFD0 offset, like every offset in the block, counts from the start of the TIFF
            // header.
            const size_t ifd0 = read32(tiff, 4, le);
            // Tag 0x8769 points to the EXIF IFD, whose 0x9003 is DateTimeOriginal. 0x0132 is
            // IFD0's DateTime.
            if (auto exif_ifd = find_tag(tiff, ifd0, le, 0x8769))
                if (auto d = exif_text(tiff, *exif_ifd, le, 0x9003)) return d;
            return exif_text(tiff, ifd0, le, 0x0132);
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<RecordingDate> picture_recording_date(std::string_view file, bool is_jpeg) {
    if (is_jpeg)
        if (auto d = jpeg_exif_date(file)) return d;
    return scan_recording_date(file);
}

std::optional<RecordingDate> file_modification_date(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::tm tm{};
    const std::time_t t = st.st_mtime;
    // gmtime_r gives UTC, with tm_year counting from 1900 and tm_mon from 0.
    if (!::gmtime_r(&t, &tm)) return std::nullopt;
    RecordingDate d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    return d;
}

}  // namespace kv
