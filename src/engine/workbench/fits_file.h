#pragma once
// The FITS load and save commands: a file into a slot and a slot into a file, with the
// slot's header, file name, statistics and display.

#include <string>

#include "io/fits.h"
#include "workbench/workbench.h"

namespace kv {

/// Loads a FITS file into `slot` as the open command does: the header check message
/// ("Der Header konnte nicht erkannt werden!") through the host, the slot's file name,
/// statistics and display. On failure the slot is not marked used.
Status load_fits(Workbench& wb, int slot, const std::string& path);

struct FitsSaveOptions {
    /// 16, 32 or -32; 0 takes the settings' "Fits Speicherformat".
    int bitpix = 0;
    /// Store black, white and gamma in a "COMMENT KVHistPar" card (the save command);
    /// batch and master-frame writers pass false.
    bool with_display = true;
    /// At depth 16, ask whether to use 32 bits when the image's range is more than
    /// 15000 times its noise (the interactive save).
    bool ask_for_depth = false;
};

/// Saves `slot` as FITS to `path` (an extension other than .fit/.fts/.fits is replaced
/// by the configured one; the final path is returned). On success the slot's header
/// cards are brought up to date and its file name becomes the path; on failure the slot
/// and any existing file are unchanged.
Result<std::string> save_fits(Workbench& wb, int slot, const std::string& path,
                              const FitsSaveOptions& options = {});

}  // namespace kv
