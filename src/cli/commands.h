#pragma once
// Subcommands of kelvarin-cli. Each adds itself to the app; the callback sets
// `exit_code` (0 success, 1 a file failed, 2 bad usage).

#include <CLI/CLI.hpp>

#include <string>

#include "core/host.h"
#include "core/status.h"
#include "workbench/workbench.h"

namespace kv::cli {

/// Options every subcommand shares.
struct Common {
    std::string settings_path;  ///< --settings: a kelvarin.ini to use
    std::string flip;           ///< --flip yes|no: FITS orientation option
};

/// Applies the settings file and options to a fresh workbench; a message on stderr and
/// false when they are unusable.
bool setup_workbench(Workbench& wb, const Common& common);

/// Loads a file of any readable format into slot 1.
Status load_into_slot(Workbench& wb, const std::string& path);
/// Saves a slot in the format its extension names (FITS with `bitpix`, 0: settings).
Status save_slot(Workbench& wb, int slot, const std::string& path, int bitpix);
/// The detail of a failure for a one-line message.
std::string error_text(const Status& s);

void add_fits_commands(CLI::App& app, Common& common, int& exit_code);
void add_apply_command(CLI::App& app, Common& common, int& exit_code);
void add_render_command(CLI::App& app, Common& common, int& exit_code);

}  // namespace kv::cli
