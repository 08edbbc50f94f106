/*
 * Hooks the colour-sensor interpolation into file loading. develop_user_raw is handed to the load
 * dispatcher and to the preview as their hook for user raw formats. After a successful load, the
 * camera RAW highlights are repaired. develop_user_raw returns quietly at each unmet condition,
 * and the mosaic stays as loaded.
 */
#include "colour/load_commands.h"

#include <new>
#include <optional>

#include "colour/debayer.h"
#include "colour/debayer_commands.h"
#include "workbench/picture_load.h"
#include "workbench/raw_adapter.h"

namespace kv {

void develop_user_raw(Workbench& wb, int slot, bool quick) {
    if (!wb.settings.raw_interpolation) return;
    Slot& s = wb.slot(slot);
    const int format = user_raw_format_for(wb, s.file_name);
    if (format < 0) return;
    const UserRawFormat& f = wb.user_raw_formats[size_t(format)];
    if (!f.colour_interpolation) return;
    DebayerSettings settings = wb.debayer;
    if (!load_debayer_settings(f.fcm_path, settings).ok()) return;
    // The format's file becomes the colour-sensor dialog's settings, as loading it there
    // would; the quick interpolation is for this image only.
    wb.debayer = settings;
    // Quick mode changes only the local copy, and only after wb.debayer was assigned, so the
    // dialog keeps the algorithm from the file.
    if (quick) settings.algorithm = 2;
    // The network interpolation is not available; the mosaic stays.
    if (settings.algorithm == 5) return;
    auto params = debayer_params(settings);
    const Image& mosaic = s.image;
    if (!params.ok() || mosaic.plane_count != 1 || mosaic.width < 6 || mosaic.height < 6) return;
    Result<Image> made = Status{Error::bad_parameter, "not computed"};
    try {
        made = debayer(mosaic, *params, wb.run());
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!made.ok()) return;
    store_image(wb, slot, std::move(*made), std::nullopt);
    if (s.view.black > 0) s.view.black = 0;
    if (s.view.range_low > 0) s.view.range_low = 0;
    s.view.redraw_requested = true;
}

Status load_image_file(Workbench& wb, int slot, const std::string& path,
                       const PictureLoadOptions& options) {
    PictureLoadOptions with_colour = options;
    // A hook given by the caller is kept; only a missing one is filled in.
    if (!with_colour.develop_user_raw) with_colour.develop_user_raw = develop_user_raw;
    Status loaded = load_file_checked(wb, slot, path, with_colour);
    // The result of the highlight repair is discarded, so a failed repair never turns a successful
    // load into an error.
    if (loaded) (void)repair_raw_highlights(wb, slot);
    return loaded;
}

Result<PicturePreview> image_file_preview(Workbench& wb, const std::string& path) {
    return file_preview(wb, path, develop_user_raw);
}

}  // namespace kv
