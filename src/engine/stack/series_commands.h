#pragma once
// Stacking a series: the first frame is the reference and the target; every further
// frame has the marks of the frame before it measured again (so they follow the stars),
// passes the star check, and is aligned onto the first frame and accumulated into a
// StackPartial in double precision (sum and coverage, or minimum, or maximum) - or, for
// the fit step, handed back resampled onto the first frame's geometry to be saved. The
// batch run drives it one frame at a time; the user is reached through the host only.
//
// Marks live in the slots as the image windows edit them: marks 1 and 2 for one or two
// stars (rectangles are measured, points are taken as they are), the extra rectangles
// for multipoint alignment.

#include <optional>
#include <string>
#include <vector>

#include "core/status.h"
#include "image/marks.h"
#include "process/geometry/interpolation.h"
#include "stack/combine.h"
#include "stack/shift.h"
#include "stack/shift_list.h"
#include "stack/stack_partial.h"
#include "workbench/workbench.h"

namespace kv {

/// What a run without a user does with a frame whose match quality lies below the
/// limit of the star check.
enum class LowQualityPolicy { skip, accept, abort };

struct SeriesSettings {
    bool fit = false;   ///< the fit step: frames come back resampled, nothing accumulates
    int marks = 0;      ///< 0 none, 1 translation, 2 with rotation and scale, 3 multipoint
    /// How frames combine: the sum, or the minimum or maximum of each pixel.
    StackPartial::Kind combine = StackPartial::Kind::sum;
    bool planet = false;  ///< frames are followed by planet edges or template search
    double comet_x = 0, comet_y = 0;  ///< per frame, or per minute with `per_minute`
    bool per_minute = false;
    bool planet_edges = false;
    double edge_percent = 30;
    Interpolation method = Interpolation::bicubic;
    ShiftMethod shift_method = ShiftMethod::centroid;
    /// Star check through the host (a user corrects marks); false: `low_quality` decides.
    bool interactive = true;
    LowQualityPolicy low_quality = LowQualityPolicy::skip;
    /// Shifts loaded from a list: frames are aligned by their records, nothing measured.
    std::optional<ShiftList> shift_list;
};

/// What became of one frame.
enum class FrameOutcome { added, skipped, aborted, failed };

/// The star check's limit: L starts at 2 and follows the accepted qualities below 50.
struct StarCheckLimit {
    double limit = 2.0, k = 2.5;
    double s1 = 0, s2 = 0;
    int n = 0;
    /// Takes an accepted quality: below 50 it enters the sums; from three on
    /// L = S1/N - k sqrt(S2/N - (S1/N)^2 + 1e-4).
    void accept(double quality);
};

/// The temperature of a frame as "CCD-TEMP" states it; nullopt without a usable card.
std::optional<double> ccd_temperature(const HeaderCards& cards);

/// The series number of a file name: the digits before the extension; nullopt without.
std::optional<long long> series_number(const std::string& path);

class SeriesStack {
public:
    SeriesStack(Workbench& wb, SeriesSettings settings);

    /// The first frame (in `slot`, with its marks): it becomes the reference and the
    /// first frame of the sum. With a user, status prompts ask for the marks the run
    /// needs until they exist; Error::cancelled when the user aborts there,
    /// Error::bad_parameter when a run without a user lacks them. `counted` false: the
    /// frame is only the reference (another machine of a sharded run stacks it).
    Status first(int slot, const std::string& path, bool counted = true);

    /// A further frame in `slot`: measured, checked and accumulated; in the fit step the
    /// slot's image is replaced by the frame resampled onto the first frame.
    FrameOutcome add(int slot, const std::string& path);

    /// The finished image: frame mean x frame count for a sum (transparent where no frame
    /// had data), the extreme for minimum and maximum; the mean "CCD-TEMP" goes into
    /// `header`, which starts as the first frame's cards.
    Result<Image> result(HeaderCards& header) const;

    const SeriesSettings& settings() const { return m_s; }
    const StackPartial& partial() const { return m_partial; }
    StackPartial& partial() { return m_partial; }
    /// Records of the first and every accepted frame, as a shift list holds them.
    ShiftList shift_list() const;
    /// Frames whose quality lay below the limit without a user to ask.
    const std::vector<std::string>& low_quality_frames() const { return m_low; }
    /// The alignment of each accumulated frame (identity for the first), by frame.
    struct Placed {
        std::string path;
        AlignmentTransform transform;
        double offset_x = 0, offset_y = 0;
    };
    const std::vector<Placed>& placed() const { return m_placed; }
    const StarCheckLimit& limit() const { return m_limit; }
    /// The status prompt asking for the first frame's marks.
    std::string mark_prompt() const;

private:
    bool has_required_marks(const Marks& marks) const;
    std::string check_question() const;
    /// Measures the frame in `slot` against the reference from its marks; moves them onto
    /// what was found. Returns the transform; ctx.quality tells how sure it is.
    AlignmentTransform measure(int slot, ShiftContext& ctx, FrameShift& record);
    /// The record of a loaded list for `path` and the transform it gives; false: none.
    bool list_record(const std::string& path, FrameShift& record, AlignmentTransform& t);
    void comet_offset(const std::string& path, const HeaderCards& cards, double& ox, double& oy);
    Status accumulate(const Image& aligned);

    Workbench& m_wb;
    SeriesSettings m_s;
    Image m_reference;
    Marks m_ref_marks, m_marks;  ///< the reference's, and where the last frame had them
    std::vector<MultipointEntry> m_ref_points, m_points;
    double m_prev_c = 1, m_prev_sn = 0;
    std::string m_first_path;
    std::optional<long long> m_first_number;
    std::optional<double> m_first_time;  ///< capture time of the first frame in days
    int m_processed = 0;                 ///< frames after the first seen so far
    StackPartial m_partial;
    StarCheckLimit m_limit;
    bool m_check_all = true, m_report_problems = true;
    std::vector<std::string> m_low;
    std::vector<Placed> m_placed;
    size_t m_list_pos = 0;  ///< next record of a loaded shift list
};

}  // namespace kv
