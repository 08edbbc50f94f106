#pragma once
// Opening files into slots from the open command, the command line, dropped files and
// the recent-file list. Each file goes into the lowest free slot and is shown.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/workbench.h"

namespace kv {

/// Reads `path` into `slot`; true when the slot now holds the image. Readers report
/// their own failures through the host.
using SlotLoader = std::function<bool(Workbench&, int slot, const std::string& path)>;

/// The program's load dispatcher (reader chosen by the file's extension).
bool load_through_dispatcher(Workbench& wb, int slot, const std::string& path);

/// Extensions of the files the program opens (upper case with the dot), followed by
/// `user_raw_extensions`.
std::vector<std::string> loadable_extensions(
    const std::vector<std::string>& user_raw_extensions = {});

/// True when the upper-cased extension of `path` is one of `extensions` (whole
/// extensions compared; ".FITS" and ".TIFF" also stand for ".FIT" and ".TIF").
bool has_loadable_extension(std::string_view path, const std::vector<std::string>& extensions);

/// Where a request to open files came from; decides messages and the recent-file list.
enum class OpenOrigin {
    open_command,  ///< the open dialog: "too many images" is reported, AVI files skipped,
                   ///< only the first file enters the recent files
    quiet,         ///< command line, dropped file, recent file: a full table skips silently
};

/// Opens `paths` in turn, each into the lowest free slot, and shows every slot that
/// loaded. A failed load leaves the slot free. Returns the slots opened, in order.
std::vector<int> open_files(Workbench& wb, const std::vector<std::string>& paths, OpenOrigin origin,
                            std::string_view open_dir,
                            const SlotLoader& loader = load_through_dispatcher);

/// Clicking recent entry `index`: opens the file when it exists and returns its slot;
/// a file that no longer exists is removed from the list (no message) and -1 returned.
int open_recent_file(Workbench& wb, int index, std::string_view open_dir,
                     const SlotLoader& loader = load_through_dispatcher);

}  // namespace kv
