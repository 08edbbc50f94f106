#pragma once
// The display state a freshly loaded image starts with.

#include <optional>

#include "core/workbench.h"

namespace kv {

/// Display settings stored in a FITS file ("COMMENT KVHistPar" card).
struct StoredDisplay {
    float black = 0;
    float white = 1;
    float gamma = 1;
    int type = 0;  ///< 1: soft gamma
};

/// Ends a load: statistics, display reset to the full range, histograms, then the
/// stored display settings or automatic black and white points.
void finish_load_display(Workbench& wb, int slot, const std::optional<StoredDisplay>& stored);

}  // namespace kv
