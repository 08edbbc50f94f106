/*
 * Small factories that fill a ParamSpec or OperationDescriptor with the given fields and leave
 * every other field at its default, plus guard_values, which wraps the stored callbacks in a range
 * check.
 */
#include "ops/builders.h"

#include <utility>

namespace kv {

// The valid range starts equal to the slider's range, so check_values refuses script values beyond
// the slider unless valid() widens it.
ParamSpec slider(std::string_view key, std::string_view label, double lo, double hi, int pos) {
    ParamSpec p;
    p.key = key;
    p.label = label;
    p.min = p.valid_min = lo;
    p.max = p.valid_max = hi;
    p.initial_pos = pos;
    return p;
}

ParamSpec quadratic_slider(std::string_view key, std::string_view label, double lo, double hi,
                           int pos) {
    ParamSpec p = slider(key, label, lo, hi, pos);
    p.quadratic = true;
    return p;
}

ParamSpec whole(ParamSpec p) {
    p.rounding = ParamSpec::Rounding::to_int;
    // Digits 0 makes slider_value_text round the label, just as to_int makes slider_value round
    // the value.
    p.digits = 0;
    return p;
}

ParamSpec valid(ParamSpec p, double lo, double hi) {
    p.valid_min = lo;
    p.valid_max = hi;
    return p;
}

ParamSpec prompted(std::string_view key, std::string_view label, double lo, double hi, int pos) {
    // The valid range of plus or minus 1e300 lets check_values pass any finite number, while NaN
    // and the infinities still fail its comparisons.
    return valid(slider(key, label, lo, hi, pos), -1e300, 1e300);
}

OperationDescriptor filter_mode(int mode, std::string_view name, std::string_view caption,
                                std::vector<ParamSpec> params, bool compute) {
    OperationDescriptor d;
    d.name = name;
    d.caption = caption;
    d.frame = Frame::filter_dialog;
    d.filter_mode = mode;
    d.params = std::move(params);
    d.needs_compute = compute;
    return d;
}

OperationDescriptor in_place(std::string_view name, std::string_view caption,
                             std::vector<ParamSpec> params, OpKernel kernel) {
    OperationDescriptor d;
    d.name = name;
    d.caption = caption;
    d.frame = Frame::in_place;
    d.params = std::move(params);
    d.kernel = std::move(kernel);
    return d;
}

OperationDescriptor slot_command(std::string_view name, std::string_view caption,
                                 OpCommand command) {
    OperationDescriptor d;
    d.name = name;
    d.caption = caption;
    // A slot command takes the in-place frame but sets neither kernel nor params; the menu runs
    // `command` instead.
    d.frame = Frame::in_place;
    d.command = std::move(command);
    return d;
}

void guard_values(OperationDescriptor& op) {
    // The wrappers hold a copy of the facts check_values reads, not a pointer into a
    // list that may still move.
    OperationDescriptor facts;
    facts.params = op.params;
    facts.slider3 = op.slider3;
    facts.per_plane_values = op.per_plane_values;
    facts.choices = op.choices;
    // Only a callback that is set gets a wrapper, so an empty kernel or auxiliary stays empty.
    if (op.kernel)
        op.kernel = [facts, kernel = std::move(op.kernel)](
                        const Image& src, Image& dst, const OpValues& v, const WorkRegion& region,
                        const Run& run, std::string& summary) -> Status {
            // The check runs before the kernel, so a refused value leaves dst as it arrived.
            if (Status s = check_values(facts, v); !s) return s;
            return kernel(src, dst, v, region, run, summary);
        };
    if (op.auxiliary)
        op.auxiliary = [facts, aux = std::move(op.auxiliary)](const Image& src, Image& dst,
                                                            const OpValues& v,
                                                            const WorkRegion& region,
                                                            const Run& run) -> Status {
            if (Status s = check_values(facts, v); !s) return s;
            return aux(src, dst, v, region, run);
        };
}

}  // namespace kv
