/*
 * Reads, writes and checks the user's raw format descriptions, and loads a file in such a format.
 * user_raw_format_text writes one value per line in a fixed order, and parse_user_raw_format reads
 * the same order back, stopping at the first line that is missing or does not read.
 * user_raw_format_problem and read_user_raw apply the same size limits, so a format without a
 * problem passes read_user_raw's parameter checks; read_user_raw then sizes the file before it
 * allocates the single output plane.
 */
#include "io/user_raw.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {

// Each value ends with CR LF, the last line included; the .fcm path is written only after
// "Farbinterpolation", the one case in which the parser reads it back.
std::string user_raw_format_text(const UserRawFormat& f) {
    std::string t;
    auto line = [&t](std::string_view s) {
        t += s;
        t += "\r\n";
    };
    line(utf8_to_cp1252(f.extension));
    line(std::to_string(f.header_length));
    line(std::to_string(f.width));
    line(std::to_string(f.height));
    line(std::to_string(f.bits_per_pixel));
    line(f.byte_order_intel ? "Intel" : "Win");
    line(f.used ? "Verwenden" : "Nicht verwenden");
    line(f.colour_interpolation ? "Farbinterpolation" : "Keine Farbinterpolation");
    if (f.colour_interpolation) line(utf8_to_cp1252(f.fcm_path));
    return t;
}

void parse_user_raw_format(std::string_view text, UserRawFormat& f) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits at LF and drops one CR before it, so CR LF and LF files both read; a last line
    // without a line end is kept, and a final line end adds no empty line, e.g. "a", CR LF, "b",
    // CR LF gives the two lines a and b.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(at, end - at);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.push_back(cp1252_to_utf8(l));
        at = end + 1;
    }
    size_t i = 0;
    // Trims the next line and reads it as a number; text that is no number, or a value outside
    // int32_t, leaves the field unchanged and does not advance, so the caller stops there.
    auto number = [&](int32_t& field) {
        if (i >= lines.size()) return false;
        auto v = parse_int(trim(lines[i]));
        if (!v || *v < INT32_MIN || *v > INT32_MAX) return false;
        field = static_cast<int32_t>(*v);
        ++i;
        return true;
    };
    if (i >= lines.size()) return;
    f.extension = lines[i++];
    if (!number(f.header_length) || !number(f.width) || !number(f.height) ||
        !number(f.bits_per_pixel))
        return;
    if (i >= lines.size()) return;
    // The keyword lines are compared exactly and untrimmed: any other text, such as "intel", reads
    // as the other choice.
    f.byte_order_intel = lines[i++] == "Intel";
    if (i >= lines.size()) return;
    f.used = lines[i++] == "Verwenden";
    if (i >= lines.size()) return;
    f.colour_interpolation = lines[i++] == "Farbinterpolation";
    if (f.colour_interpolation && i < lines.size()) f.fcm_path = lines[i++];
}

std::string user_raw_format_file_name(int n) {
    return "rawdef" + std::to_string(n) + ".ini";
}

UserRawProblem user_raw_format_problem(const UserRawFormat& f) {
    // A file's extension is what follows its last dot, and the open dialog lists the
    // extension as a name pattern.
    const bool name_ok = f.extension.size() >= 2 && f.extension[0] == '.' &&
                         std::all_of(f.extension.begin() + 1, f.extension.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                    (c >= '0' && c <= '9') || c == '_' || c == '-';
                         });
    if (!name_ok) return UserRawProblem::extension;
    // The checks run in this order and only the first failing one is reported.
    if (f.width < 1 || f.width > 40000) return UserRawProblem::width;
    if (f.height < 1 || f.height > 40000) return UserRawProblem::height;
    if (f.header_length < 0) return UserRawProblem::header;
    if (f.bits_per_pixel != 8 && f.bits_per_pixel != 16) return UserRawProblem::bits;
    return UserRawProblem::none;
}

Result<Image> read_user_raw(const std::string& path, const UserRawFormat& f) {
    // The same limits as user_raw_format_problem, without the extension check; `used` is not
    // consulted here.
    if (f.width < 1 || f.height < 1 || f.width > 40000 || f.height > 40000 || f.header_length < 0)
        return Status{Error::bad_parameter, "user raw format size out of range"};
    if (f.bits_per_pixel != 8 && f.bits_per_pixel != 16)
        return Status{Error::bad_parameter, "user raw format needs 8 or 16 bits per pixel"};
    const int64_t bytes = f.bits_per_pixel == 8 ? 1 : 2;
    const int64_t row_bytes = int64_t(f.width) * bytes;
    // At most 40000 x 40000 x 2 bytes plus a header below 2^31, which fits in 64 bits; e.g. 640 x
    // 480 at 16 bits with a 512-byte header needs 1280 x 480 + 512 = 614912 bytes.
    const int64_t need = row_bytes * int64_t(f.height) + int64_t(f.header_length);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
    if (!file) return Status{Error::io, "cannot open " + path};
    if (::fseeko(file.get(), 0, SEEK_END) != 0) return Status{Error::io, "cannot read " + path};
    const int64_t size = ::ftello(file.get());
    // Longer files are accepted; the bytes beyond `need` are not read.
    if (size < need) return Status{Error::format, "user raw file shorter than its format"};
    if (::fseeko(file.get(), f.header_length, SEEK_SET) != 0)
        return Status{Error::io, "cannot read " + path};
    Image im;
    im.width = f.width;
    im.height = f.height;
    im.plane_count = 1;
    im.is_colour = false;
    im.allocate(1);
    std::vector<unsigned char> row(static_cast<size_t>(row_bytes));
    float* out = im.plane(1).data();
    for (int y = 0; y < f.height; ++y) {
        // A short read returns Error::io and the partly filled image is discarded.
        if (std::fread(row.data(), 1, row.size(), file.get()) != row.size())
            return Status{Error::io, "read error in " + path};
        const unsigned char* p = row.data();
        for (int x = 0; x < f.width; ++x, p += bytes) {
            if (bytes == 1) {
                *out++ = float(p[0]);
            } else {
                // "Intel" puts the high byte first, "Win" the low byte; the samples are
                // signed, as stored files of these formats have always been read.
                const auto u = static_cast<uint16_t>(f.byte_order_intel ? (p[0] << 8) | p[1]
                                                                        : (p[1] << 8) | p[0]);
                *out++ = float(static_cast<int16_t>(u));
            }
        }
    }
    return im;
}

}  // namespace kv
