#pragma once
// The user's own raw sensor formats: headerless or fixed-header dumps of 8- or 16-bit
// samples, described by a format file "rawdefN.ini" (N = 1..5) of one value per line.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"
#include "image/image.h"

namespace kv {

struct UserRawFormat {
    bool used = false;               ///< "Dieses Raw Format verwenden"
    std::string extension;           ///< with its dot, e.g. ".raw"
    int32_t header_length = 0;       ///< bytes skipped at the start of the file
    int32_t width = 0, height = 0;
    int32_t bits_per_pixel = 8;      ///< 8 or 16
    bool byte_order_intel = false;   ///< "Intel": high byte first; "Win": low byte first
    bool colour_interpolation = false;
    std::string fcm_path;            ///< debayer settings for the colour interpolation
    bool operator==(const UserRawFormat&) const = default;
};

/// The user's formats, numbered 1..5 as their files "rawdef1.ini".."rawdef5.ini".
constexpr int kUserRawFormatCount = 5;
using UserRawFormats = std::array<UserRawFormat, kUserRawFormatCount>;

/// "rawdef" + n + ".ini", the file of format n (1..5).
std::string user_raw_format_file_name(int n);

/// Why a format cannot read files.
enum class UserRawProblem {
    none,
    extension,  ///< not a dot and a name of letters, digits, '_' or '-'
    width,      ///< outside 1..40000
    height,     ///< outside 1..40000
    header,     ///< negative header length
    bits,       ///< neither 8 nor 16 bits per pixel
};
UserRawProblem user_raw_format_problem(const UserRawFormat& format);

/// The format file's text: extension, header length, width, height, bits per pixel,
/// "Intel" or "Win", "Verwenden" or "Nicht verwenden", "Farbinterpolation" or "Keine
/// Farbinterpolation" and after "Farbinterpolation" the ".fcm" path; CR LF lines,
/// Windows-1252.
std::string user_raw_format_text(const UserRawFormat& format);

/// Reads a format file's text into `format` from the start; a missing line or a number
/// that does not read ends the reading and keeps the fields read so far.
void parse_user_raw_format(std::string_view cp1252, UserRawFormat& format);

/// Reads the samples of a file in `format` into one plane: 8-bit samples unsigned,
/// 16-bit samples signed. Sizes come from a text file the user wrote, so each side
/// must lie in 1..40000 and the file must hold header + width x height x bytes (counted
/// in 64 bits) before anything is allocated: Error::bad_parameter for a size out of
/// range, Error::format for a file too short, Error::io when it cannot be read.
Result<Image> read_user_raw(const std::string& path, const UserRawFormat& format);

}  // namespace kv
