/*
 * Builds the kernel context: thread count, abort flag, and callbacks forwarding progress and event
 * pumping to the host.
 */
#include "workbench/workbench.h"

namespace kv {

Run Workbench::run() const {
    Run r;
    r.threads = settings.multicore ? hardware_threads() : 1;
    r.cancel = &abort_requested;
    Host* host = m_host;
    r.pump = [host] { host->pump(); };
    r.progress = [host](double fraction) {
        // Example: fraction 0.505 is sent as 51 percent.
        host->progress(static_cast<int>(fraction * 100 + 0.5), "");
        host->pump();
    };
    return r;
}

}  // namespace kv
