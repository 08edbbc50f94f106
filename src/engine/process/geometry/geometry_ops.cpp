// The geometry family's operations: each adapts OpValues to a kernel's parameters.

#include "process/geometry/geometry_ops.h"

#include <array>
#include <cmath>
#include <optional>

#include "process/geometry/geometry.h"
#include "process/registry.h"

namespace kv {
namespace {

using R = ParamSpec::Rounding;

ParamSpec lin(std::string_view key, std::string_view label, double lo, double hi, int pos,
              R rounding = R::none) {
    return ParamSpec{key, 0, label, lo, hi, false, pos, rounding};
}

using History = OperationDescriptor::History;

// Commands that only move pixels write no HISTORY card; the size changes name what
// they did.
OperationDescriptor in_place(std::string_view name, std::string_view caption,
                             std::vector<ParamSpec> params, OpKernel kernel,
                             History history = History::caption, std::string_view text = {}) {
    OperationDescriptor d;
    d.history = history;
    d.history_text = text;
    d.name = name;
    d.caption = caption;
    d.frame = Frame::in_place;
    d.params = std::move(params);
    d.kernel = std::move(kernel);
    return d;
}

Status bad(std::string detail) {
    return {Error::bad_parameter, std::move(detail)};
}

// A whole number lo..hi, or nothing.
std::optional<int> whole(double v, int lo, int hi) {
    if (!(v >= lo && v <= hi) || v != std::trunc(v)) return std::nullopt;
    return int(v);
}

Status rotate_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                     const Run& run, std::string&) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    const std::optional<int> framing = whole(v.p[1], 1, 3);
    if (!framing) return bad("framing must be 1 (full), 2 (cut) or 3 (cut and scale back)");
    if (!std::isfinite(v.p[0]) || std::fabs(v.p[0]) > 1e6) return bad("angle in degrees");
    if (v.p[0] == 0) return Status::success();  // no turn: the image stays as it is
    RotateParams params{v.p[0], static_cast<RotateFraming>(*framing), interpolation_of(v)};
    Image out;
    if (Status s = rotate_image(src, out, params, run); !s) return s;
    remove_transparent_margins(out);
    dst = std::move(out);
    return Status::success();
}

Status shift_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                    const Run& run, std::string&) {
    ShiftParams params{v.p[0], v.p[1], interpolation_of(v), v.working_planes_mask};
    return shift_image(src, dst, params, region, run);
}

Status resize_with(const Image& src, Image& dst, const OpValues& v, double fx, double fy,
                   const Run& run, std::string& summary) {
    const std::optional<int> anti = whole(v.p[2], 0, 1);
    if (!anti) return bad("anti-moire is 0 or 1");
    bool used = false;
    Status s =
        resize_image(src, dst, ResizeParams{fx, fy, interpolation_of(v), *anti == 1}, run, &used);
    if (s && used) summary = " antimoire";
    return s;
}

Status resize_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                     const Run& run, std::string& summary) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    return resize_with(src, dst, v, v.p[0], v.p[1], run, summary);
}

Status resize_pixels_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                            const Run& run, std::string& summary) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    std::optional<int> w = whole(v.p[0], 0, 1000000), h = whole(v.p[1], 0, 1000000);
    if (!w || !h) return bad("pixel counts are whole numbers from 0 (keep proportion)");
    // 0 follows the other count with the image's proportion (integer arithmetic).
    int64_t nw = *w, nh = *h;
    if (nw == 0 && nh == 0) return Status::success();
    if (nw == 0) nw = nh * src.width / src.height;
    if (nh == 0) nh = nw * src.height / src.width;
    if (nw < 1 || nh < 1) return bad("the result would be empty");
    return resize_with(src, dst, v, double(nw) / src.width, double(nh) / src.height, run, summary);
}

// The widths come in the order the command asks them: top, bottom, left, right; then the
// value. A border of width 0 all round is refused like a bad width, so the command never
// writes a HISTORY card for a border it did not add.
Status border_kernel(const Image& src, Image& dst, const OpValues& v, const WorkRegion&,
                     const Run& run, std::string&) {
    if (run.cancelled()) return {Error::cancelled, "cancelled"};
    std::array<int, 4> widths{};
    for (size_t i = 0; i < widths.size(); ++i) {
        const std::optional<int> w = whole(v.p[i], 0, 14999);
        if (!w) return bad("border widths are whole numbers from 0 to 14999");
        widths[i] = *w;
    }
    if (widths[0] + widths[1] + widths[2] + widths[3] == 0)
        return bad("the border widths add up to 0");
    if (!(std::fabs(v.p[4]) <= 3.4e38)) return bad("the border value must be a number");
    const BorderParams params{widths[0], widths[1], widths[2], widths[3], float(v.p[4])};
    return add_border(src, dst, params, run);
}

OpKernel field_kernel(bool half_height) {
    return [half_height](const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                         const Run& run, std::string&) -> Status {
        if (run.cancelled()) return {Error::cancelled, "cancelled"};
        const std::optional<int> field = whole(v.p[0], 1, 2);
        if (!field) return bad("the field is 1 or 2");
        return half_height ? field_half_height(src, dst, *field, run)
                           : field_interpolated(src, dst, *field, region, run);
    };
}

}  // namespace

Interpolation interpolation_of(const OpValues& values) {
    return interpolation_from_index(values.settings ? values.settings->interpolation : 2);
}

OpKernel field_align_kernel() {
    return [](const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
              const Run& run, std::string& summary) -> Status {
        FieldAlignParams params{v.p[0], v.p[1], v.working_planes_mask};
        Status s = align_fields(src, dst, params, region, run);
        summary.clear();
        return s;
    };
}

void add_geometry(OperationList& l) {
    l.push_back(in_place("rotate", "Bild &rotieren",
                         {lin("angle", "Um wieviel Grad?", -180, 180, 80),
                          lin("framing", "Ausschnitt", 1, 3, 0, R::to_int)},
                         rotate_kernel));
    // The angle is typed; the framing is one of the three buttons of "Ausschnitt".
    l.back().prompts = [](const Workbench& wb, const OperationDescriptor& op, const Image&) {
        std::vector<ValuePrompt> prompts(2);
        prompts[0].caption = plain_caption(op.caption);
        prompts[0].label = wb.tr(0, "Um wieviel Grad?");
        prompts[1].caption = wb.tr(0, "Ausschnitt");
        prompts[1].buttons = {"Volles Bild", "Bild ausschneiden", "... und zurück skalieren"};
        return prompts;
    };
    l.push_back(in_place("shift", "Bild verschieben",
                         {lin("dx", "X-Richtung (Pixel)", -1000, 1000, 80),
                          lin("dy", "Y-Richtung (Pixel)", -1000, 1000, 80)},
                         shift_kernel, History::none));
    l.push_back(
        in_place("mirror", "Bild spiegeln", {},
                 [](const Image& src, Image& dst, const OpValues&, const WorkRegion& r,
                    const Run& run, std::string&) { return mirror_image(src, dst, r, run); },
                 History::none));
    l.push_back(
        in_place("flip", "Bild auf den Kopf stellen", {},
                 [](const Image& src, Image& dst, const OpValues&, const WorkRegion& r,
                    const Run& run, std::string&) { return flip_image(src, dst, r, run); },
                 History::none));
    l.push_back(in_place("quarter-turn", "Bild 90 Grad nach rechts drehen", {},
                         [](const Image& src, Image& dst, const OpValues&, const WorkRegion&,
                            const Run& run, std::string&) { return quarter_turn(src, dst, run); },
                         History::none));
    l.push_back(
        in_place("resize", "Bildgr&öße ändern",
                 {lin("horizontal", "Horizontal", 0, 2, 80), lin("vertical", "Vertikal", 0, 2, 80),
                  lin("anti-moire", "Anti Moiré", 0, 1, 160, R::to_int)},
                 resize_kernel, History::text, "Bildgröße geändert"));
    l.push_back(in_place("resize-pixels", "Bildgr&öße ändern (Pixelanzahl)",
                         {lin("width", "Horizontal", 0, 20000, 0, R::to_int),
                          lin("height", "Vertikal", 0, 20000, 0, R::to_int),
                          lin("anti-moire", "Anti Moiré", 0, 1, 160, R::to_int)},
                         resize_pixels_kernel, History::text, "Bildgröße geändert"));
    l.push_back(in_place("add-border", "Rand hin&zufügen",
                         {lin("top", "Oben", 0, 14999, 0, R::to_int),
                          lin("bottom", "Unten", 0, 14999, 0, R::to_int),
                          lin("left", "Links", 0, 14999, 0, R::to_int),
                          lin("right", "Rechts", 0, 14999, 0, R::to_int),
                          lin("value", "Pixelwert", -1e6, 1e6, 80)},
                         border_kernel, History::text, "Rand erweitert"));
    l.push_back(in_place("fields-interpolated",
                         "In Halbbilder &aufteilen, Zwischenwerte interpolieren",
                         {lin("field", "Halbbild", 1, 2, 0, R::to_int)}, field_kernel(false),
                         History::none));
    l.push_back(in_place("fields-half-height", "In Halbbilder &aufteilen, halbe Höhe",
                         {lin("field", "Halbbild", 1, 2, 0, R::to_int)}, field_kernel(true),
                         History::none));
}

}  // namespace kv
