/*
 * Builds the single operation list once from the family functions and finds entries in it by name.
 * It also maps a 0..160 slider position to a parameter value and composes an operation's history
 * text from its descriptor and a parameter summary.
 */
#include "process/registry.h"

#include <cmath>

#include "core/numbers.h"

namespace kv {

const std::vector<OperationDescriptor>& operations() {
    // Filled on the first call only; the order of the calls below fixes the order of the list.
    static const OperationList list = [] {
        OperationList l;
        add_filter_modes(l);
        add_pixel_math(l);
        add_colour_models(l);
        add_geometry(l);
        add_smooth_commands(l);
        add_fft_commands(l);
        return l;
    }();
    return list;
}

const OperationDescriptor* find_operation(std::string_view name) {
    // A linear scan, so with duplicate names the first appended descriptor wins.
    for (const OperationDescriptor& op : operations())
        if (op.name == name) return &op;
    return nullptr;
}

double slider_value(const ParamSpec& param, int pos) {
    pos = pos < 0 ? 0 : (pos > 160 ? 160 : pos);
    // Quadratic 0.5..10 at position 80 gives 0.5 + 9.5 × 0.25 = 2.875; linear gives 5.25.
    double v = param.quadratic ? param.min + (param.max - param.min) * double(pos) * pos / 25600.0
                              : param.min + (param.max - param.min) * pos / 160.0;
    switch (param.rounding) {
        case ParamSpec::Rounding::none:
            return v;
        case ParamSpec::Rounding::to_int:
            return round_even(v);
        case ParamSpec::Rounding::median_window:
            // Only odd window pixel counts exist: 5, 9, 13, 21, 29, 37, 45.
            return v >= 15 ? std::trunc((v + 1) / 8) * 8 + 5 : std::trunc((v + 1) / 4) * 4 + 1;
    }
    return v;
}

std::string history_line(const OperationDescriptor& op, const std::string& summary) {
    switch (op.history) {
        case OperationDescriptor::History::none:
            return {};
        case OperationDescriptor::History::text:
            return std::string(op.history_text) + summary;
        case OperationDescriptor::History::caption:
            break;
    }
    return plain_caption(op.caption) + summary;
}

// Drops every '&', so "&Gauss glätten" becomes "Gauss glätten".
std::string plain_caption(std::string_view caption) {
    std::string s;
    for (char c : caption)
        if (c != '&') s += c;
    return s;
}

}  // namespace kv
