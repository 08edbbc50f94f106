#pragma once
// The display state a freshly loaded image starts with.

#include <optional>

#include "io/stored_display.h"
#include "workbench/workbench.h"

namespace kv {

/// Ends a load: statistics, display reset to the full range, histograms, then the
/// stored display settings or automatic black and white points.
void finish_load_display(Workbench& wb, int slot, const std::optional<StoredDisplay>& stored);

}  // namespace kv
