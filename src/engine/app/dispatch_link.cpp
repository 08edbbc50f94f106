/*
 * Loads a file into a slot through the load commands, reporting only success or failure.
 */
#include "app/open_file.h"
#include "colour/load_commands.h"

namespace kv {

bool load_through_dispatcher(Workbench& wb, int slot, const std::string& path) {
    return load_image_file(wb, slot, path).ok();
}

}  // namespace kv
