#pragma once
// Operations on slots that every command shares: copies with derived names, freeing,
// the standard start of a command, the work region.

#include <string>

#include "workbench/workbench.h"

namespace kv {

/// Full copy of a slot (attributes, derived file name, header, planes, display state).
/// false when destination < 1 or the source is not in use.
bool copy_slot(Workbench& wb, int source, int destination);

/// Copies plane `source_plane` of `source` into `destination_plane` of `destination`,
/// with width, height, the plane's min/max, and marks the destination used.
void copy_plane(Workbench& wb, int source, int source_plane, int destination,
                int destination_plane);

/// The name a copy of `source` gets: M31.fit -> M31_2.fit, M31_9.fit -> M31_10.fit;
/// no other slot with a window has it.
std::string derived_name(const Workbench& wb, int source, int destination);

/// Frees a slot: its window is closed through the host, its planes released.
void free_slot(Workbench& wb, int slot);

/// The face reports that a slot's window closed: the slot becomes free.
void window_closed(Workbench& wb, int slot);

/// Standard start of an image command: source = active slot, result = a free slot,
/// the source copied into it. false (and nothing changed) when either is missing.
bool prepare_working_copy(Workbench& wb);

/// The second image of a command on two images: the other one when exactly two slots
/// are in use and `slot` is one of them, else 0.
int other_open_image(const Workbench& wb, int slot);

/// Work region = the whole image of the slot.
void set_whole_image_region(Workbench& wb, int slot);

/// Clamps the work region into the slot's image (x0 <= width-2, x1 > x0, ...).
void clamp_work_region(Workbench& wb, int slot);

/// Work region from mark `index` (0: mark 1, 1: mark 2) of the slot: its rectangle,
/// its point as a one-pixel region when `point_allowed`, else the whole image; clamped.
void set_work_region_from_mark(Workbench& wb, int slot, int index, bool point_allowed);

/// Asks the face to show the slot (create its window, draw it).
void show_slot(Workbench& wb, int slot);

}  // namespace kv
