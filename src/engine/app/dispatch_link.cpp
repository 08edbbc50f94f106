#include "app/open_file.h"

#include "core/numbers.h"
#include "io/fits.h"

namespace kv {

namespace {

bool is_fits(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = to_upper(std::string_view(path).substr(dot, 4));
    return ext == ".FIT" || ext == ".FTS";
}

}  // namespace

bool load_through_dispatcher(Workbench& wb, int slot, const std::string& path) {
    if (!is_fits(path)) {
        wb.host().message("Dieses Dateiformat kann noch nicht geladen werden: " + path);
        return false;
    }
    return load_fits(wb, slot, path).ok();
}

Status save_through_dispatcher(Workbench& wb, int slot, const std::string& path) {
    auto saved = save_fits(wb, slot, path);
    if (!saved) return saved.status();
    return {};
}

}  // namespace kv
