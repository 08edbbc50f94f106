#include "app/recent_files.h"

#include <algorithm>

#include "core/numbers.h"

namespace kv {

std::string directory_of(std::string_view path) {
    size_t sep = path.find_last_of('/');
    if (sep == std::string_view::npos) return {};
    return std::string(path.substr(0, sep == 0 ? 1 : sep));
}

void add_recent_file(RecentFiles& files, std::string_view path, std::string_view open_dir) {
    if (path.empty()) return;
    std::string full(path);
    if (path.find('/') == std::string_view::npos && !open_dir.empty()) {
        full = std::string(open_dir);
        if (full.back() != '/') full += '/';
        full += path;
    }
    const std::string key = to_upper(full);
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const std::string& f) { return !f.empty() && to_upper(f) == key; });
    // A known path keeps its spelling and moves up; the entries above it (or all of
    // them for a new path) move down one place.
    std::string top = it == files.end() ? full : *it;
    auto last = it == files.end() ? files.end() - 1 : it;
    std::move_backward(files.begin(), last, last + 1);
    files.front() = std::move(top);
}

void remove_recent_file(RecentFiles& files, int index) {
    if (index < 0 || index >= static_cast<int>(files.size())) return;
    std::move(files.begin() + index + 1, files.end(), files.begin() + index);
    files.back().clear();
}

}  // namespace kv
