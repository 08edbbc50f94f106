#pragma once
// The master frame commands: stacking lists of files into a slot (the core that the
// stacking of light series shares), and making master darks, flat darks, master flats
// and focus stacks from lists of files as the dialog "Masterdark/-flat erstellen" and
// `kelvarin-cli master` start it. Progress goes to the host's job status window.
//
// Rules shared by the stacking of files:
// - the first file that can serve (it loads and, for flats, has a positive level) is the
//   reference: its size, plane count and header make the result's, its levels L0 are the
//   ones the others are brought to;
// - a file is left out, with a message naming it, when it is missing or unreadable, has
//   fewer planes than the reference, or (flats) a level not above 0; a file with more
//   planes gives its first plane;
// - files of another size contribute where they overlap the reference; pixels outside a
//   file, or transparent in it, contribute nothing; a pixel nothing contributes to is
//   transparent;
// - n (HISTORY, the master dark's noise figure) counts the files that contributed;
// - results are identical for any thread count; the abort flag ends the work with
//   Error::cancelled and the destination slot empty.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.h"
#include "image/header_cards.h"
#include "image/image.h"
#include "process/geometry/interpolation.h"
#include "stack/master.h"
#include "stack/shift.h"
#include "stack/stack_partial.h"
#include "workbench/workbench.h"

namespace kv {

/// Where a file of a series lies on the reference: the transform from a reference pixel
/// to the file's position, plus an extra offset (a comet's motion).
struct FilePlacement {
    AlignmentTransform transform;
    double offset_x = 0, offset_y = 0;
};

struct StackRequest {
    std::vector<std::string> files;
    /// Empty: files count as they are. Else one per file: each is resampled onto the
    /// reference's geometry by `interpolation` before it counts.
    std::vector<FilePlacement> placements;
    Interpolation interpolation = Interpolation::bicubic;
    StackMethod method = StackMethod::mean;
    FrameKind kind = FrameKind::dark;
    /// Subtracted from every flat before it counts (a flat dark); nullptr: none.
    const Image* flat_dark = nullptr;
    /// At most this many values of all files' strips at once (rows are cut to fit).
    int64_t max_strip_values = 200'000'000;
    /// Bytes the strips may take; 0: what the system reports as available.
    int64_t memory_budget = 0;
    /// After each file: its short name and the percentage done.
    std::function<void(std::string_view file, int percent)> progress{};
    /// Only rows first_row .. first_row + rows - 1 of the result are computed (rows 0: to
    /// the last row), each exactly as a run over all rows gives it; the result's other
    /// rows keep the reference's values. So machines can share one stack by rows.
    int first_row = 0;
    int rows = 0;
    /// Instead of first_row and rows: band `band` (1-based) of `bands` bands of nearly
    /// equal height (see band_rows), once the reference's height is known. 0: not used.
    int band = 0;
    int bands = 0;
};

/// Rows of band k (1-based) of m over `height` rows: first row and row count. The bands
/// cover every row once; their heights differ by at most one. Empty for k outside 1..m.
std::pair<int, int> band_rows(int k, int m, int height);

struct StackReport {
    int used = 0;        ///< files that contributed
    int listed = 0;      ///< files asked for (at most kMaxStackFiles of them are read)
    int strip_rows = 0;  ///< rows per strip
    std::vector<std::string> left_out;
    double temperature_sum = 0;  ///< "CCD-TEMP" values above -300 of the used files
    int temperature_count = 0;
    /// The median over the used files of (L_i - L0) per plane, added to the result.
    std::array<float, 3> level_offset{0, 0, 0};
    /// The rows computed: all of them unless the request asked for a band.
    int first_row = 0;
    int rows = 0;
};

/// Stacks the files into slot `dest` with the request's method: every file is brought to
/// the reference's level (darks: v + L0 - L_i; flats: v L0 / L_i, with a flat dark
/// (v - fd)(L0 - F)/(L_i - F) while both levels are above F), the valid values of each
/// pixel are combined and the median of (L_i - L0) is added. The mean method stacks
/// without normalisation (see mean_files). Needs at least three files for the other
/// methods; Error::bad_parameter otherwise. The slot gets the reference's header with a
/// HISTORY card ("12 Bilder Sigma", "2 Bilder gemittelt").
Result<StackReport> stack_files(Workbench& wb, int dest, const StackRequest& request);

/// The rows a band run of stack_files or mean_files computed, as a partial of kind band:
/// those rows of `result` (in double), the frames used, their temperatures, the header.
StackPartial band_partial(const Image& result, const HeaderCards& header,
                          const StackReport& report);

/// The plain mean: per pixel the sum of the valid values (flats less the flat dark) over
/// their count, transparent where no file has a value.
Result<StackReport> mean_files(Workbench& wb, int dest, const StackRequest& request);

/// Reads a calibration exposure as the master creation does: FITS directly, other
/// formats through the load dispatcher and a free slot. Messages name the file.
Status load_exposure(Workbench& wb, const std::string& path, Image& image, HeaderCards& cards);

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

}  // namespace kv
