#pragma once
// The geometry commands as the menu and toolbar run them on the active slot: the
// working copy, the kernel, the header's size cards, the HISTORY card where the command
// writes one, statistics and display. The mouse input (guide lines) and the dialogs
// belong to the face; these take plain values.

#include <array>

#include "core/status.h"
#include "workbench/workbench.h"
#include "process/geometry/geometry.h"

namespace kv {

/// "Bild rotieren" and "Bild rotieren mit Hilfslinie" (angle from guide_line_angle):
/// a working copy of the active slot is rotated with the settings' interpolation, its
/// transparent margins removed; HISTORY "Bild rotieren". Returns the result slot, or
/// -1 when the angle is 0 (nothing to do). No active slot or no free slot: an error and
/// nothing changed.
Result<int> rotate_command(Workbench& wb, double angle, RotateFraming framing);

/// "Perspektive korrigieren" with two marked lines. Lines of mixed orientation show the
/// message "Die Ausrichtung der Linien kann nicht bearbeitet werden. ..." and change
/// nothing. HISTORY: the menu caption.
Result<int> perspective_command(Workbench& wb, const GuideLine& first, const GuideLine& second);

/// "Bild verschieben": a working copy shifted by (dx, dy); -1 when both are 0. No HISTORY.
Result<int> shift_command(Workbench& wb, double dx, double dy);

/// Toolbar "Bild spiegeln", "Bild auf den Kopf stellen", "Bild 90 Grad nach rechts
/// drehen": in place on the active slot, no HISTORY; the quarter turn writes NAXIS1/2.
Status mirror_command(Workbench& wb);
Status flip_command(Workbench& wb);
Status quarter_turn_command(Workbench& wb);

/// "Bildgröße ändern": HISTORY "Bildgröße geändert", with " antimoire" when the widened
/// row pass ran.
Result<int> resize_command(Workbench& wb, const ResizeParams& params);

/// "Rand hinzufügen": HISTORY "Rand erweitert". All widths 0: -1, nothing done.
Result<int> border_command(Workbench& wb, const BorderParams& params);

/// "In Halbbilder aufteilen": two new slots, field 1 and field 2, named directory +
/// "Halbbild" + k + "_" + file name; interpolated or at half height. No HISTORY.
Result<std::array<int, 2>> split_fields_command(Workbench& wb, bool half_height);

}  // namespace kv
