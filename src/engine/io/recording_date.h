#pragma once
// The moment a picture was taken, as camera files store it: a text
// "yyyy:mm:dd hh:mm:ss" (EXIF) or an ISO text "yyyy-mm-ddThh:mm:ss".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct RecordingDate {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;

    /// "yyyy-mm-dd"
    std::string date_text() const;
    /// "hh:mm:ss"
    std::string time_text() const;
    bool operator==(const RecordingDate&) const = default;
};

/// Reads "yyyy:mm:dd hh:mm:ss" or "yyyy-mm-ddThh:mm:ss" (also with a blank for "T");
/// nullopt when the text is not a possible date and time.
std::optional<RecordingDate> parse_recording_date(std::string_view text);

/// Searches the first 1024 bytes of a file longer than 1040 bytes for a zero byte, a
/// 19-character date text and another zero byte, as camera metadata stores it.
std::optional<RecordingDate> scan_recording_date(std::string_view file);

/// DateTimeOriginal of the EXIF block of a JPEG file, else its DateTime; nullopt when
/// the file has no readable EXIF date.
std::optional<RecordingDate> jpeg_exif_date(std::string_view file);

/// The recording date of a picture file: the EXIF date for JPEG files (`is_jpeg`),
/// then the scan of the file's start.
std::optional<RecordingDate> picture_recording_date(std::string_view file, bool is_jpeg);

/// The modification time of a file in UTC; nullopt when it cannot be read.
std::optional<RecordingDate> file_modification_date(const std::string& path);

}  // namespace kv
