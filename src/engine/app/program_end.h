#pragma once
// The end of the program: a running command is asked to stop and given a few seconds,
// then every slot is released.

#include <chrono>
#include <functional>

#include "workbench/workbench.h"

namespace kv {

/// How long closing waits for a running command.
constexpr std::chrono::milliseconds kCloseWait{7000};

/// Sets the abort flag when a command runs and waits until it is idle, calling `pump`
/// (the face's event loop) while it waits. true when idle, false after `limit`.
bool request_abort_and_wait(Workbench& wb, std::chrono::milliseconds limit,
                            const std::function<void()>& pump);

/// Releases the planes and header cards of every slot 0..49 (windows are the face's).
void release_all_slots(Workbench& wb);

}  // namespace kv
