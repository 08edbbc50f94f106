#pragma once
// The one list of operations. Adding an operation = one source file that defines a
// function returning its descriptors + one line in registry.cpp.

#include <vector>

#include "process/operation.h"

namespace kv {

using OperationList = std::vector<OperationDescriptor>;

// One function per family of operations; each appends its descriptors.
void add_filter_modes(OperationList& list);  // the 21 modes of the filter dialog
void add_pixel_math(OperationList& list);     // "Pixelmathematik" and "Bild invertieren"
void add_colour_models(OperationList& list);  // RGB/YUV, XYZ, colour to monochrome
void add_geometry(OperationList& list);       // rotate, shift, mirror, resize, border, fields
void add_smooth_commands(OperationList& list);  // defect-pixel cleaners
void add_fft_commands(OperationList& list);     // transforms into the frequency domain and back

}  // namespace kv
