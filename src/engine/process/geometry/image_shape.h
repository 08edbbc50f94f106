#pragma once
// Internal helpers of the geometry kernels: a result image of a new size with the
// attributes of its source.

#include <cstdint>

#include "core/status.h"
#include "image/image.h"

namespace kv::detail {

/// Error::bad_parameter when width x height cannot be a plane: the parameters that ask
/// for it are what is wrong.
inline Status check_image_size(int64_t width, int64_t height) {
    if (width < 1 || height < 1) return {Error::bad_parameter, "the result would be empty"};
    if (width * height > kMaxPlaneValues)
        return {Error::bad_parameter, "the result would exceed the largest plane"};
    return Status::success();
}

/// Gives `im` the attributes of `src`, width x height and the same plane count; planes
/// of the right size keep their memory (no fresh pages to clear), the values are
/// unspecified. `im` must not be `src`. Throws std::bad_alloc like every allocation.
inline void reshape_like(Image& im, const Image& src, int width, int height) {
    im.width = width;
    im.height = height;
    im.max_value = src.max_value;
    im.min_value = src.min_value;
    im.numbered_name = src.numbered_name;
    im.is_colour = src.is_colour;
    im.jpeg_quality = src.jpeg_quality;
    im.jpeg_file_size = src.jpeg_file_size;
    im.plane_count = src.plane_count;
    im.plane_max = src.plane_max;
    im.plane_min = src.plane_min;
    im.fft_original_width = src.fft_original_width;
    im.colour_model = src.colour_model;
    im.dark_rms = src.dark_rms;
    im.camera_matrix = src.camera_matrix;
    im.channel_multipliers = src.channel_multipliers;
    im.cfa_pattern = src.cfa_pattern;
    im.raw_info = src.raw_info;
    im.allocate(src.plane_count);
}

/// A new image with the attributes of `src`, width x height (values unspecified).
inline Image image_like(const Image& src, int width, int height) {
    Image im;
    reshape_like(im, src, width, height);
    return im;
}

/// Rows per block of the geometry loops (block bounds never depend on the threads).
constexpr int64_t kRowGrain = 8;

}  // namespace kv::detail
