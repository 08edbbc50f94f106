/*
 * Builds the filter lists of the open and save dialogs and gives the file extension of each save
 * format. The open list starts with a filter holding every readable pattern, followed by one
 * filter per format and a Raw filter. User RAW extensions are appended to both the combined filter
 * and the Raw filter. Save labels carry the FITS bit depth and the JPEG quality from the settings.
 */
#include "workbench/file_filters.h"

#include <fmt/format.h>

namespace kv {
namespace {

// Camera RAW extensions the decoder library reads.
const std::vector<std::string>& camera_raw_patterns() {
    static const std::vector<std::string> patterns = {
        "*.3fr", "*.arw", "*.bay", "*.bmq", "*.cr2", "*.crw", "*.cs1", "*.dc2", "*.dcr",
        "*.dng", "*.erf", "*.fff", "*.k25", "*.kdc", "*.mef", "*.mos", "*.mrw", "*.nef",
        "*.orf", "*.pef", "*.raf", "*.raw", "*.rdc", "*.srf", "*.x3f"};
    return patterns;
}

void add_user_patterns(std::vector<std::string>& patterns,
                       const std::vector<std::string>& user_raw_extensions) {
    // Extensions are expected with their dot: ".xyz" becomes "*.xyz".
    for (const std::string& ext : user_raw_extensions) patterns.push_back("*" + ext);
}

}  // namespace

std::vector<FileFilter> open_dialog_filters(const std::vector<std::string>& user_raw_extensions) {
    FileFilter all{"Alle Formate",
                   {"*.fits", "*.fts", "*.fit", "*.fz", "*.bmp", "*.jpg", "*.tif", "*.tiff",
                    "*.ppm", "*.pgm", "*.pnm", "*.png", "*.avi"}};
    for (const std::string& p : camera_raw_patterns()) all.patterns.push_back(p);
    add_user_patterns(all.patterns, user_raw_extensions);
    // The Raw filter lists JPEG and TIFF too: cameras write RAW files with those names.
    FileFilter raw{"Raw", {}};
    for (const std::string& p : camera_raw_patterns()) {
        raw.patterns.push_back(p);
        // JPEG and TIFF are inserted right after .fff and .srf rather than at the end.
        if (p == "*.fff") raw.patterns.push_back("*.jpg");
        if (p == "*.srf") raw.patterns.push_back("*.tif");
    }
    add_user_patterns(raw.patterns, user_raw_extensions);
    return {all,
            {"FITS", {"*.fits", "*.fts", "*.fit", "*.fz"}},
            {"BITMAP", {"*.bmp"}},
            {"JPEG", {"*.jpg"}},
            {"TIFF", {"*.tif", "*.tiff"}},
            {"PPM", {"*.ppm", "*.pgm", "*.pnm"}},
            {"PNG", {"*.png"}},
            {"AVI", {"*.avi"}},
            raw};
}

std::vector<FileFilter> save_dialog_filters(const Settings& settings) {
    // Any bit depth other than 16 or 32 is labelled as floating point.
    const std::string depth = settings.fits_bitpix == 16   ? "16"
                              : settings.fits_bitpix == 32 ? "32"
                                                           : "32 Fließkomma";
    return {{"FITS    (Bittiefe=" + depth + ")", {"*.fts", "*.fit"}},
            {"BITMAP", {"*.bmp"}},
            {fmt::format("JPEG    ({}% Qualität)", settings.jpeg_quality), {"*.jpg"}},
            {"TIFF    (Bittiefe=16)", {"*.tif"}},
            {"PNG    (Bittiefe=8)", {"*.png"}}};
}

std::string save_filter_extension(const Settings& settings, SaveFormat format) {
    switch (format) {
        case SaveFormat::fits:
            return settings.fits_extension;
        case SaveFormat::bmp:
            return ".bmp";
        case SaveFormat::jpeg:
            return ".jpg";
        case SaveFormat::tiff:
            return ".tif";
        case SaveFormat::png:
            return ".png";
    }
    // Reached only for a value outside the listed enumerators; it falls back to the FITS
    // extension.
    return settings.fits_extension;
}

}  // namespace kv
