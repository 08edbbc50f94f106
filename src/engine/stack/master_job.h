#pragma once
// Making master frames from lists of files, as the dialog "Masterdark/-flat erstellen"
// and `kelvarin-cli master` start it: the master dark (with its noise figure), the flat
// dark (kept for the flats, not saved) and the master flat; and the focus stack of the
// dialog's focus mode. Progress goes to the host's job status window.

#include <string>
#include <vector>

#include "core/status.h"
#include "stack/master.h"
#include "workbench/workbench.h"

namespace kv {

struct MasterList {
    std::vector<std::string> files;
    StackMethod method = StackMethod::mean;
    /// Where the master goes; a name without a folder goes beside the list's first file,
    /// one without a FITS extension gets the settings' one. Empty: the default name.
    std::string output;
};

struct MasterJob {
    MasterList darks, flats, flat_darks;
    /// Strip limits passed to the stacking (see StackRequest).
    int64_t max_strip_values = 200'000'000;
    int64_t memory_budget = 0;
};

struct MasterOutcome {
    std::vector<std::string> saved;  ///< files written, in order
    /// Every listed file contributed and every master asked for was saved.
    bool complete = true;
};

/// Default names of the masters (before the FITS extension).
inline constexpr const char* kMasterDarkName = "Masterdark";
inline constexpr const char* kMasterFlatName = "Masterflat";
inline constexpr const char* kFocusStackName = "Multifokus";

/// Makes the masters the lists ask for: a list of two or more darks gives the master
/// dark, flat darks give the flat dark (one file is taken as it is), two or more flats
/// the master flat less the flat dark. Messages and questions go through the host;
/// Error::bad_parameter when no list holds two files, Error::cancelled on abort (masters
/// saved before stay), Error::io when a master could not be made.
Result<MasterOutcome> create_masters(Workbench& wb, const MasterJob& job);

/// The focus stack: the files' weighted mean, each pixel weighted by how sharp its file
/// is around it (the largest difference to its eight neighbours against 4 x the first
/// file's noise), saved under `list.output`. At least two files.
Result<MasterOutcome> create_focus_stack(Workbench& wb, const MasterList& list);

/// The focus weighting of one file's measuring plane, for tests: w0 everywhere, and
/// around each pixel whose sharpness c exceeds 4 x noise a spot of radius
/// round(2 log10((c - 4 noise) / w0)) (at most 10) falling linearly from c - 4 noise.
std::vector<float> focus_weights(const Image& image, float noise, float w0, const Run& run);

}  // namespace kv
