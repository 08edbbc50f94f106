#pragma once
// Shared builders of operation descriptors, so that a family file declares an operation
// in a few lines: sliders, prompted values, the three kinds of operation, and the guard
// that makes every kernel refuse values outside their declared ranges.

#include <string_view>
#include <vector>

#include "ops/descriptor.h"

namespace kv {

/// A linear slider lo..hi at knob position `pos`; valid values are lo..hi.
ParamSpec slider(std::string_view key, std::string_view label, double lo, double hi, int pos);
/// A quadratic slider (fine steps near lo).
ParamSpec quadratic_slider(std::string_view key, std::string_view label, double lo, double hi,
                           int pos);
/// `p` rounded to whole numbers (value and label).
ParamSpec whole(ParamSpec p);
/// `p` with other valid values than its slider's range.
ParamSpec valid(ParamSpec p, double lo, double hi);
/// A value asked in a prompt: any finite number is valid, `pos` gives the first default
/// within the offered range lo..hi.
ParamSpec prompted(std::string_view key, std::string_view label, double lo = -1e18,
                   double hi = 1e18, int pos = 80);

/// A mode of the filter dialog with its sliders; `compute`: recomputes on "&Berechnen".
OperationDescriptor filter_mode(int mode, std::string_view name, std::string_view caption,
                                std::vector<ParamSpec> params, bool compute);
/// A command of the in-place frame.
OperationDescriptor in_place(std::string_view name, std::string_view caption,
                             std::vector<ParamSpec> params, OpKernel kernel);
/// A command the menu runs through its own function (copies, new slots, ...).
OperationDescriptor slot_command(std::string_view name, std::string_view caption,
                                 OpCommand command);

/// Wraps the operation's kernel and auxiliary stage so that they answer
/// Error::bad_parameter, before touching anything, for values check_values refuses.
void guard_values(OperationDescriptor& op);

}  // namespace kv
