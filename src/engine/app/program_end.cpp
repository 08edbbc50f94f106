/*
 * Raises the abort flag and polls busy until the running command clears it or the deadline passes;
 * release_all_slots then frees each slot's planes and header.
 */
#include "app/program_end.h"

#include <thread>

namespace kv {

bool request_abort_and_wait(Workbench& wb, std::chrono::milliseconds limit,
                            const std::function<void()>& pump) {
    if (!wb.busy) return true;
    wb.abort_requested = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (wb.busy) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // An empty pump is skipped; otherwise it runs between 5 ms sleeps.
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void release_all_slots(Workbench& wb) {
    // The bound is inclusive, covering slot 0 through kSlotCount.
    for (int n = 0; n <= kSlotCount; ++n) {
        Slot& s = wb.slot(n);
        for (Plane& p : s.image.planes) p.release();
        s.header.clear();
        s.used = false;
        s.has_window = false;
    }
}

}  // namespace kv
