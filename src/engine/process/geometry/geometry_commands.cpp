/*
 * Runs the geometry kernels on workbench slots along one of two paths. on_working_copy refuses a
 * busy workbench or a missing image, prepares a working copy and runs the kernel from the source
 * slot into a fresh Image with busy set. It then either frees the result slot on failure or hands
 * the image to finish and shows the slot. in_place runs the kernel on the active slot's own image,
 * replaces it only on success and writes no HISTORY. finish moves the new image in, rewrites the
 * size cards when width or height changed, appends HISTORY and notifies the host of slot,
 * histogram and header changes.
 */
#include "process/geometry/geometry_commands.h"

#include <functional>
#include <string>

#include "workbench/slot_ops.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

using Kernel = std::function<Status(const Image& src, Image& dst, const Run& run)>;

Interpolation method_of(const Workbench& wb) {
    // The settings keep the method as an index, which interpolation_from_index maps.
    return interpolation_from_index(wb.settings.interpolation);
}

bool has_active_image(const Workbench& wb) {
    // The slot index must be valid and the slot must be in use; an unused slot holds no image to
    // work on.
    return SlotTable::valid(wb.active_slot) && wb.slot(wb.active_slot).used;
}

// The slot's new image with its size cards, HISTORY card, statistics and display.
void finish(Workbench& wb, int slot, Image&& image, const std::string& history) {
    Slot& s = wb.slot(slot);
    // The size is compared before the move, because afterwards s.image already holds the new
    // image.
    const bool resized = image.width != s.image.width || image.height != s.image.height;
    s.image = std::move(image);
    if (resized) s.header.update_image_size(s.image.width, s.image.height);
    // An empty history string writes no card; shift and both field splits pass one, and resize
    // appends its own card afterwards.
    if (!history.empty()) s.header.append_history(history, &wb.language.header_chars());
    s.view.redraw_requested = true;
    refresh_statistics(wb, slot, true, true);
    wb.host().slot_changed(slot);
    wb.host().histogram_changed(slot);
    wb.host().header_changed(slot);
}

// The standard order: working copy of the active slot, kernel from the source into it,
// then finish; a failed kernel frees the copy again.
Result<int> on_working_copy(Workbench& wb, const Kernel& kernel, const std::string& history) {
    // busy is checked first, so a command started while another kernel runs changes nothing, not
    // even the slot table.
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    if (!has_active_image(wb)) return Status{Error::bad_parameter, "no active image"};
    // Only after prepare_working_copy succeeds are wb.result_slot and wb.source_slot read; the
    // kernel reads the source slot's image, and the result goes to the result slot.
    if (!prepare_working_copy(wb)) return Status{Error::no_free_slot, "every slot is in use"};
    const int result = wb.result_slot;
    wb.busy = true;
    // Any abort request left from an earlier command is cleared before this kernel starts.
    wb.abort_requested = false;
    Image out;
    Status s = kernel(wb.slot(wb.source_slot).image, out, wb.run());
    // busy is cleared before the status is checked, so a failed or cancelled kernel does not leave
    // the workbench locked.
    wb.busy = false;
    if (!s) {
        // A failed kernel gives the result slot back, so an error leaves no half-made slot.
        free_slot(wb, result);
        return s;
    }
    finish(wb, result, std::move(out), history);
    show_slot(wb, result);
    return result;
}

Status in_place(Workbench& wb, const Kernel& kernel) {
    if (wb.busy) return {Error::bad_parameter, "another command is running"};
    if (!has_active_image(wb)) return {Error::bad_parameter, "no active image"};
    const int slot = wb.active_slot;
    Image out;
    // The kernel writes into a separate Image, so on failure the slot still holds its old image.
    if (Status s = kernel(wb.slot(slot).image, out, wb.run()); !s) return s;
    finish(wb, slot, std::move(out), "");
    return Status::success();
}

WorkRegion whole(const Image& im) {
    // The corners are inclusive: a 640 x 480 image gives (0, 0)-(639, 479).
    return {0, 0, im.width - 1, im.height - 1};
}

}  // namespace

Result<int> rotate_command(Workbench& wb, double angle, RotateFraming framing) {
    // An angle of 0 returns -1 without taking a slot or writing HISTORY.
    if (angle == 0) return -1;
    const RotateParams params{angle, framing, method_of(wb)};
    return on_working_copy(
        wb,
        [&](const Image& src, Image& dst, const Run& run) {
            Status s = rotate_image(src, dst, params, run);
            // Margins are removed only after a successful rotation.
            if (s) remove_transparent_margins(dst);
            return s;
        },
        wb.tr(0, "Bild rotieren"));
}

Result<int> perspective_command(Workbench& wb, const GuideLine& first, const GuideLine& second) {
    if (!has_active_image(wb)) return Status{Error::bad_parameter, "no active image"};
    // This is checked before on_working_copy, so mismatched lines only show the message and take
    // no slot.
    if (!perspective_lines_match(first, second)) {
        wb.message(text_id(44, 16), kPerspectiveOrientationText);
        return Status{Error::bad_parameter, "lines of mixed orientation"};
    }
    const PerspectiveParams params{first, second, method_of(wb)};
    return on_working_copy(
        wb,
        [&](const Image& src, Image& dst, const Run& run) {
            return correct_perspective(src, dst, params, run);
        },
        wb.tr(0, "Perspektive korrigieren"));
}

Result<int> shift_command(Workbench& wb, double dx, double dy) {
    if (dx == 0 && dy == 0) return -1;
    // planes_mask stays at its default 0b1110, which is planes 1 to 3.
    const ShiftParams params{dx, dy, method_of(wb)};
    return on_working_copy(
        wb,
        [&](const Image& src, Image& dst, const Run& run) {
            return shift_image(src, dst, params, whole(src), run);
        },
        "");
}

Status mirror_command(Workbench& wb) {
    return in_place(wb, [](const Image& src, Image& dst, const Run& run) {
        return mirror_image(src, dst, whole(src), run);
    });
}

Status flip_command(Workbench& wb) {
    return in_place(wb, [](const Image& src, Image& dst, const Run& run) {
        return flip_image(src, dst, whole(src), run);
    });
}

Status quarter_turn_command(Workbench& wb) {
    return in_place(wb, [](const Image& src, Image& dst, const Run& run) {
        return quarter_turn(src, dst, run);
    });
}

Result<int> resize_command(Workbench& wb, const ResizeParams& params) {
    // resize_image sets this through the pointer and it is read after the call; the lambda
    // captures it by reference.
    bool anti_moire = false;
    Result<int> r = on_working_copy(
        wb,
        [&](const Image& src, Image& dst, const Run& run) {
            return resize_image(src, dst, params, run, &anti_moire);
        },
        "");
    // A failed resize writes no HISTORY; on_working_copy has already freed its slot.
    if (!r) return r;
    // finish got an empty history, so the card is appended here once it is known whether the
    // widened row pass ran, and header_changed is sent again.
    std::string history = wb.tr(0, "Bildgröße geändert");
    if (anti_moire) history += " antimoire";
    wb.slot(*r).header.append_history(history, &wb.language.header_chars());
    wb.host().header_changed(*r);
    return r;
}

Result<int> border_command(Workbench& wb, const BorderParams& params) {
    // Only all-zero, non-negative widths return -1; e.g. top -1 and bottom 1 also add up to 0 but
    // go on to add_border, which refuses widths below 0.
    if (params.top + params.bottom + params.left + params.right == 0 && params.top >= 0 &&
        params.bottom >= 0 && params.left >= 0 && params.right >= 0)
        return -1;
    return on_working_copy(
        wb,
        [&](const Image& src, Image& dst, const Run& run) {
            return add_border(src, dst, params, run);
        },
        wb.tr(0, "Rand erweitert"));
}

Result<std::array<int, 2>> split_fields_command(Workbench& wb, bool half_height) {
    if (!has_active_image(wb)) return Status{Error::bad_parameter, "no active image"};
    const int source = wb.active_slot;
    std::array<int, 2> made{-1, -1};
    for (int k = 1; k <= 2; ++k) {
        // Each pass starts from the original slot, whatever slot the previous pass left active, so
        // field 2 is also taken from the source image.
        wb.active_slot = source;
        Result<int> r = on_working_copy(
            wb,
            [&](const Image& src, Image& dst, const Run& run) {
                return half_height ? field_half_height(src, dst, k, run)
                                   : field_interpolated(src, dst, k, whole(src), run);
            },
            "");
        // If field 2 fails, its error is returned, while the slot already made for field 1 is
        // kept.
        if (!r) return r.status();
        const std::string& name = wb.slot(source).file_name;
        const size_t slash = name.find_last_of('/');
        // Example: /data/a.fit with k = 1 becomes /data/Halbbild1_a.fit; a name without a slash,
        // such as a.fit, becomes Halbbild1_a.fit.
        const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        wb.slot(*r).file_name = dir + "Halbbild" + std::to_string(k) + "_" + file;
        made[size_t(k - 1)] = *r;
    }
    // The source slot is active again at the end.
    wb.active_slot = source;
    return made;
}

}  // namespace kv
