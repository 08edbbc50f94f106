/*
 * Slot helpers that every command shares. copy_slot copies attributes, header, planes (through
 * copy_plane) and view into another slot, naming the copy with derived_name, which searches for a
 * numbered name that no other slot with a window holds. prepare_working_copy records source_slot
 * and result_slot in the Workbench, and free_slot clears those references when it frees either
 * slot. The work-region functions write wb.work_region from a whole image or a mark, then clamp it
 * into that image.
 */
#include "workbench/slot_ops.h"

#include <algorithm>

namespace kv {

std::string derived_name(const Workbench& wb, int source, int destination) {
    const Slot& src = wb.slot(source);
    const std::string& name = src.file_name;
    // Stem and extension; the extension counts only when it has at most 4 characters
    // (dot included) and lies behind the last path separator.
    size_t dot = name.rfind('.');
    size_t sep = name.find_last_of("/\\");
    std::string stem = name, ext;
    // Example: "M31.fit" splits into "M31" and ".fit". "M31.fits" has a five-character extension,
    // so it all stays in the stem and its copy becomes "M31.fits_2".
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep) &&
        name.size() - dot <= 4) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    int n = 1;
    // A name that copy_slot already numbered: its last digit is the counter. Example: "M31_2.fit"
    // continues from n 2 to "M31_3.fit".
    if (src.image.numbered_name) {
        if (!stem.empty() && is_digit(stem.back())) {
            n = stem.back() - '0';
            stem.pop_back();
        }
    } else {
        bool numbered = false;
        // Only the last three stem characters are scanned, looking for '_' followed by a digit.
        // Example: "M31_19" gives stem "M31_1" and n 9.
        size_t start = stem.size() >= 3 ? stem.size() - 3 : 0;
        for (size_t i = stem.size(); i > start; --i) {
            char c = stem[i - 1];
            if (c == '/' || c == '\\') break;
            if (c == '_') {
                if (i < stem.size() && is_digit(stem[i])) {
                    numbered = true;
                    if (is_digit(stem.back())) {
                        n = stem.back() - '0';
                        stem.pop_back();
                    }
                }
                break;
            }
        }
        // An unnumbered stem gets "_", and with n starting at 1 the first candidate is
        // "M31_2.fit".
        if (!numbered) stem += "_";
    }
    std::string candidate;
    for (;;) {
        ++n;
        // Carries into the stem's last digit. Example: stem "M31_1" with n 9 next tries
        // "M31_20.fit". Stem "M31_" simply goes on to "M31_10.fit".
        if (n > 9 && !stem.empty() && is_digit(stem.back()) && stem.back() < '9') {
            stem.back() = static_cast<char>(stem.back() + 1);
            n = 0;
        }
        candidate = stem + std::to_string(n) + ext;
        bool taken = false;
        // Slot 0, slots without a window and the destination itself are not compared.
        for (int s = 1; s <= kSlotCount; ++s)
            if (s != destination && wb.slot(s).has_window && wb.slot(s).file_name == candidate)
                taken = true;
        // Once n passes 49, the last candidate is returned even if it is taken.
        if (!taken || n > kSlotCount) break;
    }
    return candidate;
}

void copy_plane(Workbench& wb, int source, int source_plane, int destination,
                int destination_plane) {
    const Image& s = wb.slot(source).image;
    Slot& d = wb.slot(destination);
    d.image.plane(destination_plane) = s.plane(source_plane);
    d.image.width = s.width;
    d.image.height = s.height;
    // Plane numbers are 1-based, while the min/max arrays are 0-based.
    size_t si = static_cast<size_t>(source_plane - 1), di = static_cast<size_t>(destination_plane - 1);
    d.image.plane_max[di] = s.plane_max[si];
    d.image.plane_min[di] = s.plane_min[si];
    d.used = true;
}

bool copy_slot(Workbench& wb, int source, int destination) {
    // The source may be the scratch slot 0, but the destination may not.
    if (destination < 1 || source < 0 || source > kSlotCount || destination > kSlotCount ||
        source == destination || !wb.slot(source).used)
        return false;
    const Slot& s = wb.slot(source);
    Slot& d = wb.slot(destination);
    Image& di = d.image;
    const Image& si = s.image;
    di.width = si.width;
    di.height = si.height;
    di.fft_original_width = si.fft_original_width;
    di.max_value = si.max_value;
    di.min_value = si.min_value;
    di.dark_rms = si.dark_rms;
    di.jpeg_quality = si.jpeg_quality;
    di.jpeg_file_size = si.jpeg_file_size;
    di.is_colour = si.is_colour;
    di.colour_model = si.colour_model;
    di.plane_count = si.plane_count;
    di.cfa_pattern = si.cfa_pattern;
    di.raw_info = si.raw_info;
    di.channel_multipliers = si.channel_multipliers;
    di.camera_matrix = si.camera_matrix;
    // The name is derived before the header is overwritten. The destination is excluded so its old
    // name does not block a candidate.
    d.file_name = derived_name(wb, source, destination);
    // Marks the copy's name as numbered, so a copy of the copy takes its trailing digit as the
    // counter.
    di.numbered_name = true;
    d.header = s.header;
    for (int p = 1; p <= 3; ++p) {
        if (p <= si.plane_count)
            copy_plane(wb, source, p, destination, p);
        else
            di.plane(p).release();
    }
    SlotView view = s.view;
    // The destination keeps its own zoom, bitmap level and working layers. The redraw flag makes
    // the next render replace the bitmap pointer copied from the source.
    view.bitmap_level = d.view.bitmap_level;
    view.zoom_percent = d.view.zoom_percent;
    view.working_layers = d.view.working_layers;
    view.redraw_requested = true;
    d.view = view;
    d.marks = s.marks;
    d.used = true;
    return true;
}

void window_closed(Workbench& wb, int slot) {
    if (!SlotTable::valid(slot)) return;
    Slot& s = wb.slot(slot);
    s.used = false;
    s.has_window = false;
    s.marks.clear();
    // file_name and header are left as they were; only the planes, marks and flags are cleared.
    for (Plane& p : s.image.planes) p.release();
}

void free_slot(Workbench& wb, int slot) {
    if (slot < 0 || slot > kSlotCount) return;
    // References held by a running command are cleared first, so the command cannot write into a
    // freed slot.
    if (wb.source_slot == slot) wb.source_slot = -1;
    if (wb.result_slot == slot) wb.result_slot = -1;
    Slot& s = wb.slot(slot);
    if (s.has_window) {
        wb.host().close_slot_window(slot);
        window_closed(wb, slot);
    } else if (s.used) {
        for (Plane& p : s.image.planes) p.release();
        s.used = false;
    }
}

bool prepare_working_copy(Workbench& wb) {
    int source = wb.active_slot;
    if (!SlotTable::valid(source) || !wb.slot(source).used) return false;
    int result = wb.slots().find_free();
    // find_free returns −1 when all 49 slots are in use.
    if (result < 1) return false;
    if (!copy_slot(wb, source, result)) return false;
    // Set only after a successful copy, so a failure leaves both references unchanged.
    wb.source_slot = source;
    wb.result_slot = result;
    return true;
}

void set_whole_image_region(Workbench& wb, int slot) {
    const Image& im = wb.slot(slot).image;
    wb.work_region = {0, 0, im.width - 1, im.height - 1};
}

void clamp_work_region(Workbench& wb, int slot) {
    const Image& im = wb.slot(slot).image;
    WorkRegion& r = wb.work_region;
    // An image one pixel wide (or high) has no room for x0 < x1: its region is that
    // single column (row), never a negative start.
    r.x0 = std::max(std::min(std::max(r.x0, 0), im.width - 2), 0);
    r.y0 = std::max(std::min(std::max(r.y0, 0), im.height - 2), 0);
    if (r.x1 <= r.x0) r.x1 = r.x0 + 1;
    if (r.y1 <= r.y0) r.y1 = r.y0 + 1;
    r.x1 = std::min(r.x1, im.width - 1);
    r.y1 = std::min(r.y1, im.height - 1);
}

void set_work_region_from_mark(Workbench& wb, int slot, int index, bool point_allowed) {
    // Any index other than 1 selects mark 1. A point mark supplies its stored x0..x1 and y0..y1 as
    // the region.
    const Mark& m = wb.slot(slot).marks.mark[static_cast<size_t>(index == 1 ? 1 : 0)];
    if (m.kind == Mark::Kind::rectangle || (m.kind == Mark::Kind::point && point_allowed))
        wb.work_region = {m.x0, m.y0, m.x1, m.y1};
    else
        set_whole_image_region(wb, slot);
    clamp_work_region(wb, slot);
}

void show_slot(Workbench& wb, int slot) {
    if (!SlotTable::valid(slot) || !wb.slot(slot).used) return;
    wb.host().show_slot(slot);
}

int other_open_image(const Workbench& wb, int slot) {
    int other = 0, count = 0;
    bool has_slot = false;
    for (int s = 1; s <= kSlotCount; ++s)
        if (wb.slot(s).used) {
            ++count;
            if (s == slot) has_slot = true;
            else other = s;
        }
    // Example: slots 3 and 7 in use, asking for 3, gives 7. Three slots in use, or a slot not in
    // use, gives 0.
    return count == 2 && has_slot ? other : 0;
}

}  // namespace kv
