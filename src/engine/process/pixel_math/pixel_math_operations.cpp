// The descriptors of "Pixelmathematik" and "Bild invertieren", and the frame of the
// commands that work on a copy of the active slot.

#include "process/pixel_math/pixel_math_operations.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "workbench/slot_ops.h"
#include "ops/frame.h"
#include "ops/builders.h"
#include "ops/registry.h"
#include "view/display_state.h"
#include "view/histogram.h"
#include "workbench/slot_display.h"

namespace kv {
namespace {

// Prompted values are typed freely; the ranges only say what a script may pass, and the
// initial positions give the prompts' first defaults.
ParamSpec value_param(std::string_view key, std::string_view label, int pos = 80) {
    // Both limits take their value through this, so a script may pass anything within ±1e18; the
    // position 80 only sets the prompt's first default, since the user types the value freely.
    return prompted(key, label, -1e18, 1e18, pos);
}

// Every descriptor here starts with an empty parameter list; the limits, noise, PSF and shift fill
// in `params` afterwards.
OperationDescriptor in_place(std::string_view name, std::string_view caption, OpKernel kernel) {
    return kv::in_place(name, caption, {}, std::move(kernel));
}

// Commands that copy the active slot first and change the copy.
constexpr std::array<std::string_view, 10> kOnCopy{
    "multiply-value", "divide-value", "limit-below", "limit-above", "logarithm",
    "square-root",    "square",       "round",       "add-noise",   "shift-toward-zero"};

// "Invertieren" changes the slot in place without a HISTORY card: inverting twice gives
// the picture back, and the header should not say otherwise.
Result<int> invert_in_place(Workbench& wb, const OperationDescriptor& op, const OpValues& values) {
    const int slot = wb.active_slot;
    // The busy flag is set around the kernel below, so a second command started while one runs is
    // refused here, before anything is touched.
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    clamp_work_region(wb, slot);
    Slot& s = wb.slot(slot);
    OpValues v = values;
    // The kernel reads the planes, black and white from these fields; they come from the slot's
    // view, so inverting maps the range on screen onto itself, e.g. black 0 and white 1000 turn
    // 200 into 800.
    v.working_planes_mask = working_plane_mask(s.image, s.view);
    v.display_black = s.view.black;
    v.display_white = s.view.white;
    // The kernel expects `dst` to arrive as a copy of the source; until the move below the slot's
    // own image is left as it was, so a failed or cancelled run changes nothing.
    Image dst = s.image;
    std::string summary;
    wb.busy = true;
    // Cleared before the run so that an abort asked for earlier does not cancel this command.
    wb.abort_requested = false;
    Status st = op.kernel(s.image, dst, v, wb.work_region, wb.run(), summary);
    wb.busy = false;
    if (!st) return st;
    // Only after success; no HISTORY card is written, unlike the copying commands.
    s.image = std::move(dst);
    s.view.redraw_requested = true;
    refresh_statistics(wb, slot, true, true);
    wb.host().slot_changed(slot);
    wb.host().histogram_changed(slot);
    return slot;
}

}  // namespace

NoiseParams noise_params(const OpValues& v) {
    NoiseParams np;
    np.rms = v.value("strength");
    const double option_bits = v.value("options");
    // A NaN or infinite options value counts as 0 (Gauss, no smoothing, fixed strength); otherwise
    // the value is truncated, so 5 gives uniform noise that follows brightness.
    const int options = std::isfinite(option_bits) ? int(option_bits) : 0;
    np.uniform = options & 1;
    np.low_pass = options & 2;
    np.follow_brightness = options & 4;
    return np;
}

double noise_strength_for_position(int position) {
    // Position 100 gives 0, 91 gives 9, 70 gives 100 and 0 gives about 1111.1, so moving the bar
    // left raises the strength quadratically.
    const double d = (100.0 - position) / 3;
    return d * d;
}

std::vector<PromptText> pixel_math_prompts(const Workbench& wb, const OperationDescriptor& op,
                                           const Image& image) {
    const std::string caption = plain_caption(op.caption);
    std::vector<PromptText> prompts;
    if (op.per_plane_values) {
        std::string kind;
        if (op.name == "multiply-value") kind = wb.tr(0, "Faktor (Fließkomma):");
        if (op.name == "divide-value") kind = wb.tr(0, "Divisor (Fließkomma):");
        // Fewer than three planes means one prompt: the command's own label, or "Wert:" for
        // adding.
        if (image.plane_count < 3) {
            prompts.push_back({caption, kind.empty() ? wb.tr(0, "Wert:") : kind});
            return prompts;
        }
        static const char* rgb[] = {"Rot:", "Grün:", "Blau:"};
        static const char* yuv[] = {"Y:", "U:", "V:"};
        for (int p = 0; p < 3; ++p) {
            std::string label = wb.tr(0, image.colour_model == 1 ? yuv[p] : rgb[p]);
            // With three planes, multiply and divide add their kind as a second label line under
            // the plane name.
            if (!kind.empty()) label += "\n" + kind;
            prompts.push_back({caption, label});
        }
    } else if (op.name == "limit-below") {
        prompts.push_back({caption, wb.tr(0, "(kleinere Werte -> Wert)")});
    } else if (op.name == "limit-above") {
        prompts.push_back({caption, wb.tr(0, "(größere Werte -> Wert)")});
    } else if (op.name == "psf-gauss") {
        // Only here the caption is not the menu caption: "Radius" is the caption and "(<=50)" the
        // label.
        prompts.push_back({wb.tr(0, "Radius"), "(<=50)"});
    } else if (op.name == "shift-toward-zero") {
        prompts.push_back({wb.tr(0, "Pixelwert nach 0 verschieben"), wb.tr(0, "Um Wieviel:")});
    }
    return prompts;
}

bool works_on_copy(const OperationDescriptor& op) {
    for (std::string_view n : kOnCopy)
        if (op.name == n) return true;
    return false;
}

Result<int> run_pixel_math(Workbench& wb, const OperationDescriptor& op, const OpValues& values) {
    // The PSF image needs no active image: it fills a new, empty slot.
    if (op.name == "psf-gauss") return make_psf_slot(wb, values.value("radius"));
    // Every path past the PSF image needs a used, valid active slot.
    const int source = wb.active_slot;
    if (!SlotTable::valid(source) || !wb.slot(source).used)
        return Status{Error::bad_parameter, "no active image"};
    if (op.name == "invert") return invert_in_place(wb, op, values);
    if (!works_on_copy(op)) {
        // Adding to the whole image raises the display points alike, so the picture on
        // screen stays as it was; with a selection only the selection changes.
        SlotView& view = wb.slot(source).view;
        const SlotView before = view;
        const Image& im = wb.slot(source).image;
        // The region counts as the whole image when it reaches or passes every edge, e.g.
        // 0..width-1 by 0..height-1.
        const bool whole = wb.work_region.x0 <= 0 && wb.work_region.y0 <= 0 &&
                           wb.work_region.x1 >= im.width - 1 && wb.work_region.y1 >= im.height - 1;
        // Only a finite first value shifts the display points; with NaN they stay and the kernel
        // is left to refuse the value.
        if (op.name == "add-value" && whole && std::isfinite(values.plane_values[0])) {
            view.black = float(view.black + values.plane_values[0]);
            view.white = float(view.white + values.plane_values[0]);
        }
        // On failure the view snapshot taken above is put back, so the display points do not move
        // for an unchanged image.
        if (Status s = run_in_place(wb, op, values); !s) {
            wb.slot(source).view = before;
            return s;
        }
        return source;
    }
    const int result = wb.slots().find_free();
    // find_free answers below 1 when no slot is free.
    if (result < 1) return Status{Error::no_free_slot, "every slot is in use"};
    // Read before copy_slot and written back once the copy is active, so the kernel sees the
    // source's selection whatever wb.work_region holds after the copy.
    const WorkRegion region = wb.work_region;  // the source's selection
    if (!copy_slot(wb, source, result)) return Status{Error::bad_parameter, "copy failed"};
    // The copy works on the planes the user chose in the source's window.
    wb.slot(result).view.working_layers = wb.slot(source).view.working_layers;
    wb.source_slot = source;
    wb.result_slot = result;
    // run_in_place works on the active slot, so the copy is made active for the kernel run and the
    // source is restored right after it.
    wb.active_slot = result;
    wb.work_region = region;
    // Set after the copy is active, so the whole-image region is that of the result slot.
    if (op.name == "shift-toward-zero") set_whole_image_region(wb, result);
    Status s = run_in_place(wb, op, values);
    wb.active_slot = source;
    wb.source_slot = wb.result_slot = -1;
    if (!s) {
        // A failed or cancelled command leaves no half-made copy; the source remains the active
        // slot.
        free_slot(wb, result);
        return s;
    }
    // Rounded values keep the display range they had, which is the copy's.
    if (op.name != "round") auto_black_white(wb, result, false);
    show_slot(wb, result);
    wb.active_slot = result;
    return result;
}

void add_pixel_math(OperationList& l) {
    // The size before appending marks where these descriptors begin, so the final loop only
    // rewires the entries added here.
    const size_t first = l.size();
    auto per_plane = [](OperationDescriptor d) {
        d.per_plane_values = true;
        return d;
    };
    l.push_back(per_plane(in_place(
        "add-value", "Wert &addieren",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return add_values(s, d, v.plane_values, r, run); })));
    l.push_back(per_plane(in_place(
        "multiply-value", "Wert &multiplizieren",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return multiply_values(s, d, v.plane_values, r, run); })));
    l.push_back(per_plane(in_place(
        "divide-value", "Wert dividieren",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return divide_values(s, d, v.plane_values, r, run); })));
    auto below = in_place(
        "limit-below", "Wertebereich &unten begrenzen",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return limit_below(s, d, v.value("value"), v.working_planes_mask, r, run); });
    below.params = {value_param("value", "(kleinere Werte -> Wert)")};
    l.push_back(std::move(below));
    auto above = in_place(
        "limit-above", "Wertebereich &oben begrenzen",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return limit_above(s, d, v.value("value"), v.working_planes_mask, r, run); });
    above.params = {value_param("value", "(größere Werte -> Wert)")};
    l.push_back(std::move(above));
    // Black, white and the plane mask are filled in by invert_in_place from the slot's view before
    // this kernel runs.
    l.push_back(in_place("invert", "&Invertieren",
                         [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r,
                            const Run& run, std::string&) {
                             return invert_values(s, d, v.display_black, v.display_white,
                                                  v.working_planes_mask, r, run);
                         }));
    l.push_back(in_place(
        "logarithm", "&Logarithmieren",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return logarithm_values(s, d, v.working_planes_mask, r, run); }));
    l.push_back(in_place(
        "square-root", "&Wurzel ziehen",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return square_root_values(s, d, v.working_planes_mask, r, run); }));
    l.push_back(in_place(
        "square", "Werte &quadrieren",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return square_values(s, d, v.working_planes_mask, r, run); }));
    l.push_back(in_place("round", "Werte run&den",
                         [](const Image& s, Image& d, const OpValues&, const WorkRegion& r,
                            const Run& run, std::string&) { return round_values(s, d, r, run); }));
    auto noise =
        in_place("add-noise", "&Rauschen hinzufügen",
                 [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r,
                    const Run& run, std::string&) {
                     return add_noise(s, d, noise_params(v), v.working_planes_mask, r, run);
                 });
    // Strength 10 at the slider's initial position; options as in noise_params.
    noise.params = {
        prompted("strength", "Stärke (rms)", 0, 20, 80),
        valid(whole(prompted("options", "Random+1 Tiefpass+2 Helligkeit+4", 0, 7, 0)), 0, 7)};
    l.push_back(std::move(noise));
    // Ignores the source and the region: make_psf_image builds a fresh image into `d`.
    auto psf =
        in_place("psf-gauss", "PSFbild mit Gaußverteilung generieren",
                 [](const Image&, Image& d, const OpValues& v, const WorkRegion&, const Run& run,
                    std::string&) { return make_psf_image(d, v.value("radius"), run); });
    // 0..50 with the initial position giving the prompt's default 2.5.
    psf.params = {prompted("radius", "(<=50)", 0, 50, 8)};
    l.push_back(std::move(psf));
    auto shift = in_place(
        "shift-toward-zero", "Pixelwerte nach 0 verschieben",
        [](const Image& s, Image& d, const OpValues& v, const WorkRegion& r, const Run& run,
           std::string&) { return shift_toward_zero(s, d, v.value("amount"), r, run); });
    // Quadratic 0..100 so that the initial position gives the default 1.0.
    shift.params = {
        [] {
            ParamSpec amount = prompted("amount", "Um Wieviel", 0, 100, 16);
            // The slider maps quadratically onto 0..100, giving fine steps near small amounts.
            amount.quadratic = true;
            return amount;
        }()};
    l.push_back(std::move(shift));
    // The menu and scripts run these through their own command (copies, display
    // changes, no card for the inversion) and ask with their own prompt texts.
    for (size_t i = first; i < l.size(); ++i) {
        // Each entry is run by run_pixel_math, which decides between copy, in-place change and the
        // PSF slot.
        l[i].command = run_pixel_math;
        l[i].prompts = [](const Workbench& wb, const OperationDescriptor& op, const Image& im) {
            std::vector<ValuePrompt> prompts;
            for (const PromptText& p : pixel_math_prompts(wb, op, im))
                prompts.push_back({p.caption, p.label, std::nullopt, {}});
            return prompts;
        };
    }
}

}  // namespace kv
