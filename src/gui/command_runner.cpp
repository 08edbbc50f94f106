/*
 * Runs a workbench command and catches std::bad_alloc, so a thrown allocation failure and a
 * returned Error::out_of_memory both clear the busy flag and show the same message before the
 * result is returned.
 */
#include "command_runner.h"

#include <new>

namespace kv::gui {

Result<int> run_guarded(Workbench& wb, const std::function<Result<int>()>& command) {
    Result<int> r = Status{Error::out_of_memory, "out of memory"};
    try {
        r = command();
    } catch (const std::bad_alloc&) {
        r = Status{Error::out_of_memory, "out of memory"};
    }
    if (!r.ok() && r.status().code() == Error::out_of_memory) {
        wb.busy = false;
        wb.message(text_id(44, 4),
                   "Keine Resourcen vorhanden. Nicht gebrauchte Bilder bitte schliessen");
    }
    return r;
}

}  // namespace kv::gui
