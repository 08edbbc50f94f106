#pragma once
// The comet (or asteroid) shift of the add step, measured from two images of a series:
// in each the guiding star(s) and the comet are marked; the comet's displacement
// relative to the stars, divided by the minutes or the series numbers between the two
// images, is the extra shift per minute or per frame that keeps the comet sharp while
// the frames are aligned on the stars.

#include <optional>

#include "stack/shift.h"

namespace kv {

/// One of the two images: where its star (the mean of its star marks) and the comet
/// lie, its capture time (days) and its series number, when known.
struct CometSighting {
    PointF star{0, 0};
    PointF comet{0, 0};
    std::optional<double> days;
    std::optional<long long> number;
};

enum class CometShiftError {
    none,
    equal_times,    ///< per minute: the two capture times are the same
    equal_numbers,  ///< per frame: the two series numbers are the same
    no_times,       ///< per minute: an image has no capture time
    no_numbers,     ///< per frame: a file name carries no series number
};

struct CometShift {
    double x = 0, y = 0;  ///< per minute or per frame; 0 when `error` is set
    CometShiftError error = CometShiftError::none;
    double moved_x = 0, moved_y = 0;  ///< the comet's motion beyond the stars, pixels
};

/// The extra shift per minute (`per_minute`) or per series frame from `first` to
/// `second`. Never divides by a zero (or vanishing) interval: that is an error and the
/// caller keeps its old shift.
CometShift comet_shift(const CometSighting& first, const CometSighting& second,
                       bool per_minute);

/// Where a mark of a sighting lies: a point where it was set (a comet too faint to be
/// measured), a rectangle at the star measured inside it (its centre when nothing can be
/// measured there).
PointF mark_position(const Image& image, const Mark& mark, int peak_radius);

}  // namespace kv
