/*
 * Loads a file into a slot, choosing the reader from the path. load_file_checked checks the slot,
 * the number of used slots and the file's existence. It then tries the user raw formats, FITS, the
 * picture decoders (with camera RAW as a fallback for most picture failures) or camera RAW alone.
 * The FITS and picture paths set the shared start attributes only after their reader succeeded.
 * After a success the dispatcher sets the plane count, marks the slot used, adds date cards from
 * the recording date or the file time, and picks the zoom.
 */
#include "workbench/load_file.h"

#include <filesystem>

#include "core/numbers.h"
#include "io/bmp_format.h"
#include "io/fits.h"
#include "workbench/fits_file.h"
#include "io/jpeg_format.h"
#include "io/picture.h"
#include "workbench/picture_load.h"
#include "io/png_format.h"
#include "io/ppm_format.h"
#include "view/window_zoom.h"
#include "workbench/raw_adapter.h"
#include "io/recording_date.h"
#include "io/tiff_format.h"

namespace kv {
namespace {

// Attributes every load starts from, set once the reader has succeeded so that a failed
// load leaves the slot as it was. Colour flag, plane count, colour model and dark noise
// come from the reader.
void reset_load_attributes(Slot& s, const std::string& path) {
    Image& im = s.image;
    // The zoom set here is replaced at the end of load_file_checked.
    s.view.zoom_percent = 100;
    s.view.display_mode = 1;
    s.view.working_layers = 0;
    // The JPEG branch sets jpeg_file_size after this reset, so every other load ends with a file
    // size of 0.
    im.jpeg_file_size = 0;
    im.jpeg_quality = -1;
    im.channel_multipliers = {1, 1, 1, 1};
    im.cfa_pattern = 0;
    im.raw_info = 0;
    s.file_name = path;
}

}  // namespace

void reset_slot_for_load(Slot& s, const std::string& path) {
    reset_load_attributes(s, path);
    // dark_rms is cleared here but not in reset_load_attributes, because the FITS path keeps the
    // noise figure its reader copied into the slot.
    s.image.dark_rms = 0;
}

void report_unreadable_file(Workbench& wb, const std::string& path) {
    wb.host().message(wb.tr(16649, "Fehler") + wb.tr(16905, " beim öffnen der Datei") + "\r\n" +
                      path);
}

namespace {

// What a picture reader hands back besides the slot: the recording date it found.
struct PictureOutcome {
    Status status;
    std::optional<RecordingDate> date;
};

// Display of a TIFF read as stored: 8 bits with white 255; 16 bits with white at the
// largest value and, with the option, the automatic gamma.
void finish_direct_tiff(Workbench& wb, int slot, int bits) {
    // 8-bit TIFFs keep the display given to store_image or store_picture. 16-bit ones get white
    // and range high at the image maximum, which the statistics pass of the store call has just
    // set.
    if (bits != 16) return;
    Slot& s = wb.slot(slot);
    SlotView& v = s.view;
    v.white = v.range_high = s.image.max_value;
    if (wb.settings.gamma_adjust) apply_picture_auto_gamma(wb, slot);
}

PictureOutcome load_picture(Workbench& wb, int slot, const std::string& path,
                            const std::string& ext, const PictureLoadOptions& options) {
    Slot& s = wb.slot(slot);
    if (ext == ".TIF") {
        // Grey and RGB strips go from the file into the planes row by row.
        auto planes = read_tiff_planes(path);
        // A failure of the strip reader ends the load without trying decode_tiff; only a result
        // with handled false falls through to reading the whole file.
        if (!planes) return {planes.status(), std::nullopt};
        if (planes->handled) {
            reset_slot_for_load(s, path);
            store_image(wb, slot, std::move(planes->image),
                        picture_display(planes->bits == 8 ? 255.0f : -1.0f));
            finish_direct_tiff(wb, slot, planes->bits);
            return {Status::success(), scan_recording_date(planes->head)};
        }
    }
    auto file = read_picture_file(path);
    if (!file) return {file.status(), std::nullopt};
    std::string_view bytes = *file;
    if (ext == ".PPM") {
        auto pic = decode_ppm(bytes);
        if (!pic) return {pic.status(), std::nullopt};
        reset_slot_for_load(s, path);
        // PPM gets no fixed display: with nullopt, finish_load_display picks automatic black and
        // white points. Colour follows only the channel count, with no grey detection.
        store_picture(wb, slot, *pic, pic->channels == 3, std::nullopt);
        return {Status::success(), std::nullopt};
    }
    if (ext == ".BMP") {
        auto pic = decode_bmp(bytes);
        if (!pic) return {pic.status(), std::nullopt};
        reset_slot_for_load(s, path);
        picture_to_slot(wb, slot, *pic, options.keep_colour);
        // BMP, TIFF and JPEG are scanned for a recording date; PNG and PPM give none, so
        // add_date_cards falls back to the file time.
        return {Status::success(), scan_recording_date(bytes)};
    }
    if (ext == ".PNG") {
        auto pic = decode_png(bytes);
        if (!pic) return {pic.status(), std::nullopt};
        reset_slot_for_load(s, path);
        picture_to_slot(wb, slot, *pic, options.keep_colour);
        return {Status::success(), std::nullopt};
    }
    if (ext == ".TIF") {
        auto tiff = decode_tiff(bytes);
        if (!tiff) return {tiff.status(), std::nullopt};
        reset_slot_for_load(s, path);
        const Picture& pic = tiff->picture;
        // Non-direct TIFFs go through grey detection and the 0..255 or 0..65535 picture display;
        // direct ones keep their channel count and get the TIFF display.
        if (!tiff->direct) {
            picture_to_slot(wb, slot, pic, options.keep_colour);
        } else {
            store_picture(wb, slot, pic, pic.channels == 3,
                          picture_display(pic.bits == 8 ? 255.0f : -1.0f));
            finish_direct_tiff(wb, slot, pic.bits);
        }
        return {Status::success(), scan_recording_date(bytes)};
    }
    // JPEG
    auto info = read_jpeg_info(bytes);
    if (!info) return {info.status(), std::nullopt};
    int denominator = 1;
    // Example: a colour image of 6000 x 4000 gives 3*6000*4/1024 = 70 (integer), times 4000 =
    // 280000, so there is no question. At 8000 x 6000 it gives 93 * 6000 = 558000, so the user is
    // asked.
    if (jpeg_asks_half_size(info->components, info->width, info->height)) {
        Answer a = wb.host().ask(
            wb.tr(13833, "Die Datei ist sehr groß, soll sie in halber Größe geladen werden?"),
            true);
        // Cancel ends the load before decoding; the dispatcher then skips the camera RAW fallback
        // and gives no message.
        if (a == Answer::cancel) return {Status{Error::cancelled, "load cancelled"}, std::nullopt};
        if (a == Answer::yes) denominator = 2;
    }
    auto pic = decode_jpeg(bytes, denominator);
    if (!pic) return {pic.status(), std::nullopt};
    reset_slot_for_load(s, path);
    picture_to_slot(wb, slot, *pic, options.keep_colour);
    // The size is clamped to INT32_MAX to fit the int32_t field.
    s.image.jpeg_file_size = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
    return {Status::success(), picture_recording_date(bytes, true)};
}

void add_date_cards(Workbench& wb, int slot, const std::string& path,
                    const std::optional<RecordingDate>& recorded) {
    HeaderCards& h = wb.slot(slot).header;
    // A card index of 0 or more means the card exists; then no date cards are added.
    if (h.find_card("DATE") >= 0 || h.find_card("TIME") >= 0) return;
    // A date found in the file gives DATE-OBS and TIME-OBS. Otherwise the file's modification time
    // goes in as DATE and TIME, and with neither nothing is added.
    if (recorded) {
        h.insert_card_before_end("DATE-OBS= '" + recorded->date_text() + "'");
        h.insert_card_before_end("TIME-OBS= '" + recorded->time_text() + "'");
    } else if (auto modified = file_modification_date(path)) {
        h.insert_card_before_end("DATE    = '" + modified->date_text() + "'");
        h.insert_card_before_end("TIME    = '" + modified->time_text() + "'");
    }
}

}  // namespace

std::string load_extension(std::string_view path) {
    const size_t sep = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, so "/a.b/c" has no extension.
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    // substr(dot, 4) keeps the dot and three characters: ".jpeg" becomes ".JPE", which matches no
    // branch below and goes to the camera RAW reader.
    const std::string ext = to_upper(path.substr(dot, 4));
    return ext == ".PGM" || ext == ".PNM" ? std::string(".PPM") : ext;
}

Status load_file_checked(Workbench& wb, int slot, const std::string& path) {
    return load_file_checked(wb, slot, path, PictureLoadOptions{});
}

bool load_file(Workbench& wb, int slot, const std::string& path) {
    return load_file_checked(wb, slot, path).ok();
}

Status load_file_checked(Workbench& wb, int slot, const std::string& path,
                         const PictureLoadOptions& options) {
    if (!SlotTable::valid(slot)) return {Error::bad_parameter, "no such slot"};
    if (wb.slots().count_used() >= kSlotCount) return {Error::no_free_slot, "every slot is in use"};
    std::error_code ec;
    // Passing ec keeps is_regular_file from throwing; any error reads as no file.
    if (!std::filesystem::is_regular_file(path, ec)) return {Error::io, "no such file: " + path};
    const std::string ext = load_extension(path);
    Slot& s = wb.slot(slot);
    Status status{Error::format, "not read"};
    std::optional<RecordingDate> recorded;
    // User raw formats are tried before the extension dispatch. If load_user_raw returns false,
    // the extension branches below still run for the same path.
    if (user_raw_format_for(wb, path) >= 0 && load_user_raw(wb, slot, path)) {
        // An empty develop function leaves the slot as the user raw reader filled it; quick is
        // false outside the preview.
        if (options.develop_user_raw) options.develop_user_raw(wb, slot, false);
        status = Status::success();
    } else if (ext == ".FTS" || ext == ".FIT" || ext == ".FZ") {
        status = load_fits(wb, slot, path);
        // FITS success resets the shared attributes but not dark_rms, which load_fits took from
        // the file.
        if (status) reset_load_attributes(s, path);
        // The reader gives the header message itself; a file cut short or unreadable
        // would otherwise fail without a word.
        else if (status.code() != Error::bad_header && status.code() != Error::no_free_slot &&
                 status.code() != Error::unsupported)
            report_unreadable_file(wb, path);
    } else if (ext == ".BMP" || ext == ".JPG" || ext == ".TIF" || ext == ".PNG" || ext == ".PPM") {
        PictureOutcome outcome = load_picture(wb, slot, path, ext, options);
        status = outcome.status;
        recorded = outcome.date;
        // PPM failures never reach the camera RAW reader; they end here with a message or, for
        // Error::too_large, without one.
        if (!status && ext == ".PPM") {
            // A size outside 1..40000 fails without a word, as it always has.
            if (status.code() == Error::bad_header)
                wb.message(13577, "Der Header konnte nicht erkannt werden!");
            else if (status.code() != Error::too_large)
                report_unreadable_file(wb, path);
        } else if (!status && status.code() != Error::cancelled) {
            // Other picture failures except a cancel get the camera RAW reader; if it succeeds,
            // recorded stays empty because the failed picture load returned no date.
            if (load_camera_raw(wb, slot, path, wb.settings.raw_interpolation)) {
                status = Status::success();
            } else {
                // The camera RAW reader says nothing for picture files it cannot take;
                // without this the user would see no reaction at all.
                report_unreadable_file(wb, path);
            }
        }
    } else if (load_camera_raw(wb, slot, path, wb.settings.raw_interpolation)) {
        status = Status::success();
    } else {
        // An unknown extension that the camera RAW reader also refuses ends with
        // Error::unsupported.
        status = Status{Error::unsupported, "camera RAW file not read: " + path};
    }
    if (!status) return status;
    Image& im = s.image;
    // The plane count follows the colour flag after every reader, whatever count the reader set.
    im.plane_count = im.is_colour ? 3 : 1;
    im.numbered_name = false;
    s.used = true;
    add_date_cards(wb, slot, path, recorded);
    // Automatic zoom needs the window's free area: the face fits it when it shows the slot.
    const GlobalZoom global = global_zoom_from_setting(wb.settings.global_zoom);
    // Automatic zoom keeps 100 here; any other setting sizes the zoom from the image, with 0
    // passed for both free-area sizes.
    s.view.zoom_percent = global == GlobalZoom::automatic
                              ? 100
                              : zoom_for_new_window(global, im.width, im.height, 0, 0);
    return Status::success();
}

bool jpeg_asks_half_size(int components, int width, int height) {
    const int64_t c = components == 1 ? 1 : 3;
    // int64_t keeps c*width*4 from overflowing int. The integer division by 1024 happens before
    // the product with height, so it rounds down per row.
    return c * width * 4 / 1024 * height > 500000;
}

}  // namespace kv
