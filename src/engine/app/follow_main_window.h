#pragma once
// Tool windows (header, histogram) move with the main window: each keeps its distance
// to the main window's edge nearest to its centre, horizontally and vertically.

#include "core/settings.h"

namespace kv {

/// The new bounds of a tool window at `tool` after the main window went from
/// `old_main` to `new_main`. Width and height of the tool window stay.
WindowBounds follow_main_window(const WindowBounds& old_main, const WindowBounds& new_main,
                                const WindowBounds& tool);

}  // namespace kv
