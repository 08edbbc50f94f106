#pragma once
// Where a feature of the reference image lies in another image: stars measured in a
// rectangle (brightest spot, then a profile fit, or the extent of a mosaic star),
// planet disks by their edges, any structure by a template search, and the alignment
// transform that pairs of such positions give. Pure functions of images and marks, so
// combining, batch and series stacking call them without windows.
//
// Coordinates are image pixels (x to the right, y downward, the pixel read-out's
// counting). Values <= -1e9 are transparent; reads outside an image are transparent too.

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/marks.h"

namespace kv {

/// What every measurement of one frame shares: the method, the batch's modes, and the
/// match quality that each measurement lowers to its own figure.
struct ShiftContext {
    ShiftMethod method = ShiftMethod::centroid;
    bool batch_running = false;
    bool planet_edge_mode = false;  ///< the batch measures planets by their edges
    double edge_percent = 30;       ///< "Rand:" of the batch dialog, percent of white
    double quality = 99;            ///< MatchQuality; reset to 99 before a frame
    std::array<int, 2> peak_radius{1, 1};  ///< of marks 1 and 2; 1..5
    /// Similarity of the previous multipoint frame (c, sn), the start of matching.
    double previous_c = 1, previous_sn = 0;

    void lower_quality(double q) {
        if (q < quality) quality = q;
    }
};

struct PointF {
    float x = 0, y = 0;
    bool operator==(const PointF&) const = default;
};

/// A rectangle of image pixels, inclusive on both ends.
struct PixelRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

/// The plane positions are measured in: 1 for monochrome and mosaic images, green (2)
/// for colour images.
int measuring_plane(const Image& image);

/// Clamps a mark's rectangle into the image: 0 <= x1 <= width - 2, x1 < x2 <= width - 1,
/// likewise in y. False (nothing measurable) when the image is narrower or lower than
/// 2 pixels.
bool clamp_to_image(const Image& image, PixelRect& r);

/// The centre of the (2r+1)^2 box with the largest mean of defined values wholly inside
/// `r` (first in row-major order on ties); r shrinks to what fits. `level` gets that mean.
/// False when no box holds a defined value.
bool brightest_spot(const Image& image, int plane, const PixelRect& r, int radius, int& px,
                    int& py, float& level);

/// Result of a star profile fit on a 32x32 box, in box coordinates.
struct StarFit {
    bool fitted = false;   ///< false: too few frame pixels or the star too faint
    double cx = 15, cy = 15;
    double background = 0, amplitude = 0;
    double sigma_x = 0, sigma_y = 0;
    double fwhm_x = 0, fwhm_y = 0;
    double snr = 0;
    double flux = 0;
};

constexpr int kStarBox = 32;

/// Fits background + A gx(x) gy(y), each g the mean of three Gaussians a third of a
/// pixel apart, to a 32x32 box (row after row, transparent values allowed) by a
/// coordinate search. `saturation` is the plane's saturation level; `quick` skips the
/// width convergence and the flux.
StarFit star_profile_fit(const std::array<float, kStarBox * kStarBox>& box, double saturation,
                         bool quick = false);

/// The box of the star fit around (px, py): (px - 16, py - 16) to (px + 15, py + 15).
std::array<float, kStarBox * kStarBox> read_star_box(const Image& image, int plane, int px,
                                                     int py);

/// The plane's saturation level: planeMax - 0.005 (planeMax - planeMin).
double saturation_level(const Image& image, int plane);

struct MeasureResult {
    PointF position;
    int peak_radius = 1;
    bool found = false;   ///< false: nothing measurable (the position is the rectangle centre)
};

/// Position of the feature in rectangle `r` (clamped) of `image`: planet edges when it is
/// wider than 300 pixels or the batch measures planets; else the brightest spot refined
/// by the star fit, or by the extent of a mosaic star (`bayer`), the other image's
/// mosaic star then by a template search against `reference` around `reference_position`.
/// `noise` < 0 estimates it from the plane. Lowers ctx.quality.
MeasureResult measure_rectangle(const Image& image, PixelRect r, int peak_radius,
                                PointF reference_position, bool bayer, bool second,
                                double noise, ShiftContext& ctx,
                                const Image* reference = nullptr);

struct PlanetEdges {
    PointF centre;
    float left = 0, right = 0, top = 0, bottom = 0;
};

/// Centre of a bright disk in rectangle `r` by walking out from its brightest spot to
/// where the rows and columns stop holding enough bright pixels. Lowers ctx.quality to 0
/// when a walk reaches the rectangle's border.
PlanetEdges detect_planet_edges(const Image& image, PixelRect r, ShiftContext& ctx);

/// The position in `other` of the centre of rectangle `ref_rect` of `reference`, searched
/// around `other_rect` by the least spread of differences over candidate positions ring
/// by ring. Lowers ctx.quality (to 0 for a template under 3 pixels, which gives (0, 0)).
PointF search_template(const Image& reference, int ref_plane, const Image& other,
                       int other_plane, PixelRect ref_rect, PixelRect other_rect,
                       int max_extent, bool bayer, ShiftContext& ctx);

/// Positions of marks 1 and 2 in the reference and the other image; count 0, 1 or 2.
struct MarkPair {
    PointF ref1{0, 0}, ref2{100, 100}, other1{0, 0}, other2{100, 100};
    int count = 0;
};

/// Measures marks 1 and 2 of both images by the context's method.
MarkPair determine_pair_shift(const Image& reference, const Marks& ref_marks,
                              const Image& other, const Marks& other_marks, bool bayer,
                              ShiftContext& ctx);

/// other = (ox + c x - sn y, oy + sn x + c y); a translation when c = 1, sn = 0.
struct AlignmentTransform {
    int count = 0;           ///< pairs it came from: 0 identity, 1 translation, 2 similarity
    double dx = 0, dy = 0;   ///< count 1
    double c = 1, sn = 0, ox = 0, oy = 0;
    bool integral = false;   ///< a whole-pixel translation: no interpolation needed
};

/// The transform a mark pair gives. Two reference marks on one spot give the
/// translation of mark 1 and lower ctx.quality to 0.
AlignmentTransform transform_from_pair(const MarkPair& pair, ShiftContext& ctx);

/// One multipoint entry: its rectangle, measured centre and peak radius.
struct MultipointEntry {
    PixelRect rect;
    PointF centre;
    bool measured = false;
    int peak_radius = 1;
};

/// Multipoint alignment: measures the entries of both lists, matches each reference star
/// with the nearest other one under the previous frame's similarity, and returns the
/// similarity from the matched pairs weighted by their squared distance from the
/// centroid. Moves every rectangle onto its measured star. `matched` gets the number of
/// pairs that entered the transform.
AlignmentTransform multipoint_align(const Image& reference, std::vector<MultipointEntry>& ref_list,
                                    const Image& other, std::vector<MultipointEntry>& other_list,
                                    bool bayer, ShiftContext& ctx, int* matched = nullptr);

}  // namespace kv
