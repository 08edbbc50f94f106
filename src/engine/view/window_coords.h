#pragma once
// Window positions and image pixels of an image window: which pixel a mouse position
// addresses at a zoom, where a mark drawn as a frame lies in the image, the zoom steps of
// the mouse wheel, and the texts the window shows about pixels and regions.
//
// Window positions are relative to the picture's top-left corner; division truncates.

#include <array>
#include <string>

#include "core/language.h"
#include "image/image.h"
#include "image/marks.h"
#include "view/histogram.h"

namespace kv {

/// The zoom steps of an image window in percent.
inline constexpr std::array<int, 10> kZoomSteps{17, 25, 35, 50, 70, 100, 140, 200, 280, 400};

/// The zoom the coordinate rules use: a zoom below 17 counts as 100.
int coordinate_zoom(int zoom);

/// Image coordinate of a mark edge at window position `pos`: 50 div z + pos * 100 div z
/// (at zooms below 100 the centre of the screen pixel's block of image pixels).
int image_from_window(int pos, int zoom);

/// Image coordinate shown in the pixel read-out for window position `pos`.
int readout_from_window(int pos, int zoom);

/// Window position of the left (top) edge of image pixel `x` (inverse of
/// image_from_window for positions it produces).
int window_from_image(int x, int zoom);

/// The rectangle mark of a frame drawn at window position left, top with a size in
/// window pixels (at least 1 x 1).
Mark mark_from_frame(int left, int top, int width, int height, int zoom);

/// The point mark of a point marker whose drawing origin lies at window position left,
/// top: the cross is drawn 4 pixels right and 9 pixels down of it.
Mark mark_from_point_marker(int left, int top, int zoom);

/// The largest zoom step at which width x height stays within 32700 x 32700 screen
/// pixels (17 when even that is too large).
int largest_zoom(int width, int height);

/// The mouse wheel: up goes to the next step while the zoom is below largest_zoom, down
/// to the previous step (17 the smallest). A zoom between steps moves to the neighbouring
/// step.
int wheel_zoom(int zoom, bool up, int width, int height);

/// A value in general format with `digits` significant digits ("." separator).
std::string format_general(double v, int digits);

/// The status-bar read-out of pixel x, y: "X: 3  Y: 4  Wert: 12.5"; colour images show
/// three values with " (RGB)" or " (YUV)"; transparent values "Transparent" (monochrome)
/// or "Tr. " (colour). `value_word` is the translated "Wert". Empty outside the image.
std::string pixel_readout(const Image& image, int x, int y, const std::string& value_word);

/// The statistics message of a region (clipped to the image): per plane mean, sample
/// variance, standard deviation, first minimum and maximum with their positions and the
/// count of defined pixels; planes with fewer than two defined pixels give no block.
/// The words come from `language` when one is given (section 42), else German.
std::string region_statistics_text(const Image& image, PixelRegion region,
                                   const Language* language = nullptr);

}  // namespace kv
