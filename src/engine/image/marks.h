#pragma once
// Marks of a slot in image coordinates: mark 1 and mark 2 (each a point or a
// rectangle) that commands use as their work region or sample regions from, and the
// numbered extra rectangles for tools that need more. The image window draws and edits
// them; commands and scripts reach them here, without a window.

#include <array>
#include <vector>

namespace kv {

/// How marked rectangles are measured when two images are aligned: by the brightness
/// centroid of the star in them, or by searching the rectangle's content.
enum class ShiftMethod { centroid, cross_correlation };

struct Mark {
    enum class Kind { none, point, rectangle };
    Kind kind = Kind::none;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< inclusive; a point uses x0, y0

    static Mark point(int x, int y) { return {Kind::point, x, y, x, y}; }
    static Mark rectangle(int x0, int y0, int x1, int y1) {
        return {Kind::rectangle, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0,
                y0 < y1 ? y1 : y0};
    }
    bool shown() const { return kind != Kind::none; }
    bool operator==(const Mark&) const = default;
};

struct Marks {
    std::array<Mark, 2> mark;   ///< mark 1 and mark 2
    std::vector<Mark> extra;    ///< numbered extra rectangles ("MultiShape")

    /// Removes mark i (0 or 1); when mark 1 goes while mark 2 exists, mark 2 moves up.
    void remove(int i) {
        if (i == 0) {
            mark[0] = mark[1];
            mark[1] = Mark{};
        } else {
            mark[1] = Mark{};
        }
    }
    void clear() { *this = Marks{}; }
    bool operator==(const Marks&) const = default;
    /// Adds a mark where the mouse would: mark 1 when hidden, else mark 2 when hidden,
    /// else it replaces mark 2. Returns its index.
    int add(const Mark& m) {
        int i = !mark[0].shown() ? 0 : 1;
        mark[static_cast<size_t>(i)] = m;
        return i;
    }
};

}  // namespace kv
