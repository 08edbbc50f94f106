/*
 * Reads the user's own raw format files and camera raw files into workbench slots. Format files
 * 1..kUserRawFormatCount are read from a folder into wb.user_raw_formats. Each used format is
 * checked, with a message for any problem, and formats are then looked up by file extension.
 * load_user_raw and load_camera_raw decode into a local Image first, and reset and fill the slot
 * only after the pixels are in. Camera loads also write recording date, instrument and exposure
 * cards into the slot's FITS header, and camera_raw_timestamps reads those cards back for a list
 * of files.
 */
#include "workbench/raw_adapter.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <new>

#include "core/atomic_file.h"
#include "core/language_file.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "io/camera_raw.h"
#include "workbench/load_file.h"
#include "workbench/picture_load.h"

namespace kv {

namespace {

// Examples: "a/b.cr2" gives ".CR2". "dir.x/file" gives an empty result, because its last dot comes
// before the last slash. A name without a dot also gives an empty result.
std::string upper_extension_of(std::string_view path) {
    const size_t sep = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    return to_upper(path.substr(dot));
}

std::string format_file_path(const std::string& folder, int n) {
    return (std::filesystem::path(folder) / user_raw_format_file_name(n)).string();
}

// The message for a format file whose values cannot read files; the format is not used.
void report_unusable_format(Workbench& wb, int n, UserRawProblem problem) {
    // UserRawProblem::none returns without any message. Every other problem shows the format
    // number, its file name and the reason.
    std::string reason;
    switch (problem) {
        case UserRawProblem::none:
            return;
        case UserRawProblem::extension:
            reason = wb.tr(text_id(48, 5, 3),
                           "Die Dateierweiterung muss ein Punkt und ein Name aus Buchstaben, "
                           "Ziffern, _ oder - sein.");
            break;
        case UserRawProblem::width:
            reason = wb.tr(text_id(48, 5, 4), "Die Bildbreite muss zwischen 1 und 40000 Pixel liegen.");
            break;
        case UserRawProblem::height:
            reason = wb.tr(text_id(48, 5, 5), "Die Bildhöhe muss zwischen 1 und 40000 Pixel liegen.");
            break;
        case UserRawProblem::header:
            reason = wb.tr(text_id(48, 5, 6), "Die Headerlänge darf nicht negativ sein.");
            break;
        case UserRawProblem::bits:
            reason = wb.tr(text_id(48, 5, 7), "Bits pro Pixel müssen 8 oder 16 sein.");
            break;
    }
    wb.host().message(wb.tr(text_id(48, 5, 1), "Das eigene RAW Format ") + std::to_string(n) +
                      " (" + user_raw_format_file_name(n) + ")" +
                      wb.tr(text_id(48, 5, 2), " wird nicht verwendet:") + "\r\n" + reason);
}

}  // namespace

UserRawFormat read_user_raw_format_file(Workbench& wb, int n, const std::string& path) {
    UserRawFormat f;
    // The file is read up to 1 << 16 = 65536 bytes. If it cannot be read, the default-constructed
    // format is returned as it is.
    auto text = read_small_file(path, 1 << 16);
    if (!text.ok()) return f;
    parse_user_raw_format(*text, f);
    // A used format that has a problem is switched off here, so later lookups by extension skip
    // it.
    if (!check_user_raw_format(wb, n, f)) f.used = false;
    return f;
}

bool check_user_raw_format(Workbench& wb, int n, const UserRawFormat& f) {
    // An unused format passes without any message.
    if (!f.used) return true;
    const UserRawProblem problem = user_raw_format_problem(f);
    report_unusable_format(wb, n, problem);
    return problem == UserRawProblem::none;
}

void read_user_raw_formats(Workbench& wb, const std::string& folder) {
    // Format n is stored at index n − 1.
    for (int n = 1; n <= kUserRawFormatCount; ++n)
        wb.user_raw_formats[size_t(n - 1)] =
            read_user_raw_format_file(wb, n, format_file_path(folder, n));
}

Status save_user_raw_format(const Workbench& wb, int n, const std::string& folder) {
    // A number outside 1..kUserRawFormatCount returns Error::bad_parameter without writing
    // anything.
    if (n < 1 || n > kUserRawFormatCount) return {Error::bad_parameter, "no such format"};
    return write_file_atomically(format_file_path(folder, n),
                                 user_raw_format_text(wb.user_raw_formats[size_t(n - 1)]));
}

std::vector<std::string> user_raw_extensions(const Workbench& wb) {
    std::vector<std::string> out;
    // This uses the same test as user_raw_format_for, so each listed extension can actually be
    // loaded.
    for (const UserRawFormat& f : wb.user_raw_formats)
        if (f.used && user_raw_format_problem(f) == UserRawProblem::none)
            out.push_back(f.extension);
    return out;
}

int user_raw_format_for(const Workbench& wb, std::string_view path) {
    const std::string ext = upper_extension_of(path);
    if (ext.empty()) return -1;
    for (int i = 0; i < kUserRawFormatCount; ++i) {
        const UserRawFormat& f = wb.user_raw_formats[size_t(i)];
        // Both sides are compared upper-cased. The first match wins, and its 0-based index is
        // returned.
        if (f.used && user_raw_format_problem(f) == UserRawProblem::none &&
            to_upper(f.extension) == ext)
            return i;
    }
    return -1;
}

bool load_user_raw(Workbench& wb, int slot, const std::string& path) {
    const int index = user_raw_format_for(wb, path);
    if (index < 0) return false;
    Result<Image> im = Status{Error::format, "not read"};
    // An allocation failure while reading returns false, leaving the slot untouched.
    try {
        im = read_user_raw(path, wb.user_raw_formats[size_t(index)]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!im.ok()) return false;
    Slot& s = wb.slot(slot);
    // The slot is reset only after the image has been read successfully.
    reset_slot_for_load(s, path);
    store_image(wb, slot, std::move(*im), std::nullopt);
    s.image.numbered_name = false;
    // A positive black point or range low is lowered to 0, while negative ones are kept.
    if (s.view.black > 0) s.view.black = 0;
    if (s.view.range_low > 0) s.view.range_low = 0;
    s.view.redraw_requested = true;
    return true;
}

std::string fits_string_value(std::string_view text, size_t limit) {
    std::string out;
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        // Characters outside printable ASCII become '_'.
        const char c = u >= 32 && u < 127 ? ch : '_';
        const size_t need = c == '\'' ? 2 : 1;
        // A doubled quote is added whole or not at all. Example with limit 3: "a'b" gives "a''",
        // because the final 'b' would make 4.
        if (out.size() + need > limit) break;
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

RecordingDate raw_recording_date(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // localtime_r gives years since 1900 and months from 0, so both are shifted to calendar
    // numbers.
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

RawPreviewSize camera_raw_preview_size(int width, int height) {
    RawPreviewSize p;
    // Uses the same side choice as preview_size. Example 6000 × 4000: height 186, width round(279)
    // = 279, factor 186 / 4000 = 0.0465.
    if (int64_t(width) * 186 <= int64_t(height) * 280) {
        p.height = 186;
        p.width = static_cast<int>(round_to_int64(double(width) * 186 / height));
        p.factor = 186.0 / height;
    } else {
        p.width = 280;
        p.height = static_cast<int>(round_to_int64(double(height) * 280 / width));
        p.factor = 280.0 / width;
    }
    p.width = std::max(p.width, 1);
    p.height = std::max(p.height, 1);
    return p;
}

namespace {

constexpr uint32_t kRawNoMemory = text_id(48, 1);


void write_cards(HeaderCards& h, const RawMetadata& m) {
    // A time of −1 means the decoder found none, so no date or time cards are written.
    if (m.time != -1) {
        const RecordingDate d = raw_recording_date(m.time);
        h.insert_card_before_end("DATE-OBS= '" + d.date_text() + "'");
        h.insert_card_before_end("TIME-OBS= '" + d.time_text() + "'");
    }
    std::string name = m.maker;
    if (!m.model.empty()) {
        if (!name.empty()) name.push_back(' ');
        name += m.model;
    }
    // The quoted value is limited to 68 characters, so 11 + 68 + 1 fits one 80-character card.
    h.insert_card_before_end("INSTRUME= '" + fits_string_value(name, 68) + "'");
    if (m.exposure > 0) h.insert_card_before_end("EXPTIME =  " + format_exponent14(m.exposure));
    if (m.iso > 0) h.insert_card_before_end("COMMENT ISO " + format_fixed(m.iso, 0));
    if (m.aperture > 0) h.insert_card_before_end("COMMENT Aperture " + format_fixed(m.aperture, 1));
    if (m.focal_length > 0)
        h.insert_card_before_end("COMMENT Focal Length " + format_fixed(m.focal_length, 0));
    if (!m.artist.empty())
        h.insert_card_before_end("AUTHOR  = '" + fits_string_value(m.artist, 68) + "'");
}

// The decoded pixels into planes: a colour image without its outermost rows and columns,
// a mosaic whole, each value less the black offset.
void convert_full(const CameraRawFile& raw, Image& im, float black) {
    // A colour image loses a one-pixel border on every side. The caller has already made im.width
    // equal to m.width − 2, so reading starts at column 1 of row y + 1.
    const int border = raw.channels() == 3 ? 1 : 0;
    for (int c = 0; c < raw.channels(); ++c) {
        float* out = im.plane(c + 1).data();
        for (int y = 0; y < im.height; ++y, out += im.width)
            raw.read_row(y + border, border, im.width, c, black, out);
    }
}

// The preview: every output pixel takes one decoded pixel, rows from round(y / f) + 1,
// columns from 1 on in steps that add up to 1 / f; reads never leave the image.
void convert_preview(const CameraRawFile& raw, Image& im, double factor) {
    const RawMetadata& m = raw.metadata();
    // s is the source step per preview pixel. For example, a factor of 0.0465 gives s ≈ 21.5.
    const double s = 1 / factor;
    for (int y = 0; y < im.height; ++y) {
        // Rows start one below the top, and the clamp keeps the last rows inside the decoded
        // image.
        const int sy = std::clamp(static_cast<int>(round_to_int64(y * s)) + 1, 0, m.height - 1);
        int sx = 1;
        double a = 0;
        for (int x = 0; x < im.width; ++x) {
            const int rx = std::clamp(sx, 0, m.width - 1);
            for (int c = 0; c < raw.channels(); ++c)
                im.plane(c + 1)[size_t(y) * size_t(im.width) + size_t(x)] = raw.sample(rx, sy, c);
            // The rounding error is carried in a. With s = 21.505: a = 21.505 steps 22 to sx 23
            // and leaves a = −0.495; the next a = 21.01 steps 21 to sx 44. The steps thus average
            // s without drifting.
            a += s;
            const auto step = round_to_int64(a);
            if (step > 0) {
                sx += static_cast<int>(step);
                a -= double(step);
            }
        }
    }
}

}  // namespace

bool load_camera_raw(Workbench& wb, int slot, const std::string& path, const CameraRawLoad& how,
                     RawFullSize* full) {
    // The load is refused with a message when all slots are in use or the slot number is negative.
    if (wb.slots().count_used() >= kSlotCount || slot < 0) {
        wb.message(8969, "Es sind zu viele Bilder geöffnet");
        return false;
    }
    const Settings& set = wb.settings;
    const bool noscale = !set.raw_scale;
    RawDecodeOptions options;
    // The pixel mode depends on the arguments: interpolation gives colour pixels; otherwise the
    // raw scale setting chooses a scaled or an unscaled mosaic.
    options.pixels = how.interpolate ? RawPixels::colour
                     : noscale       ? RawPixels::mosaic_unscaled
                                     : RawPixels::mosaic_scaled;
    options.identify_only = how.metadata_only;
    // Half size is used only for previews that decode pixels, not for metadata-only reads.
    options.half_size = how.preview && !how.metadata_only;
    options.highlights = !noscale && set.raw_highlights;
    options.camera_balance = true;
    // The decoder's own buffers stay within what the machine can still give (the planes
    // are checked separately below).
    options.memory_limit_mb =
        static_cast<unsigned>(std::clamp<uint64_t>(available_memory().value_or(UINT64_MAX) >> 20, 64, 2048));

    // Previews and quiet loads show no messages.
    const bool silent = how.preview || how.quiet;
    CameraRawFile raw;
    const RawError err = raw.open(path, options);
    if (err.code != 0) {
        if (!silent)
            wb.host().message(wb.tr(16649, "Fehler") + " " + std::to_string(err.code) +
                              wb.tr(16905, " beim öffnen der Datei") + "\r\n" + path);
        return false;
    }
    const RawMetadata& m = raw.metadata();
    // The full size undoes the decoder's shrink. For example, a width of 3000 with shrink 1
    // reports 6000.
    if (full) *full = {m.width << m.shrink, m.height << m.shrink};
    Slot& s = wb.slot(slot);
    if (how.metadata_only) {
        s.header.make_minimal(std::max(m.width, 1), std::max(m.height, 1), how.interpolate, 0);
        write_cards(s.header, m);
        // Returns true only when a recording time was found. camera_raw_timestamps uses this to
        // skip files without one.
        return m.time != -1;
    }

    // Sizes and memory are checked before any plane is allocated; the slot is only
    // touched once the pixels are in.
    auto fail = [&] {
        if (!silent) report_unreadable_file(wb, path);
        return false;
    };
    // A minimum side of 3 keeps a colour image at least 1 × 1 after its border is dropped.
    if (m.width < 3 || m.height < 3 || m.width > 40000 || m.height > 40000) return fail();
    const bool colour = raw.channels() == 3;
    Image im;
    im.is_colour = colour;
    im.plane_count = colour ? 3 : 1;
    double factor = 1;
    if (how.preview) {
        const RawPreviewSize p =
            camera_raw_preview_size(colour ? m.width - 2 : m.width, colour ? m.height - 2 : m.height);
        im.width = p.width;
        im.height = p.height;
        factor = p.factor;
    } else {
        im.width = colour ? m.width - 2 : m.width;
        im.height = colour ? m.height - 2 : m.height;
    }
    // Too many values or too few bytes throw bad_alloc, so both checks share the catch with a
    // failed allocate and give a single message.
    const uint64_t bytes = uint64_t(im.pixel_count()) * uint64_t(im.plane_count) * sizeof(float);
    try {
        if (im.pixel_count() > uint64_t(kMaxPlaneValues) || bytes > available_memory().value_or(UINT64_MAX))
            throw std::bad_alloc();
        im.allocate(im.plane_count);
    } catch (const std::bad_alloc&) {
        if (!silent) wb.message(kRawNoMemory, "Nicht genug Speicher für das Raw Bild");
        return false;
    }
    // black stays 300 unless the image is an unscaled mosaic. In that case it is the decoder's
    // black level, and a note is written when that level is non-zero.
    float black = 300;
    bool black_note = false;
    if (!how.interpolate && noscale) {
        black = float(m.black_level);
        black_note = m.black_level != 0;
    }
    if (how.preview)
        convert_preview(raw, im, factor);
    else
        convert_full(raw, im, black);

    Image& target = s.image;
    reset_slot_for_load(s, path);
    // Colour model and camera matrix are cleared before store_image. The CFA pattern and the
    // mosaic values are set after it.
    target.colour_model = 0;
    target.camera_matrix = {};
    store_image(wb, slot, std::move(im), std::nullopt);
    target.cfa_pattern = m.cfa_pattern;
    target.raw_info = 0;  // the black level is subtracted
    // Only mosaic loads get the camera matrix, and only unscaled mosaics also get the channel
    // multipliers.
    if (!how.interpolate) {
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 4; ++c) target.camera_matrix[r][c] = float(m.matrix[r][c]);
        if (noscale)
            for (size_t k = 0; k < 4; ++k) target.channel_multipliers[k] = float(m.multipliers[k]);
    }
    write_cards(s.header, m);
    // The black level note is added only for full loads, never for previews.
    if (black_note && !how.preview)
        s.header.insert_card_before_end("COMMENT Raw image loaded, only blacklevel [" +
                                        std::to_string(m.black_level) + "] subtracted");
    target.numbered_name = false;
    if (s.view.black > 0) s.view.black = 0;
    if (s.view.range_low > 0) s.view.range_low = 0;
    s.view.redraw_requested = true;
    return true;
}

std::string camera_raw_timestamps(Workbench& wb, const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        // Each file borrows the first free slot, and the whole list stops when no slot is free.
        const int slot = wb.slots().find_free();
        if (slot < 1) break;
        CameraRawLoad how;
        how.metadata_only = true;
        how.preview = true;
        // Files that fail or carry no recording time are skipped. The preview flag keeps these
        // loads silent.
        if (!load_camera_raw(wb, slot, path, how)) continue;
        HeaderCards& h = wb.slot(slot).header;
        auto value = [&h](std::string_view key, size_t length) {
            const int i = h.find_card(key);
            // Values start after the 11 characters of, for example, "DATE-OBS= '". The date is 10
            // characters long and the time 8.
            return i >= 0 && h[i].size() >= 11 + length ? h[i].substr(11, length) : std::string();
        };
        text += path + " " + value("DATE-OBS", 10) + " " + value("TIME-OBS", 8) + "\r\n";
        // The header is reset to minimal, so the next file's cards are not added to this one's.
        h.make_minimal(1, 1, false, 0);
    }
    return text;
}

bool load_camera_raw(Workbench& wb, int slot, const std::string& path, bool interpolate) {
    // Picture files come here only after their own decoder refused them; the
    // dispatcher reports those, and the decoder's message would be a second one.
    const std::string ext = load_extension(path);
    // Picture extensions set quiet, which silences only the decoder's open-error message.
    const bool picture =
        ext == ".JPG" || ext == ".TIF" || ext == ".BMP" || ext == ".PNG" || ext == ".PPM";
    CameraRawLoad how;
    how.interpolate = interpolate;
    how.quiet = picture;
    return load_camera_raw(wb, slot, path, how);
}

}  // namespace kv
