#pragma once
// Shift lists (".fvl"): the measured shift of every frame of a stacked series, so that a
// later run (or another machine of a sharded run) aligns the same frames without
// measuring again. Plain text, one number per item: the frame count, the number of
// marks (1, 2, or 3 for multipoint), then per frame its path, the coordinates of its
// marks (reference image, then this frame) and its match quality. The files come from
// other runs and other machines, so reading trusts nothing in them.

#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "stack/shift.h"

namespace kv {

/// One multipoint pair: a star in the reference image and the same star in the frame.
struct PointPair {
    PointF ref, other;
    bool operator==(const PointPair&) const = default;
};

/// The record of one stacked frame.
struct FrameShift {
    std::string path;
    float quality = 99;              ///< the frame's match quality
    MarkPair pair;                   ///< marks 1 (and 2); pair.count 1 or 2
    std::vector<PointPair> points;   ///< multipoint pairs (marks 3)
};

struct ShiftList {
    int marks = 1;                   ///< 1, 2, or 3 for multipoint
    std::vector<FrameShift> frames;
};

/// The text of a list as ".fvl" files hold it.
std::string shift_list_text(const ShiftList& list);

/// Reads a list's text. Refuses the whole text, naming the 1-based line, when a count
/// is larger than the lines present, a number is not a number, or the marks are not
/// 1, 2 or 3; nothing is allocated from a count alone.
Result<ShiftList> parse_shift_list(std::string_view text);

/// Saving is atomic; loading refuses files above a size no list reaches.
Status save_shift_list(const std::string& path, const ShiftList& list);
Result<ShiftList> load_shift_list(const std::string& path);

/// The list's name in `folder`: "VList_" + marks + "Stars_" + frame count + "files.fvl",
/// numbered when that file exists.
std::string shift_list_path(const std::string& folder, int marks, int frames);

/// The frames kept when `percent` of the list is to be used: the ones of highest
/// quality, at least one, ties in quality resolved by list order; the kept frames
/// stay in list order.
std::vector<FrameShift> keep_best_frames(const std::vector<FrameShift>& frames, double percent);

}  // namespace kv
