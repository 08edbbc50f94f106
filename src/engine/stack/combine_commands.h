#pragma once
// The image menu's commands on two images: add and subtract with shift, minimum and
// maximum, fit onto a second image, multiply, mask, mosaic and the merge of two
// exposures. They share one flow: the active image is the first operand, the second is
// the other of two open images or the user's choice, both are brought to R, G, B, the
// reference (first or second) is copied into a free slot and the result built there.

#include <functional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "stack/combine.h"
#include "workbench/workbench.h"

namespace kv {

/// The commands on two images, in menu order.
enum class TwoImageCommand {
    add,
    subtract,
    minimum,
    maximum,
    fit_onto_second,
    multiply,
    mask,
    mosaic,
    merge_exposures,
};

/// The part of a two-image command between the common start and end: builds the result
/// in `result` (a copy of `reference`, or `reference` itself when built in place), may
/// replace `history` (preset to the caption without "&") and ask for the display range
/// to be reset to the new values.
struct TwoImageStep {
    int result = 0, reference = 0, other = 0;
    std::string history;
    bool reset_range = false;
};
using TwoImageBuild = std::function<Status(Workbench& wb, TwoImageStep& step)>;

/// The common flow of the commands on two images, for every family that has one: the
/// active slot is the first operand; `second` (0: the other of two open images, else the
/// image selection dialog with `prompt`) the second; both are brought to R, G, B; the
/// reference (the second when `second_is_reference`) is copied into a free slot, `build`
/// makes the result there; then HISTORY, statistics, window. A failed build frees the
/// slot again. Error::cancelled when no second image was chosen.
Result<int> run_two_image_flow(Workbench& wb, std::string_view caption, std::string_view prompt,
                               bool second_is_reference, int second, const TwoImageBuild& build,
                               bool in_place = false);

/// Runs a command on the active slot and `second` (0: the other of two open images, else
/// the image selection dialog with the command's prompt). Returns the result slot;
/// Error::bad_parameter without an active image or when no second image was chosen,
/// Error::no_free_slot when every slot is in use.
Result<int> run_two_image_command(Workbench& wb, TwoImageCommand command, int second = 0);

}  // namespace kv
