// The calibration commands of the image menu and their registration: dark subtraction
// and flat division through the common flow of the commands on two images, bias frame
// and mosaic flat balance on a copy of the active image.

#include <new>
#include <string>

#include "ops/builders.h"
#include "ops/registry.h"
#include "stack/calibration.h"
#include "stack/combine_commands.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// The four subtraction commands must stay ahead of divide: the registration tells subtraction
// apart with command < Calibration::divide, so any new value placed before divide would be treated
// as a subtraction.
enum class Calibration {
    subtract,
    subtract_hot,
    subtract_temperature,
    subtract_temperature_hot,
    divide,
    divide_fitted,
    bias,
    bias_mosaic,
    normalise_flat,
};

// One row per menu command; an empty prompt makes add_calibration_operations register it as a
// one-image command rather than one through the two-image flow.
struct CalibrationFacts {
    Calibration command;
    std::string_view name;     ///< script name
    std::string_view caption;  ///< menu caption with "&"
    std::string_view prompt;   ///< the image selection dialog's prompt; empty: one image
};

constexpr CalibrationFacts kCalibrations[] = {
    {Calibration::subtract, "dark-subtract", "Bildsubtraktion normal",
     "Welches Bild subtrahieren:"},
    {Calibration::subtract_hot, "dark-subtract-hot-pixels", "Bildsubtraktion mit Hotpixelkorrektur",
     "Welches Bild subtrahieren:"},
    {Calibration::subtract_temperature, "dark-subtract-temperature",
     "Bildsubtraktion mit Temperaturausgleich", "Welches Bild subtrahieren:"},
    {Calibration::subtract_temperature_hot, "dark-subtract-temperature-hot-pixels",
     "Bildsubtraktion mit Temperaturausgleich und Hotpixelkorrektur", "Welches Bild subtrahieren:"},
    {Calibration::divide, "divide-flat", "(Hell-)Bild &dividieren", "Welches Bild dividieren:"},
    {Calibration::divide_fitted, "divide-flat-fitted", "Hellbild dividieren - automatisch skaliert",
     "Welches Bild dividieren:"},
    {Calibration::bias, "make-bias", "Ein Biasbild vom Masterdark generieren", ""},
    {Calibration::bias_mosaic, "make-bias-mosaic", "Ein Biasbild vom Masterdark generieren - Bayer",
     ""},
    {Calibration::normalise_flat, "normalise-mosaic-flat", "Bayer Masterflat normalisieren", ""},
};

// The slot number is checked before the slot is read, so an invalid number, such as an unset
// active slot, gives false instead of an out-of-range access.
bool used(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

// Counts the unused slots among 1 to kSlotCount.
int free_slots(const Workbench& wb) {
    int n = 0;
    for (int s = 1; s <= kSlotCount; ++s) n += !wb.slot(s).used;
    return n;
}

// Calibrates the image in step.result in place with the image in step.other as dark or flat, and
// sets reset_range only when the kernel succeeded; a kernel error is passed back unchanged.
Status two_image_step(Workbench& wb, Calibration command, TwoImageStep& step) {
    Image& image = wb.slot(step.result).image;
    const Image& other = wb.slot(step.other).image;
    const Run run = wb.run();
    if (command == Calibration::divide || command == Calibration::divide_fitted) {
        FlatParams p;
        p.fitted = command == Calibration::divide_fitted;
        // Whether the result is multiplied by the flat's mean comes from the workbench settings,
        // not from the command.
        p.scale_result = wb.settings.scale_division_results;
        auto r = divide_flat(image, other, p, run);
        if (!r.ok()) return r.status();
        step.reset_range = true;
        return Status::success();
    }
    DarkSubtractParams p;
    // Each flag covers two commands, so subtract_temperature_hot sets both; dark_noise keeps its
    // default, so subtract_dark measures the dark's noise itself.
    p.temperature = command == Calibration::subtract_temperature ||
                    command == Calibration::subtract_temperature_hot;
    p.hot_pixels =
        command == Calibration::subtract_hot || command == Calibration::subtract_temperature_hot;
    auto r = subtract_dark(image, other, p, run);
    if (!r.ok()) return r.status();
    step.reset_range = true;
    return Status::success();
}


// Bias frame and mosaic flat balance: computed apart from the active image, then shown in
// a new slot that is its copy.
Result<int> one_image_command(Workbench& wb, Calibration command, std::string_view caption) {
    // Refuses while another command holds the workbench, before anything is changed.
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const int source = wb.active_slot;
    if (!used(wb, source)) return Status{Error::bad_parameter, "no active image"};
    const Image& src = wb.slot(source).image;
    // Only the plain bias accepts a colour image; the mosaic bias and the flat balance need one
    // plane, and the refusal here comes with a message before make_bias would return
    // bad_parameter.
    if (command != Calibration::bias && src.plane_count != 1) {
        wb.message(text_id(44, 19), "Das Bild ist nicht s/w");
        return Status{Error::unsupported, "the image is not monochrome"};
    }
    const int result = wb.slots().find_free();
    // Checked before computing, so no work is done when the result would have nowhere to go.
    if (result < 1) return Status{Error::no_free_slot, "every slot is in use"};
    wb.busy = true;
    wb.abort_requested = false;
    // Starts as an error, so made holds a status on every path until a kernel result replaces it.
    Result<Image> made = Status{Error::bad_parameter, "not computed"};
    try {
        if (command == Calibration::normalise_flat) {
            // normalise_mosaic_flat works in place; the copy keeps the source slot's image
            // unchanged.
            Image copy = src;
            auto r = normalise_mosaic_flat(copy, wb.run());
            if (r.ok()) {
                // Classes left unchanged are reported to the user, but the balanced copy is still
                // kept as the result.
                if (r->unchanged_classes > 0)
                    wb.message(text_id(44, 20),
                               "Eine Farbe des Flats hat keinen positiven Mittelwert; sie "
                               "wurde nicht verändert.");
                made = std::move(copy);
            } else {
                made = r.status();
            }
        } else {
            made = make_bias(src, command == Calibration::bias_mosaic, wb.run());
        }
    } catch (const std::bad_alloc&) {
        made = Status{Error::out_of_memory, "not enough memory for the result"};
    }
    // Cleared on success, on kernel error and after bad_alloc alike.
    wb.busy = false;
    if (!made.ok()) return made.status();
    try {
        if (!copy_slot(wb, source, result))
            return Status{Error::bad_parameter, "the image cannot be copied"};
    } catch (const std::bad_alloc&) {
        // The half-made result slot is given back so a failed copy does not take up a slot.
        free_slot(wb, result);
        return Status{Error::out_of_memory, "not enough memory for the result"};
    }
    // The copied slot keeps its other state from the source, while its image becomes the computed
    // one.
    wb.slot(result).image = std::move(*made);
    finish_result(wb, result, plain_caption(caption), true);
    return result;
}

}  // namespace

// Registers one operation per table row, in table order.
void add_calibration_operations(OperationList& l) {
    for (const CalibrationFacts& f : kCalibrations) {
        const Calibration command = f.command;
        // The views point into the constexpr table, so the lambdas may keep them after the loop.
        const std::string_view caption = f.caption, prompt = f.prompt;
        OperationDescriptor d;
        if (prompt.empty()) {
            d = slot_command(
                f.name, caption,
                [command, caption](Workbench& wb, const OperationDescriptor&, const OpValues&) {
                    return one_image_command(wb, command, caption);
                });
        } else {
            d = slot_command(
                f.name, caption,
                [command, caption, prompt](Workbench& wb, const OperationDescriptor&,
                                           const OpValues& v) -> Result<int> {
                    // A colour light is subtracted plane by plane in two more slots' worth
                    // of working memory: they must be free too.
                    const bool subtraction = command < Calibration::divide;
                    // Applies only to subtraction with a colour active image; dark subtraction on
                    // a monochrome image and flat division need no extra free slots.
                    if (subtraction && used(wb, wb.active_slot) &&
                        wb.slot(wb.active_slot).image.plane_count > 1 && free_slots(wb) < 3)
                        return Status{Error::no_free_slot, "three free slots are needed"};
                    // The other-slot value defaults to 0 and ranges up to 49.
                    return run_two_image_flow(wb, caption, prompt, false,
                                              int(v.value("other-slot")),
                                              [command](Workbench& w, TwoImageStep& step) {
                                                  return two_image_step(w, command, step);
                                              });
                });
            // The dark or flat is picked in the image selection dialog, not asked as a
            // value; scripts may name its slot.
            d.params = {prompted("other-slot", "Bildnummer des anderen Bildes:", 0, 49, 0)};
            // No value dialog is shown: the dark or flat comes from the image selection dialog.
            d.prompts = [](const Workbench&, const OperationDescriptor&, const Image&) {
                return std::vector<ValuePrompt>{};
            };
        }
        // The history entry records the command by its caption.
        d.history = OperationDescriptor::History::caption;
        l.push_back(std::move(d));
    }
}

}  // namespace kv
