/*
 * Turns a filter-mode number into the dialog's extra controls, starting states, value text and
 * layout. filter_dialog_button_top calls filter_mode_extras, so the dialog height follows the same
 * check-box captions the dialog shows. No function keeps state, so calls may come in any order.
 */
#include "process/filter_dialog_rules.h"

#include <cmath>

#include "core/numbers.h"

namespace kv {

FilterModeExtras filter_mode_extras(int mode) {
    FilterModeExtras e;
    // Mode numbers without a case keep every default, including the slider-3 caption set in
    // FilterModeExtras.
    switch (mode) {
        case 4:
            e.slider3_label = "Gauss -> Cauchy";
            break;
        case 8:
            e.slider3_label = "Sterne ausblenden";
            e.check_labels = {"Nur horizontal", ""};
            break;
        case 9:
            e.check_labels = {"Schwarzschwelle", "Umgebungsschwelle"};
            e.choice_title = "Funktion";
            e.choices = {"Linear", "Quadrat."};
            break;
        case 10:
            e.check_labels = {"Schwarzschwelle", ""};
            break;
        case 15:
            e.choices = {"Absolut", "Relativ"};
            e.choice_recomputes = true;
            break;
        case 16:
            e.check_labels = {"Winkel glätten (langsam)", ""};
            break;
        case 18:
            e.choice_title = "Farbe der Höfe";
            e.choices = {"Rot", "Grün", "Blau", "Gelb", "Magenta", "Cyan"};
            e.initial_choice = 2;
            e.choice_recomputes = true;
            break;
        case 20:
            e.check_labels = {"Glatte Verläufe", ""};
            break;
        default:
            break;
    }
    return e;
}

int initial_slider3_pos(int mode) {
    return mode == 8 || mode == 10 ? 40 : 80;
}

std::array<bool, 2> initial_checks(int mode) {
    return {!(mode == 4 || mode == 8 || mode == 16 || mode == 20), false};
}

double slider3_value(int pos, int max3) {
    // Out-of-range positions are clamped first, so 200 gives the same value as 160, which is max3
    // itself.
    pos = pos < 0 ? 0 : (pos > 160 ? 160 : pos);
    return round_even(pos * double(max3) / 160.0);
}

std::string slider_value_text(int mode, int which, double value) {
    // Only these parameters of modes 14 and 21 are rounded to whole numbers. Any other value takes
    // its decimals from its magnitude; for example, -37.5 has magnitude 37.5, so it gets one
    // decimal.
    if ((which == 1 && (mode == 14 || mode == 21)) || (which == 2 && mode == 14))
        return format_fixed(round_even(value), 0);
    const double a = std::fabs(value);
    return format_fixed(value, a < 10 ? 2 : a < 100 ? 1 : 0);
}

std::string slider_range_text(double value) {
    if (value == 0 || value >= 1) return format_fixed(round_even(value), 0);
    return format_fixed(value, 2);
}

int filter_dialog_button_top(int mode, bool has2, bool has3) {
    int top = has3 ? 130 : has2 ? 91 : 52;
    const auto checks = filter_mode_extras(mode).check_labels;
    // Shown boxes are counted by their non-empty captions. Mode 9 fills both, so with has3 set the
    // top is 130 + 40 = 170.
    const int boxes = int(!checks[0].empty()) + int(!checks[1].empty());
    top += boxes == 2 ? 40 : boxes == 1 ? 16 : 0;
    if (mode == 18) top += 50;
    if (mode == 15) top += 3;
    return top;
}

}  // namespace kv
