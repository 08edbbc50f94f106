#pragma once
// The one place where the desktop program runs a command of the workbench: whatever the
// command is (menu, dialog, guide lines), an allocation failure on its way ends it with
// the program's message, the busy flag cleared, and nothing else changed.

#include <functional>

#include "core/status.h"
#include "workbench/workbench.h"

namespace kv::gui {

/// Runs `command`. A std::bad_alloc thrown inside gives "Keine Resourcen vorhanden. Nicht
/// gebrauchte Bilder bitte schliessen" and Error::out_of_memory; so does a command that
/// answers Error::out_of_memory itself. Other results are returned as they are.
Result<int> run_guarded(Workbench& wb, const std::function<Result<int>()>& command);

}  // namespace kv::gui
