#include "app/open_file.h"
#include "colour/debayer_commands.h"
#include "workbench/load_file.h"

namespace kv {

bool load_through_dispatcher(Workbench& wb, int slot, const std::string& path) {
    if (!load_file(wb, slot, path)) return false;
    // Camera RAW mosaics get their clipped highlights rebuilt here: the colour-sensor
    // kernels sit above the dispatcher.
    (void)repair_raw_highlights(wb, slot);
    return true;
}

}  // namespace kv
