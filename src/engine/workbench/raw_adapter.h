#pragma once
// Camera RAW files and the user's own raw sensor formats. The decoder adapter is not
// built yet: both readers report failure; the camera RAW reader tells the user the file
// could not be opened (for picture files the dispatcher does that).

#include <string>
#include <string_view>

#include "workbench/workbench.h"

namespace kv {

/// True when `upper_ext` (".RAW", upper case, cut to 4 characters) belongs to one of
/// the user's raw formats in use.
bool is_user_raw_extension(const Workbench& wb, std::string_view upper_ext);

/// Reads a user raw format into `slot`; false (silently) when it cannot.
bool load_user_raw(Workbench& wb, int slot, const std::string& path);

/// Reads a camera RAW file into `slot` (colour interpolated when `interpolate`); false
/// when it cannot, the slot then stays free.
bool load_camera_raw(Workbench& wb, int slot, const std::string& path, bool interpolate);

}  // namespace kv
