// The geometry family's operations: each adapts OpValues to a kernel's parameters.

#include "process/geometry/geometry_ops.h"

#include <array>
#include <cmath>
#include <optional>

#include "process/geometry/geometry.h"
#include "ops/builders.h"
#include "ops/registry.h"

namespace kv {
namespace {


using History = OperationDescriptor::History;

// Commands that only move pixels write no HISTORY card; the size changes name what
// they did.
OperationDescriptor geometry_op(std::string_view name, std::string_view caption,
                                std::vector<ParamSpec> params, OpKernel kernel,
                                History history = History::caption, std::string_view text = {}) {
    OperationDescriptor d = kv::in_place(name, caption, std::move(params), std::move(kernel));
    d.history = history;
    d.history_text = text;
    return d;
}

// The resize commands choose their interpolation like the resize dialog's radio group;
// it starts at the settings' method.
OperationDescriptor with_interpolation_choice(OperationDescriptor d) {
    d.choice_title = "Interpolation";
    d.choices = {"Linear", "Neuro", "Bikubisch", "dSinc", "Lanczos3"};
    // Index 2 is "Bikubisch" in this list; initial_choice_from then starts the choice at the
    // settings' own index, and resize_with maps the chosen index with interpolation_from_index.
    d.initial_choice = 2;
    d.initial_choice_from = [](const Settings& s) { return s.interpolation; };
    return d;
}

// A whole slider value lo..hi (also its valid range).
ParamSpec whole_value(std::string_view key, std::string_view label, double lo, double hi, int pos) {
    return whole(slider(key, label, lo, hi, pos));
}

Status bad(std::string detail) {
    return {Error::bad_parameter, std::move(detail)};
}

// A whole number lo..hi, or nothing.
std::optional<int> whole(double v, int lo, int hi) {
    // The negated range test also refuses NaN, and the trunc comparison refuses fractions: 2.5
    // gives nothing, while 3.0 gives 3.
    if (!(v >= lo && v <= hi) || v != std::trunc(v)) return std::nullopt;
    return int(v);
}

Status rotate_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                     const Run& run, std::string&) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    const double angle = v.value("angle");
    // Framing is checked before the angle, so a bad framing is reported even when the angle is 0.
    const std::optional<int> framing = whole(v.value("framing"), 1, 3);
    if (!framing) return bad("framing must be 1 (full), 2 (cut) or 3 (cut and scale back)");
    // 1e6 degrees is the same bound that the descriptor's valid range gives the angle.
    if (!std::isfinite(angle) || std::fabs(angle) > 1e6) return bad("angle in degrees");
    // An angle of 0 returns success without writing dst.
    if (angle == 0) return Status::success();  // no turn: the image stays as it is
    RotateParams params{angle, static_cast<RotateFraming>(*framing), interpolation_of(v)};
    Image out;
    if (Status s = rotate_image(src, out, params, run); !s) return s;
    // dst is assigned only after both the rotation and the margin removal, so a failed rotation
    // leaves it unchanged.
    remove_transparent_margins(out);
    dst = std::move(out);
    return Status::success();
}

Status shift_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                    const Run& run, std::string&) {
    // The shift is checked by shift_image, not here; the planes come from the values' working
    // mask, whereas shift_command keeps the default.
    ShiftParams params{v.value("dx"), v.value("dy"), interpolation_of(v), v.working_planes_mask};
    return shift_image(src, dst, params, region, run);
}

Status resize_with(const Image& src, Image& dst, const OpValues& v, double fx, double fy,
                   const Run& run, std::string& summary) {
    // The slider value must be exactly 0 or 1.
    const std::optional<int> anti = whole(v.value("anti-moire"), 0, 1);
    if (!anti) return bad("anti-moire is 0 or 1");
    // v.choice is the radio group's index; it must name one of the kInterpolationCount methods
    // before interpolation_from_index maps it.
    if (v.choice < 0 || v.choice >= kInterpolationCount) return bad("no such interpolation");
    bool used = false;
    const ResizeParams params{fx, fy, interpolation_from_index(v.choice), *anti == 1};
    Status s = resize_image(src, dst, params, run, &used);
    // The summary is set only when the resize succeeded and the widened row pass actually ran.
    if (s && used) summary = " antimoire";
    return s;
}

Status resize_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                     const Run& run, std::string& summary) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    return resize_with(src, dst, v, v.value("horizontal"), v.value("vertical"), run, summary);
}

Status resize_pixels_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                            const Run& run, std::string& summary) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    // The counts are checked against 0..1000000, the same bounds as the descriptor's valid range.
    std::optional<int> w = whole(v.value("width"), 0, 1000000),
                       h = whole(v.value("height"), 0, 1000000);
    if (!w || !h) return bad("pixel counts are whole numbers from 0 (keep proportion)");
    // 0 follows the other count with the image's proportion (integer arithmetic).
    int64_t nw = *w, nh = *h;
    // When both counts are 0 there is no proportion to follow, so the image is left as it is and
    // success is returned.
    if (nw == 0 && nh == 0) return Status::success();
    // Integer division truncates: a 640 x 480 image with height 240 and width 0 gives width 240 *
    // 640 / 480 = 320; int64_t keeps the product from overflowing.
    if (nw == 0) nw = nh * src.width / src.height;
    if (nh == 0) nh = nw * src.height / src.width;
    // Truncation can give 0: width 1 and height 0 on 640 x 480 give height 480 / 640 = 0, which is
    // refused here.
    if (nw < 1 || nh < 1) return bad("the result would be empty");
    // The counts become factors, e.g. 320 / 640 = 0.5.
    return resize_with(src, dst, v, double(nw) / src.width, double(nh) / src.height, run, summary);
}

// The widths come in the order the command asks them: top, bottom, left, right; then the
// value. A border of width 0 all round is refused like a bad width, so the command never
// writes a HISTORY card for a border it did not add.
Status border_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                     const Run& run, std::string&) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    std::array<int, 4> widths{};
    const char* keys[] = {"top", "bottom", "left", "right"};
    for (size_t i = 0; i < widths.size(); ++i) {
        // Each width must be whole and within 0..14999, the same limit add_border checks.
        const std::optional<int> w = whole(v.value(keys[i]), 0, 14999);
        if (!w) return bad("border widths are whole numbers from 0 to 14999");
        widths[i] = *w;
    }
    if (widths[0] + widths[1] + widths[2] + widths[3] == 0)
        return bad("the border widths add up to 0");
    const double value = v.value("value");
    // The negated test refuses NaN, infinity and values beyond float range before the cast to
    // float.
    if (!(std::fabs(value) <= 3.4e38)) return bad("the border value must be a number");
    const BorderParams params{widths[0], widths[1], widths[2], widths[3], float(value)};
    return add_border(src, dst, params, run);
}

OpKernel field_kernel(bool half_height) {
    // half_height is captured by value, so each descriptor keeps its own mode; only the
    // interpolated split uses the region.
    return [half_height](const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                         const Run& run, std::string&) -> Status {
        if (run.cancelled()) return {Error::cancelled, "cancelled"};
        const std::optional<int> field = whole(v.value("field"), 1, 2);
        if (!field) return bad("the field is 1 or 2");
        return half_height ? field_half_height(src, dst, *field, run)
                           : field_interpolated(src, dst, *field, region, run);
    };
}

}  // namespace

Interpolation interpolation_of(const OpValues& values) {
    // Without settings, index 2 is used.
    return interpolation_from_index(values.settings ? values.settings->interpolation : 2);
}

namespace {

// "&Halbbilder ausrichten manuell": horizontal and vertical shift of the second field.
Status field_align_op(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                      const Run& run, std::string& summary) {
    FieldAlignParams params{v.value("horizontal"), v.value("vertical"), v.working_planes_mask};
    Status s = align_fields(src, dst, params, region, run);
    // The summary is cleared whatever the result, so this operation adds nothing to its text.
    summary.clear();
    return s;
}

}  // namespace

void add_geometry(OperationList& l) {
    OperationDescriptor align = filter_mode(13, "field-align", "&Halbbilder ausrichten manuell",
                                            {slider("horizontal", "Horizontal", -4, 4, 80),
                                             slider("vertical", "Vertikal", -4, 4, 80)},
                                            false);
    // Whatever kernel filter_mode set is replaced by field_align_op.
    align.kernel = field_align_op;
    l.push_back(std::move(align));
    // The angle slider spans -180..180, while valid widens typed values to the same ±1e6 bound
    // that rotate_kernel checks.
    l.push_back(geometry_op("rotate", "Bild &rotieren",
                         {valid(slider("angle", "Um wieviel Grad?", -180, 180, 80), -1e6, 1e6),
                          whole_value("framing", "Ausschnitt", 1, 3, 0)},
                         rotate_kernel));
    // The angle is typed; the framing is one of the three buttons of "Ausschnitt".
    l.back().prompts = [](const Workbench& wb, const OperationDescriptor& op, const Image&) {
        // There are two prompts, in the order of the parameters: the typed angle, then the three
        // framing buttons.
        std::vector<ValuePrompt> prompts(2);
        prompts[0].caption = plain_caption(op.caption);
        prompts[0].label = wb.tr(0, "Um wieviel Grad?");
        prompts[1].caption = wb.tr(0, "Ausschnitt");
        prompts[1].buttons = {"Volles Bild", "Bild ausschneiden", "... und zurück skalieren"};
        return prompts;
    };
    // Shifts write no HISTORY; the sliders span ±1000 pixels, while typed values may go up to
    // ±1e6.
    l.push_back(geometry_op("shift", "Bild verschieben",
                         {valid(slider("dx", "X-Richtung (Pixel)", -1000, 1000, 80), -1e6, 1e6),
                          valid(slider("dy", "Y-Richtung (Pixel)", -1000, 1000, 80), -1e6, 1e6)},
                         shift_kernel, History::none));
    // Mirror and flip get the work region; the quarter turn below ignores it and turns the whole
    // image.
    l.push_back(
        geometry_op("mirror", "Bild spiegeln", {},
                 [](const Image& src, Image& dst, const OpValues&, const WorkRegion& r,
                    const Run& run, std::string&) { return mirror_image(src, dst, r, run); },
                 History::none));
    l.push_back(
        geometry_op("flip", "Bild auf den Kopf stellen", {},
                 [](const Image& src, Image& dst, const OpValues&, const WorkRegion& r,
                    const Run& run, std::string&) { return flip_image(src, dst, r, run); },
                 History::none));
    l.push_back(geometry_op("quarter-turn", "Bild 90 Grad nach rechts drehen", {},
                         [](const Image& src, Image& dst, const OpValues&, const WorkRegion&,
                            const Run& run, std::string&) { return quarter_turn(src, dst, run); },
                         History::none));
    // A factor of 0 passes the valid range 0..1e6 here, but resize_image refuses factors that are
    // not above 0.
    l.push_back(with_interpolation_choice(
        geometry_op("resize", "Bildgr&öße ändern",
                 {valid(slider("horizontal", "Horizontal", 0, 2, 80), 0, 1e6),
                  valid(slider("vertical", "Vertikal", 0, 2, 80), 0, 1e6),
                  whole_value("anti-moire", "Anti Moiré", 0, 1, 160)},
                 resize_kernel, History::text, "Bildgröße geändert")));
    // Pixel counts are whole numbers; a count of 0 follows the other count with the image's
    // proportion in resize_pixels_kernel.
    l.push_back(with_interpolation_choice(
        geometry_op("resize-pixels", "Bildgr&öße ändern (Pixelanzahl)",
                 {valid(whole_value("width", "Horizontal", 0, 20000, 0), 0, 1000000),
                  valid(whole_value("height", "Vertikal", 0, 20000, 0), 0, 1000000),
                  whole_value("anti-moire", "Anti Moiré", 0, 1, 160)},
                 resize_pixels_kernel, History::text, "Bildgröße geändert")));
    // The value slider spans -1e6..1e6, while valid admits values up to ±3.4e38, the bound
    // border_kernel checks.
    l.push_back(geometry_op("add-border", "Rand hin&zufügen",
                         {whole_value("top", "Oben", 0, 14999, 0),
                          whole_value("bottom", "Unten", 0, 14999, 0),
                          whole_value("left", "Links", 0, 14999, 0),
                          whole_value("right", "Rechts", 0, 14999, 0),
                          valid(slider("value", "Pixelwert", -1e6, 1e6, 80), -3.4e38, 3.4e38)},
                         border_kernel, History::text, "Rand erweitert"));
    // Each field split produces one field per run, chosen by the "field" value 1 or 2, and writes
    // no HISTORY.
    l.push_back(geometry_op("fields-interpolated",
                         "In Halbbilder &aufteilen, Zwischenwerte interpolieren",
                         {whole_value("field", "Halbbild", 1, 2, 0)}, field_kernel(false),
                         History::none));
    l.push_back(geometry_op("fields-half-height", "In Halbbilder &aufteilen, halbe Höhe",
                         {whole_value("field", "Halbbild", 1, 2, 0)}, field_kernel(true),
                         History::none));
}

}  // namespace kv
