#pragma once
// The one list of operations, built once from every family's registration function
// (registry/registry.cpp holds one line per family).

#include <string_view>
#include <vector>

#include "ops/descriptor.h"

namespace kv {

using OperationList = std::vector<OperationDescriptor>;

/// Every registered operation, families in the order of the registry.
const std::vector<OperationDescriptor>& operations();

/// The operation with this command-line name, or nullptr.
const OperationDescriptor* find_operation(std::string_view name);

/// The operation whose menu caption is `caption` (compared by caption_key); nullptr when
/// none. A caption two operations share (e.g. "RGB") finds the first.
const OperationDescriptor* find_operation_by_caption(std::string_view caption);

}  // namespace kv
