#include "app/open_file.h"
#include "workbench/load_file.h"

namespace kv {

bool load_through_dispatcher(Workbench& wb, int slot, const std::string& path) {
    return load_file(wb, slot, path);
}

}  // namespace kv
