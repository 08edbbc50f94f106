#pragma once
// The kernels that move pixels: rotation, perspective correction, sub-pixel shift,
// mirror, flip, quarter turn, resize, border, cropping and the video-field commands.
//
// Shared rules (besides those of every kernel, process/operation.h):
// - kernels that change the size (rotation, quarter turn, resize, border, crop,
//   half-height fields) and the perspective correction work on the whole image and size `dst`
//   themselves; the frame then writes NAXIS1/NAXIS2;
// - kernels that keep the size (shift, mirror, flip, field alignment) change only the
//   work region; a pixel moved there may come from outside it;
// - moved pixels carry their transparency with them: places with no source data become
//   transparent (-1e11), e.g. the corners of a rotated image;
// - the interpolation method is a parameter; commands take it from the settings.

#include <string>

#include "core/run.h"
#include "core/status.h"
#include "image/work_region.h"
#include "image/image.h"
#include "process/geometry/interpolation.h"

namespace kv {

/// How a rotated image is framed.
enum class RotateFraming {
    full = 1,        ///< "Volles Bild": the canvas grows so that nothing is lost
    cut = 2,         ///< "Bild ausschneiden": largest upright rectangle of the proportions
    cut_scaled = 3,  ///< "... und zurück skalieren": that rectangle at the source size
};

struct RotateParams {
    double angle = 0;  ///< degrees; positive turns the picture clockwise as displayed
    RotateFraming framing = RotateFraming::full;
    Interpolation method = Interpolation::bicubic;
};

/// Rotates the whole image about its centre. Angle not finite: Error::bad_parameter.
Status rotate_image(const Image& src, Image& dst, const RotateParams& params, const Run& run);

/// The size rotate_image gives (width, height) and its scale; for the dialog and tests.
struct RotatedFrame {
    int width = 0, height = 0;
    double scale = 1;
};
RotatedFrame rotated_frame(int width, int height, double angle, RotateFraming framing);

/// Removes the rows and columns without any defined pixel from every side, at most up to
/// the middle (the margins a rotation leaves). The image is cropped in place.
void remove_transparent_margins(Image& image);

/// Copies the inclusive rectangle (x0, y0)-(x1, y1) of every plane; the rectangle must
/// lie inside the image (Error::bad_parameter otherwise). `dst` may be `src`.
Status crop_image(const Image& src, Image& dst, int x0, int y0, int x1, int y1);

/// A line marked in the image window, integer image coordinates.
struct GuideLine {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

/// The rotation angle that makes a marked line horizontal (when it is flatter than 45
/// degrees) or vertical (when steeper), in -90..90 degrees.
double guide_line_angle(const GuideLine& line);

struct PerspectiveParams {
    GuideLine first, second;  ///< two lines that should be parallel after the correction
    Interpolation method = Interpolation::bicubic;
};

/// Makes two converging lines parallel; both must be steeper than 45 degrees (vertical
/// mode) or both flatter (horizontal mode). Mixed orientation or degenerate lines give
/// Error::bad_parameter (see kPerspectiveOrientationText) and leave `dst` unchanged.
Status correct_perspective(const Image& src, Image& dst, const PerspectiveParams& params,
                           const Run& run);

/// True when both lines are steeper than 45 degrees or both flatter (what
/// correct_perspective can work with).
bool perspective_lines_match(const GuideLine& first, const GuideLine& second);

/// The message for lines of mixed orientation (text id 0: no id assigned yet).
inline constexpr const char* kPerspectiveOrientationText =
    "Die Ausrichtung der Linien kann nicht bearbeitet werden.\r\nVielleicht das Bild vorher "
    "rotieren.";

struct ShiftParams {
    double dx = 0, dy = 0;  ///< pixels; positive moves the picture right and down
    Interpolation method = Interpolation::bicubic;
    int planes_mask = 0b1110;  ///< planes to shift (bit n = plane n); the others are kept
};

/// Sub-pixel shift: a row pass, then a column pass. Places that had no source become
/// transparent. |dx| and |dy| must be finite (Error::bad_parameter).
Status shift_image(const Image& src, Image& dst, const ShiftParams& params,
                   const WorkRegion& region, const Run& run);

/// Mirrors left-right within the work region (the whole image with the whole region).
Status mirror_image(const Image& src, Image& dst, const WorkRegion& region, const Run& run);
/// Turns upside down within the work region.
Status flip_image(const Image& src, Image& dst, const WorkRegion& region, const Run& run);
/// Samples every plane of `src` at positions (xs[i], ys[i]), i < count, into pixels
/// row_start + i of the planes of `dst` (which has src's plane count), with the taps of
/// the method; positions outside (-1, width) x (-1, height) and samples whose defined
/// taps weigh 0.3 or less give transparent pixels. What rotation, perspective and the
/// combining of aligned images sample with.
void sample_mapped_row(const Image& src, Image& dst, Interpolation method, const double* xs,
                       const double* ys, size_t row_start, int count);

/// Turns the whole image 90 degrees clockwise: (x, y) -> (H - 1 - y, x).
Status quarter_turn(const Image& src, Image& dst, const Run& run);

struct ResizeParams {
    double fx = 1, fy = 1;  ///< factors (> 0); a pixel count n gives n / width
    Interpolation method = Interpolation::bicubic;
    bool anti_moire = true;  ///< widen the kernel for reductions instead of pair averaging
};

/// Resizes with a row pass and a column pass. Factors not finite or not above 0, or a
/// result below 1 pixel or above kMaxPlaneValues: Error::bad_parameter.
/// `anti_moire_used` (may be null) tells whether the widened row pass ran (HISTORY text).
Status resize_image(const Image& src, Image& dst, const ResizeParams& params, const Run& run,
                    bool* anti_moire_used = nullptr);

/// The width a resize by `factor` gives (for the dialog): halvings first when
/// `pair_average`, then trunc(2 * factor * width + 0.1) div 2.
int resized_length(int length, double factor, bool pair_average);

struct BorderParams {
    int top = 0, bottom = 0, left = 0, right = 0;  ///< 0..14999 each
    float value = 0;                               ///< value of every new pixel
};

/// Adds a border of `value` around the image. Widths outside 0..14999 or a value that
/// is not finite: Error::bad_parameter. All widths 0 leaves the image as it is.
Status add_border(const Image& src, Image& dst, const BorderParams& params, const Run& run);

struct FieldAlignParams {
    double horizontal = 0;  ///< -4..4 pixels, the shift of the odd rows along the row
    double vertical = 0;    ///< -4..4 rows
    int planes_mask = 0b1110;
};

/// Aligns the second field of an interlaced video frame: every second row of the work
/// region (y0 + 1, y0 + 3, ...) is replaced by a shifted, interpolated row.
Status align_fields(const Image& src, Image& dst, const FieldAlignParams& params,
                    const WorkRegion& region, const Run& run);

/// Field `field` (1: rows 0, 2, ...; 2: rows 1, 3, ...) kept, the rows of the other
/// field interpolated from their neighbours (-0.1, 0.6, 0.6, -0.1), within the region.
Status field_interpolated(const Image& src, Image& dst, int field, const WorkRegion& region,
                          const Run& run);

/// Field `field` alone: rows field - 1, field + 1, ..., height H div 2.
Status field_half_height(const Image& src, Image& dst, int field, const Run& run);

}  // namespace kv
