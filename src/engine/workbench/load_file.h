#pragma once
// The load dispatcher: chooses a reader by the file's extension and fills a slot.
// FITS files go to the FITS reader, BMP/JPEG/TIFF/PNG/PPM to the picture readers,
// extensions of the user's raw formats to their reader first, everything else to the
// camera RAW reader. Picture files the decoders refuse get a second chance with the
// camera RAW reader (cameras write TIFF- and JPEG-shaped RAW files).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "workbench/workbench.h"

namespace kv {

/// The extension of `path` upper-cased and cut to 4 characters (".fits" -> ".FIT",
/// ".tiff" -> ".TIF"); the other names of portable grey and colour maps read as ".PPM"
/// (".pgm", ".pnm": the reader tells P5 from P6 by the content); empty without one.
std::string load_extension(std::string_view path);

/// Loads `path` into `slot` (1..49). Messages go through the host with the program's
/// texts. On failure the slot is left as it was. Error::no_free_slot when 49 slots are
/// in use, Error::io when the file does not exist, Error::cancelled when the user
/// aborted the half-size question, else the reader's failure.
Status load_file_checked(Workbench& wb, int slot, const std::string& path);

/// The attributes every load starts from (zoom, display mode, working layers, JPEG
/// figures, multipliers, mosaic pattern, raw info, dark noise; the file name), for readers
/// that own no noise figure; set once the reader has succeeded.
void reset_slot_for_load(Slot& s, const std::string& path);

/// The message for a file no reader could take: "Fehler beim öffnen der Datei" and the
/// file name on the next line.
void report_unreadable_file(Workbench& wb, const std::string& path);

/// load_file_checked(...).ok()
bool load_file(Workbench& wb, int slot, const std::string& path);

/// Finishes a slot that the user raw reader filled, before the load is completed: the
/// colour family makes the format's colour image there (the dispatcher sits below the
/// colour kernels). `quick` for the open dialog's preview.
using UserRawDevelop = std::function<void(Workbench& wb, int slot, bool quick)>;

/// How the program loads a picture file for commands that need its colour kept.
struct PictureLoadOptions {
    bool keep_colour = false;  ///< no grey detection: colour files keep three planes
    UserRawDevelop develop_user_raw;  ///< empty: user raw files stay sensor mosaics
};

/// Loads `path` like load_file_checked, with options for picture files.
Status load_file_checked(Workbench& wb, int slot, const std::string& path,
                         const PictureLoadOptions& options);

/// True when a JPEG is so large that the user is asked whether to load it at half size:
/// (1 for grey, 3 for colour) x width x 4 div 1024 x height > 500000.
bool jpeg_asks_half_size(int components, int width, int height);

}  // namespace kv
