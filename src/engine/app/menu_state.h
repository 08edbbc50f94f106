#pragma once
// Which groups of menu commands are available, decided from the program's state each
// time the active window changes, and the memory readout of the status bar.

#include <string>

#include "workbench/workbench.h"

namespace kv {

/// What the menu state depends on besides the slots.
struct MenuInputs {
    int window_count = 0;             ///< image windows open
    bool filter_dialog_open = false;  ///< the filter dialog is showing
    bool filter_holds_slots = false;  ///< a filter dialog works on source/result slots
    bool batch_running = false;
    bool active_has_selection = false;  ///< the active window has a rectangle mark
};

/// Enabled state per command group.
struct MenuState {
    bool one_image = false;     ///< commands on the active image (close, save, filters ...)
    bool two_images = false;    ///< commands that combine two images
    bool three_images = false;  ///< commands that combine three monochrome images
    bool colour_image = false;  ///< commands for colour images only
    bool mono_image = false;    ///< commands that turn a monochrome image into colour
    bool selection = false;     ///< commands on the active window's selection (crop)
    bool batch = false;         ///< batch, master frames, interferometric registration
};

/// The menu state for the workbench's active slot and `inputs`.
MenuState menu_state(const Workbench& wb, const MenuInputs& inputs);

/// Bytes the used slots hold: 4 per plane value plus the display bitmap estimate
/// (pixels x 3 for colour or 1 for monochrome x the square of min(1, zoom / 100)).
double used_memory_bytes(const Workbench& wb);

/// Status bar text "Mem:  12.3 MByte, 2 Bilder" ("kByte" without decimals below 1024 kByte,
/// "Bild" for one image).
std::string memory_readout(const Workbench& wb);

}  // namespace kv
