#include "stack/comet_shift.h"

#include <cmath>

namespace kv {

CometShift comet_shift(const CometSighting& first, const CometSighting& second,
                       bool per_minute) {
    double interval = 0;
    if (per_minute) {
        if (!first.days || !second.days) return {0, 0, CometShiftError::no_times};
        interval = (*second.days - *first.days) * 1440.0;
        // Header times carry whole seconds at best: below a millisecond they are one time.
        if (!std::isfinite(interval) || std::abs(interval) < 1e-5)
            return {0, 0, CometShiftError::equal_times};
    } else {
        if (!first.number || !second.number) return {0, 0, CometShiftError::no_numbers};
        if (*first.number == *second.number) return {0, 0, CometShiftError::equal_numbers};
        interval = double(*second.number - *first.number);
    }
    // The stars fix the frame: what the comet moved beyond them is its own motion.
    const double dx = (second.comet.x - first.comet.x) - (second.star.x - first.star.x);
    const double dy = (second.comet.y - first.comet.y) - (second.star.y - first.star.y);
    return {dx / interval, dy / interval, CometShiftError::none, dx, dy};
}

PointF mark_position(const Image& image, const Mark& mark, int peak_radius) {
    if (mark.kind != Mark::Kind::rectangle) return {float(mark.x0), float(mark.y0)};
    ShiftContext ctx;
    const MeasureResult m = measure_rectangle(image, {mark.x0, mark.y0, mark.x1, mark.y1},
                                              peak_radius, {0, 0}, false, false, -1, ctx);
    return m.position;
}

}  // namespace kv
