// apply: runs any registered operation on a file exactly as the menu would on an open
// image, and saves the result slot.

#include <fmt/format.h>

#include <cstdio>

#include "app/toolbar.h"
#include "commands.h"
#include "core/host.h"
#include "core/numbers.h"
#include "workbench/slot_ops.h"
#include "colour/load_commands.h"
#include "ops/frame.h"
#include "ops/registry.h"
#include "script_host.h"

namespace kv::cli {
namespace {

// Printed as the subcommand's help footer. The ranges and defaults it promises (knob positions
// 0..160, FITS output as 32-bit floats, --with in slot 2) are enforced by the option checks and
// the callback below, so a change on either side must be matched on the other.
constexpr const char* kHelp = R"(Runs COMMAND on INPUT as the menu would and saves the result to OUTPUT.

COMMAND is the menu caption without "&", matched without regard to case (for example
"Gauss glätten"), or the hint of a toolbar button (for example "Bild invertieren");
`apply --list` prints every available caption, the toolbar's last, and
`apply --describe CAPTION` a command's sliders, check boxes and radio items. The output format
follows OUTPUT's extension; FITS files are written as 32-bit floats unless --bitpix says
otherwise. The HISTORY card is the one the desktop program writes.

Filter-dialog commands take their sliders' knob positions (0..160; default: the
command's initial positions) from --pos1/--pos2/--pos3, their check boxes from
--check1/--check2 and their radio item from --radio. Commands that ask for values take
them from --answer, in the order they are asked (a question without an answer left takes
its default); a choice between buttons takes the button's number or its caption (without
"&", any case), e.g. --answer "Bild ausschneiden" for "Bild rotieren". --region limits the work to a rectangle; --rect and --point set the marks
that commands sample from. --with loads a second image into slot 2 for commands that
combine two (INPUT is slot 1, the active one), and --with-rect/--with-point set its marks;
with no mark in OTHER the star marked in INPUT is looked for at the same place. The common
options --interpolation and --scale-result choose how aligned images are resampled and
whether "Bild multiplizieren" and "(Hell-)Bild dividieren" scale by the second image's
mean; --shift-method how stars are measured; --output2 saves a second image the
command made (for example the imaginary parts of "Bild->FFT").

Calibration: "Bildsubtraktion normal", "... mit Hotpixelkorrektur", "... mit
Temperaturausgleich" and "... mit Temperaturausgleich und Hotpixelkorrektur" subtract the
--with dark from INPUT; "Temperaturausgleich" does not read the temperature cards: it
scales the dark signal by the factor k that leaves the smoothest rows in INPUT (a master
dark's "MDarkRMS" noise figure is taken out of that measure). "(Hell-)Bild dividieren"
and "Hellbild dividieren - automatisch skaliert" (with a fitted flat response and
gradient) divide by the --with flat. "Ein Biasbild vom Masterdark generieren" (" - Bayer"
for mosaics) and "Bayer Masterflat normalisieren" work on INPUT alone.)";

// What `apply --describe` prints: the command's values as its descriptor declares them,
// the same table the filter dialog and the menu prompts read.
std::string describe(const OperationDescriptor& op) {
    // The header gives both names the callback accepts: the plain caption for COMMAND and the
    // script name for --op.
    std::string text = fmt::format("{} (--op {})\n", plain_caption(op.caption), op.name);
    // Each declared parameter is numbered from 1, which is the N of its --posN option. The slider
    // range and the valid range are printed separately because a --set value is checked against
    // its own range.
    for (size_t i = 0; i < op.params.size(); ++i) {
        const ParamSpec& p = op.params[i];
        text += fmt::format("  --set {}=V  \"{}\"  slider {}..{}{} (initial --pos{} {}), valid {}..{}\n",
                            p.key, p.label, format_double(p.min), format_double(p.max),
                            p.quadratic ? " quadratic" : "", i + 1, p.initial_pos,
                            format_double(p.valid_min), format_double(p.valid_max));
    }
    // Slider 3 is listed only when it has a range and at most two parameters exist. Those are the
    // same conditions under which the callback accepts --pos3 for it.
    if (op.slider3.max > 0 && op.params.size() <= 2)
        text += fmt::format("  --set {}=V  \"{}\"  slider 3, 0..{} (initial --pos3 {})\n",
                            op.slider3.key, op.slider3.label, op.slider3.max,
                            op.slider3.initial_pos);
    // A command has at most two check boxes, and an empty label means that box does not exist.
    for (size_t i = 0; i < 2; ++i)
        if (!op.check_labels[i].empty())
            text += fmt::format("  --check{} yes|no  \"{}\" (initially {})\n", i + 1,
                                op.check_labels[i], op.initial_checks[i] ? "yes" : "no");
    // The radio items are printed quoted. The callback matches --radio against them through
    // caption_key, so any spelling with the same key selects the item.
    if (!op.choices.empty()) {
        text += "  --radio";
        if (!op.choice_title.empty()) text += fmt::format(" ({})", op.choice_title);
        for (std::string_view c : op.choices) text += fmt::format(" \"{}\"", c);
        text += "\n";
    }
    // Only commands that can load a settings file accept --fcm; the callback rejects it for all
    // others.
    if (op.load_settings) text += "  --fcm FILE  the settings file, read before every --set\n";
    // Text settings are printed as their descriptor declares them, since they go through the
    // command's set_text rather than a numeric slider.
    for (std::string_view t : op.text_settings) text += fmt::format("  --set {}\n", t);
    // The prompt texts appear literally, so a user knows which --answer goes with which plane.
    if (op.per_plane_values) text += "  --answer V per plane (\"Rot:\", \"Grün:\", \"Blau:\" or \"Wert:\")\n";
    return text;
}

// A menu caption, or else the hint of a toolbar button that runs an operation.
const OperationDescriptor* find_by_caption(std::string_view caption) {
    // Menu captions are checked first, so when a toolbar hint equals a caption the menu operation
    // is chosen.
    if (const OperationDescriptor* op = find_operation_by_caption(caption)) return op;
    return find_toolbar_operation(caption);
}

}  // namespace

// The callback captures `common` and `exit_code` by reference. The caller's objects must therefore
// stay alive until CLI11 parses the arguments and runs the callback.
void add_apply_command(CLI::App& app, Common& common, int& exit_code) {
    auto* cmd = app.add_subcommand("apply", "Run a command on a file and save the result");
    cmd->footer(kHelp);
    add_raw_options(*cmd, common);
    struct Args {
        std::string in, out, command, op, region, radio, check1, check2, with, out2, describe,
            shift_method, fcm;
        std::vector<std::string> answers, rects, points, with_rects, with_points, sets;
        // -1 means "not given". The Range check keeps any value that was given at 0 or above, so
        // the callback's `< 0` test tells the two cases apart.
        int pos[3] = {-1, -1, -1};
        // 0 means "not given"; saving then uses -32.
        int bitpix = 0;
        bool list = false;
    };
    // Static so the option bindings and the callback still refer to live storage after this
    // function returns. As a result only one apply subcommand per process can hold its own
    // arguments.
    static Args a;
    cmd->add_option("input", a.in, "file to read");
    cmd->add_option("output", a.out, "file to write (format by extension)");
    cmd->add_option("command", a.command,
                    "menu caption without \"&\" or toolbar hint (see --list)");
    cmd->add_flag("--list", a.list, "print every available caption, one per line");
    cmd->add_option("--describe", a.describe, "print a command's sliders, boxes and radio items");
    cmd->add_option("--pos1", a.pos[0], "knob position of slider 1 (0..160)")->check(CLI::Range(0, 160));
    cmd->add_option("--pos2", a.pos[1], "knob position of slider 2 (0..160)")->check(CLI::Range(0, 160));
    cmd->add_option("--pos3", a.pos[2], "knob position of slider 3 (0..160)")->check(CLI::Range(0, 160));
    cmd->add_option("--check1", a.check1, "check box 1")->check(CLI::IsMember({"yes", "no"}));
    cmd->add_option("--check2", a.check2, "check box 2")->check(CLI::IsMember({"yes", "no"}));
    cmd->add_option("--radio", a.radio, "item of the command's radio group");
    cmd->add_option("--answer", a.answers, "answer to the next prompt or question (repeatable)");
    cmd->add_option("--region", a.region, "work region x0,y0,x1,y1 (inclusive)");
    cmd->add_option("--rect", a.rects, "rectangle mark x0,y0,x1,y1 (repeatable: mark 1, mark 2)");
    cmd->add_option("--point", a.points, "point mark x,y (repeatable)");
    cmd->add_option("--with-rect", a.with_rects, "rectangle mark of the --with image (repeatable)");
    cmd->add_option("--with-point", a.with_points, "point mark of the --with image (repeatable)");
    cmd->add_option("--bitpix", a.bitpix, "FITS depth of the output")
        ->check(CLI::IsMember({16, 32, -32}));
    cmd->add_option("--op", a.op, "the command's script name instead of its caption");
    cmd->add_option("--set", a.sets, "parameter value by name, key=value (repeatable)");
    cmd->add_option("--fcm", a.fcm, "colour-sensor settings file (.fcm) for \"Farb-CCD zu RGB Bild\"");
    cmd->add_option("--with", a.with, "second image, loaded into slot 2");
    cmd->add_option("--shift-method", a.shift_method, "how marked stars are measured")
        ->check(CLI::IsMember({"Helligkeitsschwerpunkt", "Kreuzkorrelation"}));
    cmd->add_option("--output2", a.out2, "file for a second image the command makes");
    cmd->callback([&] {
        // --list reads no files and ignores every other option. Descriptors with neither a kernel
        // nor a command cannot be run, so they are not listed.
        if (a.list) {
            for (const OperationDescriptor& op : operations())
                if (op.kernel || op.command) std::printf("%s\n", plain_caption(op.caption).c_str());
            for (const ToolbarCommand& t : toolbar_commands())
                std::printf("%s\n", std::string(t.hint).c_str());
            return;
        }
        // fail returns void, so `return fail(...)` both reports the error and ends the callback.
        auto fail = [&](int code, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            exit_code = code;
        };
        // --describe accepts a caption or toolbar hint first and then a script name, and it also
        // runs without INPUT or OUTPUT.
        if (!a.describe.empty()) {
            const OperationDescriptor* d = find_by_caption(a.describe);
            if (!d) d = find_operation(a.describe);
            if (!d) return fail(2, "unknown command: " + a.describe + " (see apply --list)");
            std::printf("%s", describe(*d).c_str());
            return;
        }
        if (a.in.empty() || a.out.empty() || (a.command.empty() && a.op.empty()))
            return fail(2, "apply needs INPUT OUTPUT COMMAND (see apply --list)");
        // When both are given, --op wins and COMMAND is not looked up.
        const OperationDescriptor* op =
            a.op.empty() ? find_by_caption(a.command) : find_operation(a.op);
        if (!op) return fail(2, "unknown command: " + (a.op.empty() ? a.command : a.op) +
                                    " (see apply --list)");
        ScriptHost host;
        // Answers are queued before the workbench exists and are consumed in the order in which
        // prompts ask for them.
        host.answers.assign(a.answers.begin(), a.answers.end());
        Workbench wb(host);
        if (!setup_workbench(wb, common)) return fail(2, "unusable settings");
        if (a.shift_method == "Kreuzkorrelation") wb.shift_method = ShiftMethod::cross_correlation;

        // The values start at the command's initial positions. They are then overridden in a fixed
        // order: --posN, --fcm, --set, the check boxes, --radio. A --set therefore beats a --pos
        // for the same parameter.
        OpValues values = initial_values(*op, wb.settings);
        for (size_t i = 0; i < 3; ++i) {
            // Slider positions that were not given keep their initial value. A position given for
            // a slider the command lacks ends the run with usage error 2.
            if (a.pos[i] < 0) continue;
            if (i < 2 && i < op->params.size())
                values.p[i] = slider_value(op->params[i], a.pos[i]);
            else if (i == 2 && op->slider3.max > 0 && op->params.size() <= 2)
                values.p[2] = slider3_value(a.pos[i], op->slider3.max);
            else
                return fail(2, fmt::format("{} has no slider {}", plain_caption(op->caption), i + 1));
        }
        // The file is read before the --set loop, so a --set text replaces whatever the file set.
        if (!a.fcm.empty()) {
            if (!op->load_settings) return fail(2, "--fcm is not a setting of this command");
            if (Status s = op->load_settings(wb, a.fcm); !s) return fail(2, a.fcm + ": " + error_text(s));
        }
        for (const std::string& set : a.sets) {
            size_t eq = set.find('=');
            // For commands with set_text, every --set goes through it and nothing reaches the
            // numeric values.
            if (op->set_text) {
                // Settings kept as the dialog's texts: "pattern=RGGB", "pixfilter=yes".
                if (eq == std::string::npos) return fail(2, "bad --set " + set);
                if (Status s = op->set_text(wb, set.substr(0, eq), set.substr(eq + 1)); !s)
                    return fail(2, "bad --set " + error_text(s));
                continue;
            }
            // Without "=" the value is nullopt and the run fails. For example, "k=2.5" splits into
            // key "k" and value 2.5, and values.set refuses an unknown key.
            auto v = eq == std::string::npos ? std::nullopt : parse_double(set.substr(eq + 1), false);
            if (!v || !values.set(set.substr(0, eq), *v)) return fail(2, "bad --set " + set);
        }
        // The IsMember check allows only "yes" or "no", so anything other than "yes" here is "no".
        if (!a.check1.empty()) values.check[0] = a.check1 == "yes";
        if (!a.check2.empty()) values.check[1] = a.check2 == "yes";
        if (!a.radio.empty()) {
            int found = -1;
            // Every item is compared, so if two items share a key the later one is chosen.
            for (size_t i = 0; i < op->choices.size(); ++i)
                if (caption_key(op->choices[i]) == caption_key(a.radio)) found = int(i);
            if (found < 0) return fail(2, "no radio item " + a.radio + " in this command");
            values.choice = found;
        }

        // Files are read only after every option has been validated, so usage errors exit with 2
        // without touching INPUT.
        if (Status s = load_into_slot(wb, a.in); !s) return fail(1, a.in + ": " + error_text(s));
        if (!a.with.empty())
            if (Status s = load_image_file(wb, 2, a.with); !s)
                return fail(1, a.with + ": " + error_text(s));
        // With no --rect and no --point, add_marks adds nothing and returns "". Rectangles come
        // before points, which decides which becomes mark 1.
        if (std::string bad = add_marks(wb.slot(1).marks, a.rects, a.points); !bad.empty())
            return fail(2, bad);
        if (!a.with_rects.empty() || !a.with_points.empty()) {
            // Marks for slot 2 make sense only when slot 2 was loaded.
            if (a.with.empty()) return fail(2, "--with-rect and --with-point need --with");
            if (std::string bad = add_marks(wb.slot(2).marks, a.with_rects, a.with_points);
                !bad.empty())
                return fail(2, bad);
        }
        // The region starts as slot 1's whole image. For example, --region "0,0,99,49" gives an
        // inclusive 100×50 rectangle, and int() truncates fractions such as 2.7 to 2 before
        // clamping to the image.
        set_whole_image_region(wb, 1);
        if (!a.region.empty()) {
            auto r = parse_list(a.region);
            if (r.size() != 4) return fail(2, "bad --region " + a.region);
            wb.work_region = {int(r[0]), int(r[1]), int(r[2]), int(r[3])};
            clamp_work_region(wb, 1);
        }
        // Slot 1 is made active because the menu acts on the active image.
        wb.active_slot = 1;
        // In-place commands ask their values first, through the host's queued answers. A refusal
        // counts as a failure (1), not a usage error.
        if (op->frame == Frame::in_place && !ask_in_place_values(wb, *op, values))
            return fail(1, plain_caption(op->caption) + ": the values were refused");
        // On success the result is the slot number holding the output.
        auto result = run_operation(wb, 1, *op, values);
        if (!result) return fail(1, plain_caption(op->caption) + ": " + error_text(result.status()));
        // When --bitpix is not given (0), the output is written as -32, the 32-bit floats the help
        // promises.
        if (Status s = save_slot(wb, *result, a.out, a.bitpix ? a.bitpix : -32); !s)
            return fail(1, a.out + ": " + error_text(s));
        if (!a.out2.empty()) {
            // The lowest slot the command filled besides its result.
            int second = -1;
            // The input slots are skipped. For example, with --with the search starts at slot 3;
            // if the result is in slot 3 and slot 4 is used, then slot 4 is saved.
            const int inputs = a.with.empty() ? 1 : 2;
            // The loop stops at the first slot found or at the first slot number SlotTable does
            // not accept.
            for (int s = inputs + 1; SlotTable::valid(s) && second < 0; ++s)
                if (s != *result && wb.slot(s).used) second = s;
            if (second < 0)
                return fail(1, plain_caption(op->caption) + " made no second image for --output2");
            if (Status s = save_slot(wb, second, a.out2, a.bitpix ? a.bitpix : -32); !s)
                return fail(1, a.out2 + ": " + error_text(s));
        }
    });
}

}  // namespace kv::cli
