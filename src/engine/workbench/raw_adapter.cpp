#include "workbench/raw_adapter.h"

#include "workbench/load_file.h"

namespace kv {

bool is_user_raw_extension(const Workbench&, std::string_view) {
    return false;
}

bool load_user_raw(Workbench&, int, const std::string&) {
    return false;
}

bool load_camera_raw(Workbench& wb, int, const std::string& path, bool) {
    // Picture files come here only after their own decoder refused them; the
    // dispatcher reports those.
    const std::string ext = load_extension(path);
    if (ext != ".JPG" && ext != ".TIF" && ext != ".BMP" && ext != ".PNG" && ext != ".PPM")
        report_unreadable_file(wb, path);
    return false;
}

}  // namespace kv
