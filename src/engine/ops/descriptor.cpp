/*
 * Resolves value names to OpValues slots, maps slider knob positions to values and label texts,
 * checks values against their declared ranges and builds HISTORY texts. value_index and
 * check_values agree on where slider 3 lives: in slot 2, and only while at most two params are
 * declared.
 */
#include "ops/descriptor.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/numbers.h"
#include "core/text_codec.h"

namespace kv {

int OperationDescriptor::value_index(std::string_view key) const {
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].key == key) return static_cast<int>(i);
    // Slider 3 of the filter dialog follows the (at most two) sliders in slot 2.
    if (slider3.max > 0 && key == slider3.key && params.size() <= 2) return 2;
    return -1;
}

double OpValues::value(std::string_view key) const {
    const int i = op ? op->value_index(key) : -1;
    // NaN fails every comparison in check_values, so an unknown name is refused there.
    return i < 0 ? std::numeric_limits<double>::quiet_NaN() : p[static_cast<size_t>(i)];
}

bool OpValues::set(std::string_view key, double v) {
    const int i = op ? op->value_index(key) : -1;
    if (i < 0) return false;
    p[static_cast<size_t>(i)] = v;
    return true;
}

double slider_value(const ParamSpec& param, int pos) {
    pos = pos < 0 ? 0 : (pos > 160 ? 160 : pos);
    // 160 x 160 = 25600, so both scales reach max at pos 160; e.g. lo 0.26, hi 4, pos 80 gives
    // 0.26 + 3.74 x 0.25 = 1.195 quadratic and 0.26 + 3.74 x 0.5 = 2.13 linear.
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

double slider3_value(int pos, int max) {
    pos = pos < 0 ? 0 : (pos > 160 ? 160 : pos);
    return round_even(pos * double(max) / 160.0);
}

std::string slider_value_text(const ParamSpec& param, double value) {
    if (param.digits >= 0) return format_fixed(param.digits == 0 ? round_even(value) : value,
                                               param.digits);
    const double a = std::fabs(value);
    // The magnitude chooses the decimals, e.g. 3.14159 shows as 3.14, 42.71 as 42.7 and -123.4 as
    // -123.
    return format_fixed(value, a < 10 ? 2 : a < 100 ? 1 : 0);
}

std::string slider_range_text(double value) {
    // Negative ends fall to two decimals, e.g. -5 shows as -5.00 and 0.5 as 0.50.
    if (value == 0 || value >= 1) return format_fixed(round_even(value), 0);
    return format_fixed(value, 2);
}

Status check_values(const OperationDescriptor& op, const OpValues& values) {
    for (size_t i = 0; i < op.params.size() && i < kMaxOpValues; ++i) {
        const ParamSpec& param = op.params[i];
        const double v = values.p[i];
        // Written as a negated range test, so that NaN, which fails both comparisons, is refused
        // too.
        if (!(v >= param.valid_min && v <= param.valid_max))
            return {Error::bad_parameter,
                    fmt::format("{} must lie in {}..{}", param.key, format_double(param.valid_min),
                                format_double(param.valid_max))};
    }
    if (op.slider3.max > 0 && op.params.size() <= 2 &&
        !(values.p[2] >= 0 && values.p[2] <= op.slider3.max))
        return {Error::bad_parameter,
                fmt::format("{} must lie in 0..{}", op.slider3.key, op.slider3.max)};
    if (!op.choices.empty() &&
        (values.choice < 0 || values.choice >= static_cast<int>(op.choices.size())))
        return {Error::bad_parameter, "no such item in the radio group"};
    return Status::success();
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
    // In both the text and the caption case the summary is appended without a separator.
    return plain_caption(op.caption) + summary;
}

std::string plain_caption(std::string_view caption) {
    std::string s;
    for (char c : caption)
        if (c != '&') s += c;
    return s;
}

}  // namespace kv
