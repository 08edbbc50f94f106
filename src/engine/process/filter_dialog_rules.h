#pragma once
// What the filter dialog shows for each of its 21 modes beyond the sliders of the
// descriptor: the check boxes, the radio group, the label of slider 3, the initial
// knob and check states, how values are written, and the dialog's height. The dialog
// (desktop program) and the tests read these; nothing here knows a widget.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct FilterModeExtras {
    std::string_view slider3_label = "Stärke in %";
    /// Captions of check boxes 1 and 2; empty: the box is hidden.
    std::array<std::string_view, 2> check_labels{};
    std::string_view choice_title;          ///< radio group caption ("" none)
    std::vector<std::string_view> choices;  ///< radio items; empty: no group
    int initial_choice = 0;
    bool choice_recomputes = false;  ///< a change recomputes at once
};

/// The extras of filter mode 1..21 (defaults for other numbers).
FilterModeExtras filter_mode_extras(int mode);

/// Knob position of slider 3 at program start: 80, or 40 for modes 8 and 10.
int initial_slider3_pos(int mode);

/// Check boxes at program start: box 1 ticked (clear for modes 4, 8, 16 and 20), box 2
/// clear.
std::array<bool, 2> initial_checks(int mode);

/// Slider 3's percentage at knob position 0..160: round(pos x max3 / 160).
double slider3_value(int pos, int max3);

/// A slider's value as its label shows it: 2 decimals below 10, 1 below 100, else none;
/// parameter 1 of modes 14 and 21 and parameter 2 of mode 14 as integers.
std::string slider_value_text(int mode, int which, double value);

/// A slider's end as its range label shows it: an integer when 0 or at least 1, else
/// two decimals.
std::string slider_range_text(double value);

/// Top of the button row (client pixels): 52 with one slider row, 91 with two, 130 with
/// slider 3; 16 more with one check box, 40 with two; 50 more for mode 18, 3 for mode 15.
int filter_dialog_button_top(int mode, bool has2, bool has3);
/// Client height of the dialog: button top + 28.
inline int filter_dialog_height(int mode, bool has2, bool has3) {
    return filter_dialog_button_top(mode, has2, has3) + 28;
}

}  // namespace kv
