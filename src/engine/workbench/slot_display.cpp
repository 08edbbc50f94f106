/*
 * Keeps a slot's view (black and white points, display range, gamma, tone curve, histograms and
 * bitmap) consistent with the slot's image. The order matters throughout: statistics are computed
 * before anything reads min_value or max_value, and the range is settled before the histograms are
 * counted. The automatic and rescaling commands recount histograms only when the range actually
 * moved. request_redraw marks the slot, renders it through render_slot and notifies the host.
 * finish_result is the common end of a command that wrote new planes into a slot.
 */
#include "workbench/slot_display.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "image/statistics.h"
#include "view/display_state.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// Slot 0, the scratch slot, takes part too: loaders and commands use it for
// intermediate images.
bool slot_exists(int n) {
    // The upper bound is inclusive, so 0..49 all pass. SlotTable::valid accepts only 1..49.
    return n >= 0 && n <= kSlotCount;
}

bool is_fits_extension(const std::string& file_name) {
    const std::string ext = std::filesystem::path(file_name).extension().string();
    // ext[0] is the dot, so this tests the first letter after it. ".fit", ".fits" and ".fts" pass,
    // and so does any other extension that begins with f.
    return ext.size() >= 2 && (ext[1] == 'F' || ext[1] == 'f');
}

}  // namespace

void refresh_statistics(Workbench& wb, int n, bool reset_range, bool recompute) {
    if (!slot_exists(n) || !wb.slot(n).used) return;
    Slot& slot = wb.slot(n);
    SlotView& v = slot.view;
    const Run run = wb.run();
    // This must come first: clamp_display and the range reset below read the image's min_value and
    // max_value.
    if (recompute) recompute_statistics(slot.image, run);
    const bool zero = wb.settings.black_always_zero;
    clamp_display(v, slot.image, true, zero);
    if (reset_range) {
        v.range_low = slot.image.min_value;
        v.range_high = slot.image.max_value;
        // Black and white are pulled inside the new range. Example: image 10..200 with black 5
        // gives black 10.
        v.black = std::max(v.black, v.range_low);
        v.white = std::min(v.white, v.range_high);
    }
    // Applied after the reset so the setting always wins. Example: image minimum 12 gives
    // range_low 0.
    if (zero && v.range_low > 0) v.range_low = 0;
    order_curve_points(v);
    // Counted last, over the final range and curve.
    compute_histograms(v, slot.image, run);
}


void reset_display(Workbench& wb, int n) {
    if (!slot_exists(n)) return;
    Slot& slot = wb.slot(n);
    // Unlike the other functions here, this does not check used, so it runs on an empty slot too.
    recompute_statistics(slot.image, wb.run());
    SlotView& v = slot.view;
    v.black = v.range_low = slot.image.min_value;
    v.white = v.range_high = slot.image.max_value;
    v.gamma = 1;
    v.soft_gamma = false;
    v.sqrt_histogram = false;
    v.luma_gamma = true;
    v.working_layers = 0;
    // A tone curve that starts as the straight line from black to white.
    for (size_t i = 0; i < v.curve_points.size(); ++i) {
        // With seven curve points, t runs 0, 1/6 … 1, giving evenly spaced points on the line from
        // (black, 0) to (white, 1).
        const float t = static_cast<float>(i) / 6;
        v.curve_points[i] = {v.black + t * (v.white - v.black), t};
    }
    // The last point is set to exactly white, because float rounding in black + 1·(white − black)
    // may miss it.
    v.curve_points[6].x = v.white;
    v.redraw_requested = true;
}


void auto_black_white(Workbench& wb, int n, bool keep_gamma) {
    if (!slot_exists(n) || !wb.slot(n).used) return;
    Slot& slot = wb.slot(n);
    SlotView& v = slot.view;
    const Image& image = slot.image;
    const Run run = wb.run();
    // For an RGB colour image the levels are read from plane 2 (green). Otherwise plane 1 is used:
    // the only plane of a monochrome image, or Y.
    const int plane = image.plane_count >= 3 && image.colour_model == 0 ? 2 : 1;
    const auto [low, high] =
        value_at_percent(image, plane, {0, 0, image.width - 1, image.height - 1},
                         wb.settings.black_percent, wb.settings.white_percent, run);
    v.black = wb.settings.black_always_zero ? 0.f : low;
    v.white = high;
    const float old_low = v.range_low, old_high = v.range_high;
    v.range_high = image.max_value;
    // The lower bound also covers black, so a black point below the image minimum stays inside the
    // histogram.
    v.range_low = std::min(image.min_value, v.black);
    // The automatic gamma reads the histograms, which must count the range they show.
    if (v.range_low != old_low || v.range_high != old_high) compute_histograms(v, image, run);
    // Example: white 4095, or any .fit file, gets the automatic gamma when gamma_adjust is on.
    // White 255 from a JPEG gets gamma 1, or keeps its gamma when keep_gamma is set.
    if (wb.settings.gamma_adjust && (v.white > 265 || is_fits_extension(slot.file_name))) {
        v.gamma = auto_gamma(v, image);
        v.soft_gamma = true;
    } else if (!keep_gamma) {
        v.gamma = 1;
        v.soft_gamma = true;
    }
    v.redraw_requested = true;
}


void auto_scale(Workbench& wb, int n) {
    if (!slot_exists(n) || !wb.slot(n).used) return;
    const Slot& slot = wb.slot(n);
    // The range is reset only when it differs from the image's min..max. Statistics are not
    // recomputed (recompute false).
    if (slot.view.range_low != slot.image.min_value || slot.view.range_high != slot.image.max_value)
        refresh_statistics(wb, n, true, false);
    auto_black_white(wb, n, false);
    wb.host().histogram_changed(n);
    request_redraw(wb, n);
}


void scale_to_bit_range(Workbench& wb, int n, float top) {
    if (!slot_exists(n) || !wb.slot(n).used) return;
    Slot& slot = wb.slot(n);
    SlotView& v = slot.view;
    const Image& image = slot.image;
    v.black = 0;
    v.white = top;
    // Example with top 255: image −3..1000 and range_high 800 give a range of −3..800. Image
    // 0..200 gives 0..255.
    const float low = image.min_value < 0 ? image.min_value : 0.f;
    const float high =
        image.max_value <= top ? top : std::max(std::min(v.range_high, image.max_value), top);
    if (low != v.range_low || high != v.range_high) {
        v.range_low = low;
        v.range_high = high;
        compute_histograms(v, image, wb.run());
        wb.host().histogram_changed(n);
    }
    request_redraw(wb, n);
}


void set_black_to_zero(Workbench& wb, int n) {
    if (!slot_exists(n) || !wb.slot(n).used) return;
    Slot& slot = wb.slot(n);
    SlotView& v = slot.view;
    v.black = 0;
    // The range is only ever lowered to 0, never raised. Histograms are recounted only in that
    // case.
    if (v.range_low > 0) {
        v.range_low = 0;
        compute_histograms(v, slot.image, wb.run());
        wb.host().histogram_changed(n);
    }
    request_redraw(wb, n);
}


Status render_slot(Workbench& wb, int n, const Run& run) {
    if (!SlotTable::valid(n)) return Status::success();
    Slot& slot = wb.slot(n);
    if (!slot.used || !slot.has_window) return Status::success();
    SlotView& v = slot.view;
    const int scale = render_scale(v.zoom_percent);
    const int level = bitmap_level(scale);
    // A kept bitmap must also still match the image it was drawn from.
    const BitmapSize kept =
        bitmap_size(slot.image.width, slot.image.height, level_scale(v.bitmap_level));
    const bool stale =
        !v.bitmap || v.bitmap->width != kept.width || v.bitmap->height != kept.height;
    // Rebuilt when the kept level is greater than the one this zoom needs, when asked to, or when
    // stale. Otherwise the old bitmap stays.
    if (!(v.bitmap_level > level || v.redraw_requested || stale)) return Status::success();

    clamp_display(v, slot.image);
    // Gammas in (0, 0.2) are raised to 0.2 and stored in the view. Zero and negative values are
    // left alone.
    if (v.gamma > 0 && v.gamma < 0.2f) v.gamma = 0.2f;
    auto bitmap = std::make_shared<Bitmap>();
    RenderRequest request;
    request.scale = scale;
    Status s = render_bitmap(slot, request, *bitmap, run);
    if (!s.ok()) return s;
    // The bitmap, level and flag change only after a successful render. On failure the old bitmap
    // stays and redraw_requested remains set.
    v.bitmap = std::move(bitmap);
    v.bitmap_level = level;
    v.redraw_requested = false;
    return s;
}


void request_redraw(Workbench& wb, int n) {
    if (!SlotTable::valid(n)) return;
    wb.slot(n).view.redraw_requested = true;
    (void)render_slot(wb, n);
    wb.host().slot_changed(n);
}

void finish_result(Workbench& wb, int slot, std::string_view history, bool reset_range) {
    Slot& s = wb.slot(slot);
    // Set before refresh_statistics and show_slot, which both return early for a slot not in use.
    s.used = true;
    s.header.update_image_size(s.image.width, s.image.height);
    if (!history.empty()) s.header.append_history(history, &wb.language.header_chars());
    s.view.redraw_requested = true;
    refresh_statistics(wb, slot, reset_range, true);
    show_slot(wb, slot);
    wb.host().slot_changed(slot);
    wb.host().histogram_changed(slot);
    wb.host().header_changed(slot);
}

}  // namespace kv
