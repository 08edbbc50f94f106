// The colour-sensor commands of the image menu and the dialog, and their registration:
// a colour image from a mosaic, a mosaic from a colour image, and bias and multipliers
// applied to the mosaic itself.

#include "colour/debayer_commands.h"

#include <cmath>
#include <new>
#include <string>

#include "colour/colour_commands.h"
#include "colour/debayer.h"
#include "core/numbers.h"
#include "image/colour_planes.h"
#include "image/statistics.h"
#include "ops/builders.h"
#include "ops/registry.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

constexpr std::string_view kDebayerCaption = "Farb-&CCD zu RGB Bild";
constexpr std::string_view kBayerCaption = "&RGB zu Bayer-Pattern";
constexpr std::string_view kFactorsCaption = "Faktoren und Bias auf das Rawbild anwenden";

// True only for a slot number SlotTable accepts whose slot is in use. The validity test comes
// first, so wb.slot is never asked for an invalid number.
bool used(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

// "RGB_" before the file name, after its folder.
std::string rgb_name(const std::string& source) {
    // Both '/' and '\\' count as folder separators. Example: "c:\img\m31.fit" gives
    // "c:\img\RGB_m31.fit". A bare "m31.fit" has no separator, so at is 0 and the result is
    // "RGB_m31.fit".
    const size_t slash = source.find_last_of("/\\");
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return source.substr(0, at) + "RGB_" + source.substr(at);
}


// Trims and upper-cases first, so " ja ", "Yes" and "true" all count as true. Any other word gives
// nullopt, which set_debayer_setting turns into an error rather than a default.
std::optional<bool> yes_no(std::string_view text) {
    const std::string t = to_upper(trim(text));
    if (t == "YES" || t == "JA" || t == "1" || t == "TRUE") return true;
    if (t == "NO" || t == "NEIN" || t == "0" || t == "FALSE") return false;
    return std::nullopt;
}

// The camera profile on the new colour slot: camera colours to XYZ to R, G, B.
void apply_camera_profile(Workbench& wb, int slot) {
    Slot& s = wb.slot(slot);
    const CameraProfile* profile = find_camera_profile(s.header.card_value("INSTRUME"));
    // No matching profile leaves the interpolated colours as they are, without a message.
    if (!profile) return;
    auto m = camera_to_xyz(*profile);
    if (!m.ok()) {
        // An unusable matrix would leave infinities in every pixel: the colours stay the
        // camera's.
        wb.message(debayer_text(kDtBadProfile),
                   "Das Kamera-Farbprofil ist unbrauchbar und wurde nicht angewendet.");
        return;
    }
    // Each later step runs only when the one before succeeded. A failed matrix application or XYZ
    // conversion returns without a message and without the HISTORY line, so HISTORY records only a
    // fully applied profile. The statistics are recomputed on the matrix result before
    // convert_xyz_to_rgb is called.
    if (!apply_camera_matrix(s.image, *m, wb.run()).ok()) return;
    recompute_statistics(s.image, wb.run());
    if (!convert_xyz_to_rgb(wb, slot, false)) return;
    s.header.append_history("Kamera RAW-Farben nach RGB", &wb.language.header_chars());
}

// Menu entry for the interpolation; it works on the active slot. It refuses while wb.busy is set,
// which generate_colour_image holds during the interpolation. Only the colour-source case gets a
// message for the user here; the remaining checks are left to generate_colour_image.
Result<int> debayer_command(Workbench& wb) {
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const int source = wb.active_slot;
    if (!used(wb, source)) return Status{Error::bad_parameter, "no active image"};
    if (wb.slot(source).image.plane_count != 1) {
        wb.message(debayer_text(kDtNotMono), "Das Bild muß s/w sein");
        return Status{Error::bad_parameter, "the image is not monochrome"};
    }
    return generate_colour_image(wb, source);
}

Result<int> bayer_command(Workbench& wb) {
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const int source = wb.active_slot;
    if (!used(wb, source) || wb.slot(source).image.plane_count != 3)
        return Status{Error::bad_parameter, "a colour image is needed"};
    const int result = wb.slots().find_free();
    // A value below 1 means find_free found no slot. The slot is looked up before any work, so a
    // full table fails before the mosaic is computed.
    if (result < 1) return Status{Error::no_free_slot, "every slot is in use"};
    Result<Image> made = Status{Error::bad_parameter, "not computed"};
    try {
        const Image* colour = &wb.slot(source).image;
        Image rgb;
        // For colour_model 1 the source is first converted into a copy, so the source slot itself
        // is not altered. colour is then pointed at the copy, which lives until the end of the try
        // block and so past rgb_to_bayer.
        if (colour->colour_model == 1) {
            rgb = *colour;
            if (Status s = yuv_to_rgb(*colour, rgb, wb.run()); !s.ok()) return s;
            colour = &rgb;
        }
        made = rgb_to_bayer(*colour, wb.run());
    } catch (const std::bad_alloc&) {
        // A bad_alloc from the copy or from rgb_to_bayer becomes out_of_memory; nothing has been
        // written to the result slot at that point.
        return Status{Error::out_of_memory, "not enough memory for the mosaic"};
    }
    if (!made.ok()) return made.status();
    // The source slot is copied into the result slot first, and only then is its image replaced by
    // the mosaic.
    if (!copy_slot(wb, source, result)) return Status{Error::bad_parameter, "copy failed"};
    wb.slot(result).image = std::move(*made);
    finish_result(wb, result, "", true);
    return result;
}

Result<int> factors_command(Workbench& wb) {
    return apply_debayer_factors_to_slot(wb, wb.active_slot);
}

// Changes the mosaic in place, so it runs only after the settings parse and the user answers yes.
// Any other answer gives Error::cancelled with the image unchanged. The settings are checked
// before the question, so the user is never asked about unusable values.
Result<int> factors_in_place(Workbench& wb, int source) {
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    if (!used(wb, source) || wb.slot(source).image.plane_count != 1)
        return Status{Error::bad_parameter, "a monochrome mosaic is needed"};
    auto params = debayer_params(wb.debayer);
    if (!params.ok()) {
        wb.host().message(wb.tr(debayer_text(kDtBadSettings), "Die Einstellungen sind ungültig: ") +
                          params.status().detail());
        return params.status();
    }
    const std::string question =
        wb.tr(debayer_text(kDtChangeRaw), "Soll das Rawbild wirklich verändert werden?") + "\r\n" +
        wb.tr(debayer_text(kDtChangeRawNote),
              "(Bei der Generierung werden die Faktoren+Bias schon berücksichtigt.)");
    if (wb.host().ask(question) != Answer::yes)
        return Status{Error::cancelled, "the mosaic was left as it was"};
    // On failure finish_result is skipped and the status is returned as is.
    if (Status s = apply_debayer_factors(wb.slot(source).image, *params, wb.run()); !s.ok())
        return s;
    finish_result(wb, source, "", false);
    return source;
}

OperationDescriptor sensor_command(std::string_view name, std::string_view caption,
                                   Result<int> (*run)(Workbench&)) {
    // Wraps a plain command function as a slot command: the lambda drops the descriptor and the
    // values and just calls run. History stays none for all three entries; generate_colour_image
    // appends its own HISTORY line instead.
    OperationDescriptor d =
        slot_command(name, caption, [run](Workbench& wb, const OperationDescriptor&,
                                          const OpValues&) { return run(wb); });
    d.history = OperationDescriptor::History::none;
    // Script keys go into wb.debayer through set_debayer_setting, and settings files through
    // load_debayer_settings, so both change the same DebayerSettings the commands read.
    d.set_text = [](Workbench& wb, std::string_view key, std::string_view text) {
        return set_debayer_setting(wb.debayer, key, text);
    };
    d.load_settings = [](Workbench& wb, const std::string& path) {
        return load_debayer_settings(path, wb.debayer);
    };
    // Help lines for the keys set_text accepts.
    d.text_settings = {
        "algorithm=0..4  interpolation (0 linear, 1 V.N.G., 2 half size, 3 modified Kimmel, 4 astro)",
        "pattern=RGGB|GRBG|GBRG|BGGR or c00,c01,c10,c11[,c02,c12,c03,c13]  colour codes 0..5",
        "rmul=V  bmul=V  g1mul=V  bias=V  multipliers and black level",
        "red_ratio=V  blue_ratio=V  image size ratios (chromatic aberration), above 0",
        "pixfilter=yes|no  highlights=yes|no  camera_profile=yes|no"};
    return d;
}

}  // namespace

Status set_debayer_setting(DebayerSettings& s, std::string_view key, std::string_view text) {
    // Each branch validates before it writes, so a rejected value leaves the setting unchanged.
    // The error text repeats key=text followed by the reason.
    auto bad = [&](std::string_view why) {
        return Status{Error::bad_parameter,
                      std::string(key) + "=" + std::string(text) + ": " + std::string(why)};
    };
    if (key == "algorithm") {
        auto v = parse_int(trim(text));
        if (!v || *v < 0 || *v >= kDebayerAlgorithmCount) return bad("not 0..5");
        s.algorithm = int(*v);
        return Status::success();
    }
    if (key == "pattern") {
        // Named patterns are matched after trimming and upper-casing, so "rggb" works. A name sets
        // rows 0 and 1 from kBayerPatterns, clears four_rows and leaves rows 2 and 3 as they were.
        const std::string t = to_upper(trim(text));
        static constexpr std::string_view kNames[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};
        for (size_t i = 0; i < 4; ++i)
            if (t == kNames[i]) {
                s.pattern[0] = kBayerPatterns[i][0];
                s.pattern[1] = kBayerPatterns[i][1];
                s.four_rows = false;
                return Status::success();
            }
        std::vector<int> codes;
        size_t start = 0;
        // The <= makes the field after the last comma be read as well. Example: "0,1,1,2" gives
        // codes {0,1,1,2}, so pattern[0] = {0,1}, pattern[1] = {1,2} and four_rows is false. Eight
        // codes fill rows 2 and 3 too and set four_rows.
        while (start <= t.size()) {
            size_t end = t.find(',', start);
            if (end == std::string::npos) end = t.size();
            auto v = parse_int(trim(std::string_view(t).substr(start, end - start)));
            if (!v || *v < 0 || *v >= kSensorColourCount)
                return bad("a colour code is not 0..5");
            codes.push_back(int(*v));
            start = end + 1;
        }
        if (codes.size() != 4 && codes.size() != 8) return bad("4 or 8 colour codes are needed");
        // The ".fcm" order: row 0 col 0, row 0 col 1, row 1 col 0, row 1 col 1, then rows
        // 2 and 3 the same way.
        for (size_t i = 0; i < codes.size(); ++i) s.pattern[i / 2][i % 2] = codes[i];
        s.four_rows = codes.size() == 8;
        return Status::success();
    }
    struct Text {
        std::string_view key;
        std::string* field;
        bool ratio;
    };
    const Text texts[] = {{"rmul", &s.rmul, false},          {"bmul", &s.bmul, false},
                          {"g1mul", &s.g1mul, false},        {"bias", &s.bias, false},
                          {"red_ratio", &s.red_ratio, true}, {"blue_ratio", &s.blue_ratio, true}};
    for (const Text& f : texts)
        if (key == f.key) {
            // The number is parsed only to check it; NaN and infinities are refused by isfinite,
            // and the size ratios must also be above 0. The field then keeps the text exactly as
            // given, untrimmed.
            auto v = parse_double(trim(text), true);
            if (!v || !std::isfinite(*v)) return bad("not a number");
            if (f.ratio && !(*v > 0)) return bad("a size ratio must be above 0");
            *f.field = std::string(text);
            return Status::success();
        }
    struct Switch {
        std::string_view key;
        bool* field;
    };
    const Switch switches[] = {{"pixfilter", &s.pix_filter},
                               {"highlights", &s.highlights},
                               {"camera_profile", &s.camera_profile}};
    for (const Switch& f : switches)
        if (key == f.key) {
            // Switches accept the words of yes_no; anything else is an error, not off.
            auto v = yes_no(text);
            if (!v) return bad("yes or no");
            *f.field = *v;
            return Status::success();
        }
    return bad("no such setting");
}

Result<int> generate_colour_image(Workbench& wb, int source) {
    // Checks run from cheap to costly: slot and shape first, then the unavailable algorithm 5,
    // then the settings parse, then a free slot. Nothing in the workbench changes before the
    // interpolation.
    if (!used(wb, source)) return Status{Error::bad_parameter, "no image"};
    const Image& mosaic = wb.slot(source).image;
    if (mosaic.plane_count != 1) return Status{Error::bad_parameter, "the image is not monochrome"};
    // Room for the working images a generation may need besides its result.
    if (wb.slots().count_used() >= kSlotCount - 4 || mosaic.width <= 5 || mosaic.height <= 5 ||
        mosaic.plane(1).size() < mosaic.pixel_count())
        return Status{Error::bad_parameter, "nothing to make (image too small or slots full)"};
    if (wb.debayer.algorithm == 5) {
        wb.message(debayer_text(kDtNoNetwork),
                   "Die Interpolation \"Bayer, Neuronales Netzwerk\" ist noch nicht verfügbar; "
                   "es wurde kein Bild erzeugt.");
        return Status{Error::unsupported, "the network interpolation is not available"};
    }
    auto params = debayer_params(wb.debayer);
    if (!params.ok()) {
        wb.host().message(wb.tr(debayer_text(kDtBadSettings), "Die Einstellungen sind ungültig: ") +
                          params.status().detail());
        return params.status();
    }
    const int result = wb.slots().find_free();
    if (result < 1) return Status{Error::no_free_slot, "every slot is in use"};
    // busy blocks the other sensor commands while the interpolation runs. abort_requested is
    // cleared so an abort left over from before does not stop this run. bad_alloc is caught
    // inside, so busy is reset on that path too.
    wb.busy = true;
    wb.abort_requested = false;
    Result<Image> made = Status{Error::bad_parameter, "not computed"};
    try {
        made = debayer(mosaic, *params, wb.run());
    } catch (const std::bad_alloc&) {
        made = Status{Error::out_of_memory, "not enough memory for the colour image"};
    }
    wb.busy = false;
    if (!made.ok()) return made.status();
    if (!copy_slot(wb, source, result)) return Status{Error::bad_parameter, "copy failed"};
    Slot& out = wb.slot(result);
    out.image = std::move(*made);
    // The new name is built from the source slot's file name, e.g. "m31.fit" becomes
    // "RGB_m31.fit".
    out.file_name = rgb_name(wb.slot(source).file_name);
    out.header.append_history(plain_caption(kDebayerCaption) + " " +
                                  std::string(debayer_algorithm_name(params->algorithm)),
                              &wb.language.header_chars());
    // The camera profile runs before the statistics are recomputed, so the statistics describe the
    // final colours whether or not the profile was applied.
    if (wb.debayer.camera_profile) apply_camera_profile(wb, result);
    recompute_statistics(out.image, wb.run());
    // The result starts with neutral multipliers, not those of the source slot.
    out.image.channel_multipliers = {1, 1, 1, 1};
    finish_result(wb, result, "", true);
    return result;
}

// Returns true as soon as a profile matches, even when neither the multipliers nor the pattern
// could be set.
bool preset_debayer_from_camera(Workbench& wb, int source) {
    if (!used(wb, source)) return false;
    const Slot& s = wb.slot(source);
    const CameraProfile* profile = find_camera_profile(s.header.card_value("INSTRUME"));
    if (!profile) return false;
    const auto& m = s.image.channel_multipliers;
    // Multipliers are taken relative to green. Example: {2.0, 1.0, 1.5} gives rmul "2.0000", bmul
    // "1.5000" and g1mul "1". A zero green or a non-finite ratio leaves all three texts as they
    // were.
    if (m[1] != 0 && std::isfinite(m[0] / m[1]) && std::isfinite(m[2] / m[1])) {
        wb.debayer.rmul = format_fixed(m[0] / m[1], 4);
        wb.debayer.bmul = format_fixed(m[2] / m[1], 4);
        wb.debayer.g1mul = "1";
    }
    int index = profile->pattern;
    // A negative profile pattern means the profile gives none, so the slot's pattern word is
    // tried. An unknown word keeps index -1 and the pattern is not touched.
    if (index < 0) {
        switch (s.image.cfa_pattern) {
            case 0x94949494u: index = 0; break;
            case 0x61616161u: index = 1; break;
            case 0x49494949u: index = 2; break;
            case 0x16161616u: index = 3; break;
            default: break;
        }
    }
    // A portrait image remaps the index through kPortrait: 0 becomes 1, 1 becomes 3, 2 becomes 0
    // and 3 becomes 2.
    if (index >= 0 && s.image.height > s.image.width) {
        static constexpr int kPortrait[4] = {1, 3, 0, 2};
        index = kPortrait[index];
    }
    if (index >= 0) {
        wb.debayer.pattern[0] = kBayerPatterns[size_t(index)][0];
        wb.debayer.pattern[1] = kBayerPatterns[size_t(index)][1];
    }
    return true;
}

Result<int> apply_debayer_factors_to_slot(Workbench& wb, int slot) {
    return factors_in_place(wb, slot);
}

// The entry for the reverse mosaic is adjusted through l.back() right after it is pushed, before
// the next push_back makes another entry the last one.
void add_debayer_operations(OperationList& l) {
    l.push_back(sensor_command("debayer", kDebayerCaption, debayer_command));
    l.push_back(sensor_command("rgb-to-bayer", kBayerCaption, bayer_command));
    // The reverse mosaic is always RGGB: no sensor settings to give.
    l.back().needs_colour = true;
    l.back().set_text = nullptr;
    l.back().load_settings = nullptr;
    l.back().text_settings.clear();
    l.push_back(sensor_command("debayer_apply_factors", kFactorsCaption, factors_command));
}

int raw_green_phase(const Image& mosaic) {
    // Each of the four pattern words known here gives the phase directly; any other word falls
    // through to a measurement on plane 1.
    switch (mosaic.cfa_pattern) {
    case 0x94949494u:
    case 0x16161616u:
        return 1;
    case 0x61616161u:
    case 0x49494949u:
        return 0;
    default:
        break;
    }
    const Plane& v = mosaic.plane(1);
    const size_t w = size_t(mosaic.width);
    double sum[2] = {0, 0};
    int64_t count[2] = {0, 0};
    // Compares each pixel with its lower-right diagonal neighbour, grouped by the parity of x + y;
    // pairs with either pixel at or below kTransparentLimit are skipped. On a Bayer mosaic the
    // diagonal neighbours of a green pixel are green too, so the parity with the larger mean
    // difference is the non-green one.
    for (int y = 0; y + 1 < mosaic.height; ++y)
        for (int x = 0; x + 1 < mosaic.width; ++x) {
            const float a = v[size_t(y) * w + size_t(x)], b = v[size_t(y + 1) * w + size_t(x + 1)];
            if (a <= kTransparentLimit || b <= kTransparentLimit) continue;
            const int odd = (x + y) & 1;
            sum[odd] += std::fabs(double(a) - double(b));
            ++count[odd];
        }
    const double even = count[0] ? sum[0] / double(count[0]) : 0;
    const double odd = count[1] ? sum[1] / double(count[1]) : 0;
    // Example: a mean of 120 on even and 15 on odd gives 1 (green on odd x + y). With no usable
    // pairs both means are 0 and the result is 0.
    return even > odd ? 1 : 0;
}

Result<int> repair_raw_highlights(Workbench& wb, int slot) {
    Slot& s = wb.slot(slot);
    // Returns 0 without work when the option is off, the slot is unused, the image is colour or it
    // has no pattern word.
    if (!wb.settings.raw_highlights || !s.used || s.image.is_colour || s.image.cfa_pattern == 0)
        return 0;
    auto rebuilt = recover_highlights(s.image, raw_green_phase(s.image), wb.run());
    // Statistics are recomputed only when at least one pixel was rebuilt; a failed rebuild is
    // returned unchanged.
    if (rebuilt.ok() && *rebuilt > 0) recompute_statistics(s.image, wb.run());
    return rebuilt;
}

}  // namespace kv
