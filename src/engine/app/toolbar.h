#pragma once
// The toolbar buttons that run a registered operation, by their hint: the desktop
// program builds its buttons from this table, and `kelvarin-cli apply` takes the hints
// as captions like the menu's.

#include <cstdint>
#include <span>
#include <string_view>

#include "ops/descriptor.h"

namespace kv {

struct ToolbarCommand {
    uint32_t hint_id;             ///< text id of the hint (section 2 of the language file)
    std::string_view hint;        ///< German hint, e.g. "Bild invertieren"
    std::string_view operation;   ///< name of the registered operation it runs
};

/// The toolbar's operation buttons, in toolbar order.
std::span<const ToolbarCommand> toolbar_commands();

/// The operation of the toolbar button whose hint is `caption` (compared like typed
/// captions: without "&", any case); nullptr when no button has it.
const OperationDescriptor* find_toolbar_operation(std::string_view caption);

}  // namespace kv
