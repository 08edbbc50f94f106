#pragma once
// Shared by the picture codecs' fuzz targets: what the load dispatcher does with a
// decoded picture before it becomes a slot, so that the copies are fuzzed as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "image/image.h"
#include "io/picture.h"

namespace kv::fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Grey detection (unless `colour` is given) and the split into float planes.
inline void enter_slot_planes(const Picture& picture, std::optional<bool> colour = {}) {
    Image image;
    picture_to_image(picture, colour ? *colour : picture_is_colour(picture, false), image, Run{});
}

}  // namespace kv::fuzz
