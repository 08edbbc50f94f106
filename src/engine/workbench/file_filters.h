#pragma once
// The file-type filters of the open and save dialogs, as data: a caption and the name
// patterns. The desktop face turns them into its dialog's filter syntax.

#include <string>
#include <vector>

#include "core/settings.h"
#include "workbench/save_file.h"

namespace kv {

struct FileFilter {
    std::string caption;                ///< e.g. "JPEG    (90% Qualität)"
    std::vector<std::string> patterns;  ///< e.g. {"*.jpg"}
    bool operator==(const FileFilter&) const = default;
};

/// The open dialog's filters: all loadable formats first, then FITS, BITMAP, JPEG, TIFF,
/// PPM, PNG, AVI and Raw. `user_raw_extensions` (with their dots, e.g. ".raw") are
/// added to the first and the last filter.
std::vector<FileFilter> open_dialog_filters(const std::vector<std::string>& user_raw_extensions);

/// The save dialog's filters in the order of SaveFormat: FITS with the configured bit
/// depth, BITMAP, JPEG with the quality, TIFF and PNG with their depths.
std::vector<FileFilter> save_dialog_filters(const Settings& settings);

/// The extension a file name gets when the user picks `format` in the save dialog
/// (FITS: the configured FITS extension).
std::string save_filter_extension(const Settings& settings, SaveFormat format);

}  // namespace kv
