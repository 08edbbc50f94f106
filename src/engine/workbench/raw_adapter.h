#pragma once
// Camera RAW files (through the decoder adapter of io) and the user's own raw sensor
// formats into a slot. The load dispatcher, the open dialog's preview and the
// recording-date lookup call these.

#include <string>
#include <string_view>
#include <vector>

#include "io/recording_date.h"
#include "workbench/workbench.h"

namespace kv {

/// How a camera RAW file is read.
struct CameraRawLoad {
    bool interpolate = true;     ///< a colour image; else the sensor mosaic
    bool metadata_only = false;  ///< header cards only: no pixels, the slot stays as it is
    bool preview = false;        ///< reduced to fit 280 x 186, no messages
    bool quiet = false;          ///< no messages (the caller reports a failure itself)
};

/// The size of the image in a camera RAW file (before a preview reduced it).
struct RawFullSize {
    int width = 0, height = 0;
};

/// Reads the five user raw formats from "rawdef1.ini".."rawdef5.ini" in `folder` into
/// wb.user_raw_formats. A missing file leaves its format empty and unused; a format
/// marked for use whose values cannot read files is named to the user and not used.
void read_user_raw_formats(Workbench& wb, const std::string& folder);

/// Reads format file `path` as format `n` (1..5): empty and unused when the file cannot
/// be read; a format that cannot read files is named to the user and not used.
UserRawFormat read_user_raw_format_file(Workbench& wb, int n, const std::string& path);

/// True when `format`, numbered `n` (1..5), is not marked for use or can read files;
/// otherwise the user is told what is wrong with it.
bool check_user_raw_format(Workbench& wb, int n, const UserRawFormat& format);

/// Writes format `n` (1..5) of the workbench to "rawdef" + n + ".ini" in `folder`,
/// atomically (a failed save leaves the old file).
Status save_user_raw_format(const Workbench& wb, int n, const std::string& folder);

/// The extensions of the formats in use that can read files (as typed, with their dots),
/// in format order.
std::vector<std::string> user_raw_extensions(const Workbench& wb);

/// The format (0..4) in use, able to read files, whose extension equals the extension of `path`, compared
/// in upper case; the first of several. -1 for none.
int user_raw_format_for(const Workbench& wb, std::string_view path);

/// Reads `path` in its user raw format into `slot` (the sensor samples as one plane,
/// minimal header, statistics and display); false (silently) when it cannot.
bool load_user_raw(Workbench& wb, int slot, const std::string& path);

/// Reads a camera RAW file into `slot` with the settings "Bei Raw ohne Farbinterpolation
/// die Werte nicht skalieren" and "Raw Highlights erhalten". On failure the user is
/// told why (not in preview mode) and the slot stays free. In metadata-only mode only
/// the slot's header is written and the result says whether the file has a recording
/// time.
/// `full` receives the size of the image in the file.
bool load_camera_raw(Workbench& wb, int slot, const std::string& path, const CameraRawLoad& how,
                     RawFullSize* full = nullptr);

/// load_camera_raw as the load dispatcher calls it.
bool load_camera_raw(Workbench& wb, int slot, const std::string& path, bool interpolate);

/// "Timestamp laden": for every camera RAW file with a recording time a line with its
/// path, the "DATE-OBS" and the "TIME-OBS" value ("name 2024-03-15 21:30:45" and CR LF),
/// read in metadata-only mode through a free slot that stays free. Files without a time
/// or that cannot be read give no line.
std::string camera_raw_timestamps(Workbench& wb, const std::vector<std::string>& paths);

/// The size a preview of a decoded `width` x `height` image gets: it fits 280 x 186.
struct RawPreviewSize {
    int width = 0, height = 0;
    double factor = 1;  ///< preview pixels per decoded pixel
};
RawPreviewSize camera_raw_preview_size(int width, int height);


/// `text` as the value of a FITS string card: non-printable and non-ASCII characters
/// become '_', a quote is doubled, at most `limit` characters after doubling (a doubled
/// quote is never split).
std::string fits_string_value(std::string_view text, size_t limit);

/// The calendar date and time of a recording time in seconds since 1970-01-01 as the
/// camera's clock showed it: the decoder turned the camera's text into seconds in the
/// machine's local time, so the same time zone turns it back.
RecordingDate raw_recording_date(int64_t seconds);

}  // namespace kv
