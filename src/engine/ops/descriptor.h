#pragma once
// Processing operations. Every operation is declared once, in an OperationDescriptor:
// its name for scripts, its menu caption, the frame it runs in, its parameters (name,
// range, slider scale, initial position) and its kernel. The filter dialog, the menu,
// `kelvarin-cli apply` and the batch all read the same descriptor.
//
// Shared rules of every kernel:
// - it reads `src` and writes `dst`, which arrives as a deep copy of `src` (same size,
//   planes, attributes); a kernel that changes the size (geometry) resizes `dst` itself
//   and sets width, height and the planes;
// - only pixels inside the work region change; pixels outside stay as in `src`;
// - a transparent pixel (<= -1e9) stays transparent and is never read as data;
//   pixels without data that the kernel creates are -1e11;
// - it polls run.cancelled() per row or block and returns Error::cancelled, leaving the
//   rows it finished; results are identical for any run.threads;
// - a bad parameter gives Error::bad_parameter and leaves `dst` unchanged.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "core/settings.h"
#include "core/status.h"
#include "image/image.h"
#include "image/work_region.h"
#include "workbench/workbench.h"

namespace kv {

/// One slider of the filter dialog, or one value of an in-place command.
struct ParamSpec {
    std::string_view key;    ///< name in scripts and in the kernel's adapter: "radius"
    uint32_t text_id = 0;    ///< text id of the label
    std::string_view label;  ///< German label, e.g. "Radius"
    double min = 0, max = 1; ///< the slider's range (prompted values: what is offered)
    bool quadratic = false;  ///< slider maps quadratically (fine steps near min)
    int initial_pos = 80;    ///< knob position 0..160
    /// Rounding applied to the slider value (see slider_value).
    enum class Rounding { none, to_int, median_window } rounding = Rounding::none;
    /// Values the kernel accepts; a script may pass any of them, also beyond the slider.
    /// Outside (or not a number) the kernel answers Error::bad_parameter.
    double valid_min = 0, valid_max = 1;
    /// Decimals of the value label; -1: 2 below 10, 1 below 100, else none.
    int digits = -1;
};

/// The filter dialog's percentage slider 3 (0..max, an integer percentage).
struct Slider3 {
    std::string_view key = "percent";       ///< name in scripts and adapters
    std::string_view label = "Stärke in %";
    int max = 0;                            ///< 0: the mode has no slider 3
    int initial_pos = 80;                   ///< knob position 0..160 at program start
};

/// The frame an operation runs in.
enum class Frame {
    in_place,      ///< changes the active slot's planes inside the work region
    filter_dialog, ///< copies the active slot into a result slot, previews, Ok/Abbruch
};

struct OperationDescriptor;

/// Most values an operation declares (sliders or prompted values).
constexpr size_t kMaxOpValues = kMaxAskedValues;

/// Everything a kernel is given besides the images.
struct OpValues {
    /// The values in the order the descriptor declares them; in the filter dialog p[2] is
    /// slider 3's percentage. Adapters read them by name: value("radius").
    std::array<double, kMaxOpValues> p{};
    std::array<double, 3> plane_values{0, 0, 0};  ///< per-plane values of in-place prompts
    std::array<bool, 2> check{true, false};       ///< the dialog's check boxes
    int choice = 0;                       ///< radio group index where the mode has one
    /// Planes the command works on, bit n = plane n (working_plane_mask of the slot's
    /// working layers); all three by default.
    int working_planes_mask = 0b1110;
    /// The slot's display black and white point (commands defined on the display range).
    double display_black = 0, display_white = 1;
    const Settings* settings = nullptr;   ///< options that kernels follow (interpolation, ...)
    /// The operation's intermediate image (see OperationDescriptor::auxiliary), made for
    /// the current parameter 1 and work region; nullptr for operations without one.
    const Image* auxiliary = nullptr;
    /// The operation these values belong to (set by initial_values); names resolve there.
    const OperationDescriptor* op = nullptr;

    /// The value the descriptor declares under `key` (a parameter or slider 3). An
    /// unknown key is a programming error: NaN, which every kernel refuses.
    double value(std::string_view key) const;
    /// Sets the value declared under `key`; false for an unknown key.
    bool set(std::string_view key, double v);
};

/// A kernel; `summary` receives the parameter text for the HISTORY card (may be empty).
using OpKernel = std::function<Status(const Image& src, Image& dst, const OpValues& values,
                                      const WorkRegion& region, const Run& run,
                                      std::string& summary)>;

/// The expensive first stage of an operation (a blur), computed from `src` into `aux`
/// (arriving as a copy of `src`) within the region. The filter dialog keeps `aux` while
/// parameter 1 and the region stay, so moving the other sliders only reruns the kernel,
/// which then reads OpValues::auxiliary.
using OpAuxiliary = std::function<Status(const Image& src, Image& aux, const OpValues& values,
                                         const WorkRegion& region, const Run& run)>;

/// One value the menu asks before a command runs (caption and label of the prompt).
struct ValuePrompt {
    std::string caption;
    std::string label;
    /// The value offered, when it depends on the workbench (otherwise the remembered
    /// or initial value is offered).
    std::optional<double> offered;
    /// German button captions (with "&") when the value is chosen with a button: the
    /// value is the button's number 1..n (Host::choose, `label` unused); empty: typed.
    std::vector<std::string> buttons;
};

/// The prompts of a command for `image`, in the order they are asked: a per-plane
/// command fills plane_values (a single prompt fills all three), others p[0], p[1], ...
using OpPrompts = std::function<std::vector<ValuePrompt>(
    const Workbench& wb, const OperationDescriptor& op, const Image& image)>;

/// How the menu runs a command that is more than the in-place frame (it works on a
/// copy in a new slot, changes the display afterwards, ...), once its values are asked.
/// Returns the slot that changed.
using OpCommand = std::function<Result<int>(Workbench& wb, const OperationDescriptor& op,
                                            const OpValues& values)>;

struct OperationDescriptor {
    std::string_view name;          ///< command-line and batch name, e.g. "gauss-smooth"
    uint32_t caption_id = 0;        ///< text id of the menu caption
    std::string_view caption;       ///< German menu caption with "&", e.g. "&Gauss glätten"
    Frame frame = Frame::in_place;
    /// 1..21 in the filter dialog (the settings and the batch refer to modes by number),
    /// 0 otherwise. Only a number: everything a mode shows is declared below.
    int filter_mode = 0;
    std::vector<ParamSpec> params;  ///< sliders 1 and 2 (filter dialog) or prompted values
    Slider3 slider3;                ///< the percentage slider (filter dialog)
    bool needs_compute = false;     ///< recomputes only on "&Berechnen"
    /// "&Berechnen" starts disabled and "&Ok" enabled (a mode whose result is the copy).
    bool compute_starts_disabled = false;
    /// With a valid intermediate image, whether a change of parameter 1, 2 or slider 3
    /// needs the full computation; false: the preview recombines at once.
    std::array<bool, 3> change_needs_compute{true, true, true};
    /// Captions of the dialog's check boxes 1 and 2; empty: the box is hidden.
    std::array<std::string_view, 2> check_labels{};
    std::array<bool, 2> initial_checks{true, false};  ///< at program start
    std::string_view choice_title;          ///< caption of the radio group ("" none)
    /// Items of the radio group (OpValues::choice indexes them); empty: no group. Scripts
    /// choose an item by its caption.
    std::vector<std::string_view> choices;
    int initial_choice = 0;
    /// When set, the radio item at start comes from the settings (e.g. the interpolation).
    std::function<int(const Settings&)> initial_choice_from;
    bool choice_recomputes = false;  ///< a change of the radio group recomputes at once
    /// Filter dialog: an R, G, B source is shown and worked on as Y, U, V while the job
    /// runs; the source and the kept result are R, G, B again afterwards.
    bool yuv_while_open = false;
    /// The kernel needs a colour image (three planes); a monochrome one gives
    /// Error::bad_parameter.
    bool needs_colour = false;
    /// The colour model a colour source must hold (0 R, G, B; 1 Y, U, V); -1 either.
    int needs_model = -1;
    /// In-place commands that ask one value per plane ("Rot:", "Grün:", "Blau:").
    bool per_plane_values = false;
    /// The HISTORY card a run writes: the caption without "&", or `history_text`, each
    /// followed by the kernel's summary; or none (commands that only move pixels).
    enum class History { caption, text, none } history = History::caption;
    std::string_view history_text;  ///< German text for History::text
    OpKernel kernel;                ///< empty until the computation exists
    OpAuxiliary auxiliary;          ///< empty: no intermediate image to keep
    /// In-place commands: the prompts the menu asks; empty: one per plane ("Rot:",
    /// "Grün:", "Blau:" / "Wert:") for per-plane commands, else one per parameter.
    OpPrompts prompts;
    /// In-place commands: what the menu runs; empty: run_in_place.
    OpCommand command;
    /// Commands whose settings are texts the workbench keeps (the colour-sensor dialog):
    /// sets the one named `key` from a script's `key=text`; an error names what is wrong.
    /// Empty: scripts set numbers in OpValues.
    std::function<Status(Workbench& wb, std::string_view key, std::string_view text)> set_text;
    /// What set_text accepts, one line per setting ("key=...  meaning"), for `--describe`.
    std::vector<std::string_view> text_settings;
    /// Reads the command's settings file (".fcm") into the workbench; empty: none.
    std::function<Status(Workbench& wb, const std::string& path)> load_settings;

    /// Index of the value declared under `key` in OpValues::p; -1 when none.
    int value_index(std::string_view key) const;
};

/// Slider position 0..160 to value, with the descriptor's scale and rounding.
double slider_value(const ParamSpec& param, int pos);

/// Slider 3's percentage at knob position 0..160: round(pos x max / 160).
double slider3_value(int pos, int max);

/// A value as its slider's label shows it: `digits` decimals, or with digits -1 two
/// below 10, one below 100, else none.
std::string slider_value_text(const ParamSpec& param, double value);

/// A slider's end as its range label shows it: an integer when 0 or at least 1, else
/// two decimals.
std::string slider_range_text(double value);

/// Error::bad_parameter naming the first value outside its declared valid range (or not
/// a number); success otherwise. The frames check this before a kernel runs.
Status check_values(const OperationDescriptor& op, const OpValues& values);

/// The caption without "&" (HISTORY cards, last-used commands, prompts).
std::string plain_caption(std::string_view caption);

/// The HISTORY text a run of `op` writes with this parameter summary; empty: none.
std::string history_line(const OperationDescriptor& op, const std::string& summary);

}  // namespace kv
