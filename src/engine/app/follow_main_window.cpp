#include "app/follow_main_window.h"

namespace kv {

namespace {

// One axis: keep the distance to the near edge of the old main window.
int follow(int old_start, int old_size, int new_start, int new_size, int start, int size) {
    const int centre2 = 2 * start + size;  // twice the centre, no rounding
    const bool near_end = centre2 > 2 * old_start + old_size;
    if (!near_end) return new_start + (start - old_start);
    const int distance_to_end = (old_start + old_size) - (start + size);
    return new_start + new_size - distance_to_end - size;
}

}  // namespace

WindowBounds follow_main_window(const WindowBounds& old_main, const WindowBounds& new_main,
                                const WindowBounds& tool) {
    WindowBounds out = tool;
    out.left =
        follow(old_main.left, old_main.width, new_main.left, new_main.width, tool.left, tool.width);
    out.top =
        follow(old_main.top, old_main.height, new_main.top, new_main.height, tool.top, tool.height);
    return out;
}

}  // namespace kv
