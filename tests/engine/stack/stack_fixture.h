#pragma once
// What the tests of shift measurement, combining and calibration share: images filled by
// a function, runs with a thread count, a workbench with images put into slots, and the
// HISTORY check.

#include <functional>
#include <string>
#include <utility>

#include "core/host.h"
#include "core/run.h"
#include "image/image.h"
#include "image/statistics.h"
#include "image_assert.h"
#include "workbench/workbench.h"

namespace kv::test {

/// A monochrome or colour image filled by f(x, y, plane), with its statistics.
inline Image filled(int w, int h, int planes, const std::function<float(int, int, int)>& f) {
    Image im = make_image(w, h, planes, f);
    recompute_statistics(im);
    return im;
}

/// The value at (x, y) of plane p.
inline float at(const Image& im, int x, int y, int p = 1) {
    return im.plane(p)[size_t(y) * size_t(im.width) + size_t(x)];
}

inline Run threads(int n) {
    Run run;
    run.threads = n;
    return run;
}

/// A workbench whose host records every message and question.
struct Bench {
    ScriptedHost host;
    Workbench wb{host};
    /// Puts an image into a slot with a minimal header and the given file name.
    Slot& put(int slot, Image image, const char* name = "image.fit") {
        Slot& s = wb.slot(slot);
        s.header.make_minimal(image.width, image.height, false, 0);
        s.image = std::move(image);
        s.used = true;
        s.file_name = name;
        return s;
    }
};

/// The slot's header has a HISTORY card holding `text`.
inline bool has_history(const Slot& s, const std::string& text) {
    for (const std::string& line : s.header.header_lines())
        if (line.rfind("HISTORY", 0) == 0 && line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace kv::test
