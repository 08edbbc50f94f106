// The commands on two images and their registration.

#include "stack/combine_commands.h"

#include <fmt/format.h>

#include <cstdio>
#include <new>
#include <string>

#include "core/memory.h"
#include "ops/builders.h"
#include "ops/registry.h"
#include "stack/shift_commands.h"
#include "workbench/slot_colour.h"
#include "workbench/slot_display.h"
#include "workbench/slot_ops.h"

namespace kv {
namespace {

// One row of kCommands. When second_is_reference is set, the second image is copied into the
// result slot and the first image is brought onto it. Otherwise the first image is the copy and
// the second image is the other operand.
struct CommandFacts {
    TwoImageCommand command;
    std::string_view name;       ///< script name
    std::string_view caption;    ///< menu caption with "&"
    std::string_view prompt;     ///< the image selection dialog's prompt
    bool second_is_reference;    ///< the second image gives the result's frame
};

// The rows are listed in the enum's order. add_combine_operations registers one operation per row
// in this order. Only fit_onto_second and merge_exposures take the second image as the reference.
constexpr CommandFacts kCommands[] = {
    {TwoImageCommand::add, "add-image", "Bild addieren (mit Verschiebung)",
     "Welches Bild addieren:", false},
    {TwoImageCommand::subtract, "subtract-image", "Bild sub&trahieren (mit Verschiebung)",
     "Welches Bild subtrahieren:", false},
    {TwoImageCommand::minimum, "minimum-image", "Minimum zweier Bilder",
     "Mit welchem Bild kombinieren:", false},
    {TwoImageCommand::maximum, "maximum-image", "Maximum zweier Bilder",
     "Mit welchem Bild kombinieren:", false},
    {TwoImageCommand::fit_onto_second, "fit-onto-image",
     "Bild an ein Zweites anpassen (verschieben)", "An welches Bild anpassen:", true},
    {TwoImageCommand::multiply, "multiply-image", "Bild multiplizieren",
     "Welches Bild multiplizieren:", false},
    {TwoImageCommand::mask, "mask-image", "Bild maskieren", "Welches Bild als Maske nehmen:",
     false},
    {TwoImageCommand::mosaic, "mosaic", "Mosaik machen", "Welches Bild zum Mosaik erstellen:",
     false},
    {TwoImageCommand::merge_exposures, "merge-exposures",
     "Bild mit unterschiedlicher Belichtungszeit kombinieren", "Mit welchem Bild kombinieren:",
     true},
};

// A linear search over the nine rows. A value without a row falls back to the first row (add), so
// callers always get a valid row to read.
const CommandFacts& facts_of(TwoImageCommand c) {
    for (const CommandFacts& f : kCommands)
        if (f.command == c) return f;
    return kCommands[0];
}

// Only the four shifted-combine commands reach this from build. Any other value maps to add.
CombineType combine_type(TwoImageCommand c) {
    switch (c) {
        case TwoImageCommand::subtract: return CombineType::subtract;
        case TwoImageCommand::minimum: return CombineType::minimum;
        case TwoImageCommand::maximum: return CombineType::maximum;
        default: return CombineType::add;
    }
}

// Checks the index before wb.slot is touched. A script's slot number or a dialog answer may be out
// of range or name an empty slot.
bool used(const Workbench& wb, int slot) {
    return SlotTable::valid(slot) && wb.slot(slot).used;
}

// The second operand: the other of two open images, else the user's choice.
int pick_second(Workbench& wb, int first, std::string_view prompt) {
    // A nonzero result of other_open_image is taken without asking the user. Zero falls through to
    // the dialog.
    if (int other = other_open_image(wb, first)) return other;
    // The dialog offers every occupied slot except the first operand, each with its file name.
    std::vector<std::pair<int, std::string>> images;
    for (int s = 1; s <= kSlotCount; ++s)
        if (s != first && wb.slot(s).used) images.push_back({s, wb.slot(s).file_name});
    // With no candidates, 0 is returned, and run_two_image_flow turns that into Error::cancelled.
    if (images.empty()) return 0;
    const int chosen = wb.host().choose_image(wb.tr(0, prompt), images);
    // The dialog's answer is checked again. Choosing the first image itself, or a slot that is
    // empty or out of range, counts as no choice.
    return chosen != first && used(wb, chosen) ? chosen : 0;
}



// When this runs, out already holds the reference: a copy in a free slot, or the reference slot
// itself when built in place. The shift between reference and other is measured first for every
// command, including multiply and mask, which never read it. So a failed measurement ends any
// command before out is changed.
Status build(Workbench& wb, TwoImageCommand command, TwoImageStep& step) {
    const int result = step.result, reference = step.reference, other = step.other;
    std::string& history = step.history;
    bool& reset_range = step.reset_range;
    const Run run = wb.run();
    const Interpolation method = interpolation_from_index(wb.settings.interpolation);
    auto shift = measure_slot_shift(wb, reference, other);
    // Returning a failure here lets run_two_image_flow free the result slot.
    if (!shift.ok()) return shift.status();
    const AlignmentTransform& t = shift->transform;
    Slot& out = wb.slot(result);
    const Image& oth = wb.slot(other).image;
    switch (command) {
        case TwoImageCommand::add:
        case TwoImageCommand::subtract:
        case TwoImageCommand::minimum:
        // combine_shifted merges the other image, moved by the measured transform, into the copy
        // of the reference.
        case TwoImageCommand::maximum: {
            CombineParams p;
            p.type = combine_type(command);
            p.transform = t;
            p.method = method;
            if (Status s = combine_shifted(out.image, oth, p, run); !s) return s;
            // Replaces the caption preset in step.history with a per-operation text.
            history = fmt::format("Bild {}", combine_word(p.type));
            if (p.type == CombineType::add) {
                // The sum is shown as each operand was: its black and white point the sums.
                const SlotView& a = wb.slot(reference).view;
                const SlotView& b = wb.slot(other).view;
                // For example, black points 100 and 50 with white points 1000 and 800 give 150 and
                // 1800. Subtract, minimum and maximum keep the view copied from the reference.
                out.view.black = a.black + b.black;
                out.view.white = a.white + b.white;
            }
            return Status::success();
        }
        case TwoImageCommand::fit_onto_second: {
            // The source (the first image) moved onto the frame of the second, looking
            // and named as the source.
            if (Status s = resample_onto(oth, out.image, t, method, run); !s) return s;
            out.view = wb.slot(other).view;
            out.file_name = derived_name(wb, other, result);
            return Status::success();
        }
        // Multiply ignores the measured transform. The empty_plane flag only adds a message; the
        // run still succeeds.
        case TwoImageCommand::multiply: {
            auto r = multiply_images(out.image, oth, wb.settings.scale_division_results, run);
            if (!r.ok()) return r.status();
            if (r->empty_plane)
                wb.message(text_id(44, 17),
                           "Das zweite Bild enthält keine gültigen Pixel; es wurde mit dem "
                           "Faktor 10 multipliziert.");
            // The values can leave the old display range, so finish_result is asked to reset it.
            reset_range = true;
            return Status::success();
        }
        case TwoImageCommand::mask:
            // The status passes straight through. The history stays the caption and the display
            // range is kept.
            return mask_image(out.image, oth, run);
        case TwoImageCommand::mosaic: {
            MosaicParams p;
            p.transform = t;
            p.method = method;
            p.adjust_contrast =
                wb.host().ask(wb.tr(text_id(44, 8), "Soll der Kontrast auch angepasst werden?")) ==
                Answer::yes;
            auto canvas = build_mosaic(out.image, oth, p, run);
            // bad_parameter from build_mosaic is shown to the user and returned as
            // Error::unsupported with the kernel's detail. Any other failure passes through
            // unchanged.
            if (!canvas.ok() && canvas.status().code() == Error::bad_parameter) {
                wb.message(text_id(44, 18),
                           "Die Markierungen ergeben ein zu großes Mosaik; es wurde nichts "
                           "verändert.");
                return {Error::unsupported, canvas.status().detail()};
            }
            if (!canvas.ok()) return canvas.status();
            // out.image is replaced only once the canvas exists. On an in-place run, a failed
            // mosaic leaves the first image as it was.
            out.image = std::move(*canvas);
            reset_range = true;
            return Status::success();
        }
        case TwoImageCommand::merge_exposures: {
            // The first image onto the second, then the two exposures merged there.
            if (Status s = resample_onto(oth, out.image, t, method, run); !s) return s;
            // The reference slot still holds the untouched second image, because the result is a
            // separate copy. That slot is the second exposure of the merge.
            auto r = merge_exposures(out.image, wb.slot(reference).image, run);
            if (!r.ok()) return r.status();
            reset_range = true;
            return Status::success();
        }
    }
    // Reached only by a value outside the enumerators.
    return {Error::bad_parameter, "unknown command"};
}

}  // namespace

Result<int> run_two_image_flow(Workbench& wb, std::string_view caption, std::string_view prompt,
                               bool second_is_reference, int second, const TwoImageBuild& build,
                               bool in_place) {
    // Refuses to start while another command holds the busy flag, since the host may run commands
    // while events are pumped.
    if (wb.busy) return Status{Error::bad_parameter, "another command is running"};
    const int first = wb.active_slot;
    if (!used(wb, first)) return Status{Error::bad_parameter, "no active image"};
    // A free slot is required even for an in-place run, which never uses it. The check comes
    // before the second image is asked for, so the user is not asked in vain.
    const int free = wb.slots().find_free();
    if (free < 1) return Status{Error::no_free_slot, "every slot is in use"};
    // A nonzero slot from a script skips the automatic pick and the dialog. It is still checked
    // below.
    if (second == 0) second = pick_second(wb, first, prompt);
    // Without a second image (the selection dialog cancelled) the command ends quietly.
    if (second == first || !used(wb, second))
        return Status{Error::cancelled, "no second image was chosen"};
    // Both images are converted before the copy, so the result slot inherits the converted planes.
    for (int slot : {first, second})
        if (Status s = ensure_rgb(wb, slot); !s) return s;
    TwoImageStep step;
    // Example with first 3, second 5 and free slot 7 for fit_onto_second: reference 5, other 3,
    // result 7. For add the same slots give reference 3 and other 5.
    step.reference = second_is_reference ? second : first;
    step.other = second_is_reference ? first : second;
    step.result = in_place ? step.reference : free;
    step.history = plain_caption(caption);
    try {
        // An in-place run copies nothing. If the copy runs out of memory, the partly filled result
        // slot is freed.
        if (!in_place && !copy_slot(wb, step.reference, step.result))
            return Status{Error::bad_parameter, "the reference cannot be copied"};
    } catch (const std::bad_alloc&) {
        free_slot(wb, step.result);
        return Status{Error::out_of_memory, "not enough memory for the result"};
    }
    // The abort flag is cleared, so an abort left over from an earlier command does not end this
    // one.
    wb.busy = true;
    wb.abort_requested = false;
    Status s;
    try {
        // Running out of memory inside the build becomes an out_of_memory status, so the busy flag
        // is still cleared below.
        s = build(wb, step);
    } catch (const std::bad_alloc&) {
        s = {Error::out_of_memory, "not enough memory for the result"};
    }
    wb.busy = false;
    if (!s) {
        // Only a separate result slot is freed. An in-place run keeps the reference slot in
        // whatever state the build left it.
        if (!in_place) free_slot(wb, step.result);
        return s;
    }
    // Returns the number of the slot now holding the result.
    finish_result(wb, step.result, step.history, step.reset_range);
    return step.result;
}

Result<int> run_two_image_command(Workbench& wb, TwoImageCommand command, int second) {
    const CommandFacts& f = facts_of(command);
    // A mosaic of images larger than the memory left is built into the first image's
    // own slot; the kernel builds its canvas apart, so a failure leaves it intact.
    bool in_place = false;
    if (command == TwoImageCommand::mosaic && used(wb, wb.active_slot)) {
        const Image& im = wb.slot(wb.active_slot).image;
        // Example: 4000 by 3000 pixels with 3 planes give 12e6 * 3 * 8 = 288e6 bytes. If less
        // memory is reported free, the mosaic is built in place. When the free memory is unknown,
        // UINT64_MAX keeps the usual copy.
        in_place = uint64_t(im.pixel_count()) * uint64_t(im.plane_count) * 8 >
                   available_memory().value_or(UINT64_MAX);  // unknown: in a copy as usual
    }
    // The lambda captures the command by value, so build sees the same command the facts were
    // taken for.
    return run_two_image_flow(
        wb, f.caption, f.prompt, f.second_is_reference, second,
        [command](Workbench& w, TwoImageStep& step) { return build(w, command, step); },
        in_place);
}

void add_combine_operations(OperationList& l) {
    for (const CommandFacts& f : kCommands) {
        // The enum value is copied, and the operation's lambda captures this copy.
        const TwoImageCommand command = f.command;
        OperationDescriptor d = slot_command(
            f.name, f.caption,
            [command](Workbench& wb, const OperationDescriptor&, const OpValues& v) {
                // The script value other-slot (default 0) becomes `second`, so 0 means the
                // automatic pick or the dialog.
                return run_two_image_command(wb, command, int(v.value("other-slot")));
            });
        // The second image is picked in the image selection dialog, not asked as a value;
        // scripts may name its slot.
        d.params = {prompted("other-slot", "Bildnummer des anderen Bildes:", 0, 49, 0)};
        // No value prompts are shown before the command runs. The second image is chosen inside
        // the flow.
        d.prompts = [](const Workbench&, const OperationDescriptor&, const Image&) {
            return std::vector<ValuePrompt>{};
        };
        // This relies on the enum order: add, subtract, minimum and maximum are the first four and
        // get a fixed history text. Every later command uses its caption.
        d.history = f.command <= TwoImageCommand::maximum ? OperationDescriptor::History::text
                                                           : OperationDescriptor::History::caption;
        if (f.command <= TwoImageCommand::maximum) {
            static const std::string words[] = {"Bild Add", "Bild Sub", "Bild Min", "Bild Max"};
            // int(f.command) is 0 to 3 here because of the check above, so the index stays inside
            // words.
            d.history_text = words[int(f.command)];
        }
        l.push_back(std::move(d));
    }
}

}  // namespace kv
