#pragma once
// The image menu's commands on two images: add and subtract with shift, minimum and
// maximum, fit onto a second image, multiply, mask, mosaic and the merge of two
// exposures. They share one flow: the active image is the first operand, the second is
// the other of two open images or the user's choice, both are brought to R, G, B, the
// reference (first or second) is copied into a free slot and the result built there.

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

/// Runs a command on the active slot and `second` (0: the other of two open images, else
/// the image selection dialog with the command's prompt). Returns the result slot;
/// Error::bad_parameter without an active image or when no second image was chosen,
/// Error::no_free_slot when every slot is in use.
Result<int> run_two_image_command(Workbench& wb, TwoImageCommand command, int second = 0);

}  // namespace kv
