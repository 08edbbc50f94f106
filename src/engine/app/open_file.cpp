/*
 * Loads a list of paths into slots. open_files walks the paths, and open_one claims the lowest
 * free slot for each, runs the loader, then either shows the slot or hands it back through
 * release_failed. Paths that open are written to the recent-file list, and open_recent_file checks
 * that the file still exists before reusing open_files. loadable_extensions splits the built-in
 * list into single extensions, and has_loadable_extension matches a path against that list.
 */
#include "app/open_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/recent_files.h"
#include "core/numbers.h"
#include "workbench/slot_ops.h"

namespace kv {

namespace {

// Each '.' starts a new entry, so entries must not contain a dot themselves.
constexpr std::string_view kLoadable =
    ".3FR.ARW.AVI.BMP.JPG.FTS.FITS.PPM.PNG.BAY.BMQ.CR2.CRW.CS1.DC2.DCR.DNG.ERF.FFF.K25.KDC"
    ".MEF.MOS.MRW.NEF.ORF.PEF.RAF.RAW.RDC.SRF.TIFF.X3F.FZ.PGM.PNM";

std::string upper_extension(std::string_view path) {
    size_t dot = path.rfind('.');
    size_t sep = path.rfind('/');
    // A dot before the last '/' belongs to a directory, so "a.d/file" gives "" while "a/b.png"
    // gives ".PNG", dot included.
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    return to_upper(path.substr(dot));
}

// Leaves a slot whose load failed free, so the next open takes it again.
void release_failed(Workbench& wb, int slot) {
    Slot& s = wb.slot(slot);
    for (Plane& p : s.image.planes) p.release();
    s.used = false;
    s.file_name.clear();
}

int open_one(Workbench& wb, const std::string& path, const SlotLoader& loader) {
    const int slot = wb.slots().find_free();
    // Any value below 1 counts as no free slot.
    if (slot < 1) return -1;
    // Set before the load, and release_failed clears it again if the load fails.
    wb.slot(slot).file_name = path;
    bool ok = false;
    try {
        ok = loader(wb, slot, path);
    } catch (const std::bad_alloc&) {
        wb.host().message("Out of memory");
        ok = false;
    }
    // A loader that returns true without marking the slot used still counts as a failure.
    if (!ok || !wb.slot(slot).used) {
        release_failed(wb, slot);
        return -1;
    }
    show_slot(wb, slot);
    return slot;
}

}  // namespace

std::vector<std::string> loadable_extensions(const std::vector<std::string>& user_raw) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < kLoadable.size()) {
        // The search starts after pos so the dot at pos is not found again: from 0 it stops at 4,
        // giving ".3FR".
        size_t next = kLoadable.find('.', pos + 1);
        if (next == std::string_view::npos) next = kLoadable.size();
        out.emplace_back(kLoadable.substr(pos, next - pos));
        pos = next;
    }
    // A user entry needs a leading dot and at least one more character, so "nef" is skipped and
    // ".nef" becomes ".NEF".
    for (const std::string& e : user_raw)
        if (e.size() > 1 && e[0] == '.') out.push_back(to_upper(e));
    return out;
}

bool has_loadable_extension(std::string_view path, const std::vector<std::string>& extensions) {
    std::string ext = upper_extension(path);
    // Rejects a path without an extension and one that ends in a bare ".".
    if (ext.size() < 2) return false;
    // The dispatcher reads ".FITS" as ".FIT" and ".TIFF" as ".TIF", so the short forms
    // are loadable as well.
    if (ext == ".FIT") ext = ".FITS";
    if (ext == ".TIF") ext = ".TIFF";
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

std::vector<int> open_files(Workbench& wb, const std::vector<std::string>& paths, OpenOrigin origin,
                            std::string_view open_dir, const SlotLoader& loader) {
    std::vector<int> opened;
    bool first = true;
    for (const std::string& path : paths) {
        if (origin == OpenOrigin::open_command && upper_extension(path) == ".AVI") continue;
        // The check runs before each path, so once the table is full the remaining paths are not
        // tried.
        if (wb.slots().find_free() < 1) {
            if (origin == OpenOrigin::open_command)
                wb.message(8969, "Es sind zu viele Bilder geöffnet");
            break;
        }
        const int slot = open_one(wb, path, loader);
        if (slot > 0) {
            opened.push_back(slot);
            // first is cleared after the first path that gets this far, even if it fails. A
            // skipped AVI does not clear it.
            if (first || origin == OpenOrigin::quiet)
                add_recent_file(wb.settings.recent_files, path, open_dir);
        }
        first = false;
    }
    return opened;
}

int open_recent_file(Workbench& wb, int index, std::string_view open_dir,
                     const SlotLoader& loader) {
    RecentFiles& recent = wb.settings.recent_files;
    // Empty entries are unused places.
    if (index < 0 || index >= static_cast<int>(recent.size()) || recent[index].empty()) return -1;
    const std::string path = recent[index];
    std::error_code ec;
    // With ec, a filesystem error does not throw; it counts as a missing file and drops the entry.
    if (!std::filesystem::is_regular_file(path, ec)) {
        remove_recent_file(recent, index);
        return -1;
    }
    auto opened = open_files(wb, {path}, OpenOrigin::quiet, open_dir, loader);
    return opened.empty() ? -1 : opened.front();
}

}  // namespace kv
