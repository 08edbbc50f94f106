#pragma once
// Subcommands of kelvarin-cli. Each adds itself to the app; the callback sets
// `exit_code` (0 success, 1 a file failed, 2 bad usage).

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "core/host.h"
#include "core/status.h"
#include "image/marks.h"
#include "workbench/workbench.h"

namespace kv::cli {

/// Options every subcommand shares.
struct Common {
    std::string settings_path;  ///< --settings: a kelvarin.ini to use
    std::string flip;           ///< --flip yes|no: FITS orientation option
    std::string scale_result;   ///< --scale-result yes|no: products and flat divisions scaled
    std::string interpolation;  ///< --interpolation: method of rotation, shift and alignment
    std::string raw_interpolate;   ///< --raw-interpolate yes|no: camera RAW as colour or mosaic
    std::string raw_noscale;       ///< --raw-noscale yes|no: mosaic values not scaled
    std::string raw_highlights;    ///< --raw-highlights yes|no: clipped highlights kept
    std::string rawdef_dir;        ///< --rawdef-dir: folder of the user raw format files
};

/// Adds the camera RAW options to `app` (a subcommand that reads RAW files lists them).
void add_raw_options(CLI::App& app, Common& common);

/// Applies the settings file and options to a fresh workbench and reads the user raw
/// formats (from --rawdef-dir, else the program's folder); a message on stderr and
/// false when they are unusable.
bool setup_workbench(Workbench& wb, const Common& common);

/// A share "I/N" of --shard and --band: 1 <= I <= N <= 100000; false otherwise.
bool parse_share(const std::string& text, int& i, int& n);

/// Loads a file of any readable format into slot 1.
Status load_into_slot(Workbench& wb, const std::string& path);
/// Saves a slot in the format its extension names (FITS with `bitpix`, 0: settings).
Status save_slot(Workbench& wb, int slot, const std::string& path, int bitpix);
/// Comma-separated numbers ("10,20.5"); empty when any is not a number.
std::vector<double> parse_list(const std::string& text);
/// Adds rectangle marks (x0,y0,x1,y1) and then point marks (x,y) in order: the first
/// becomes mark 1, the next mark 2. Returns the message for a malformed one, else "".
std::string add_marks(Marks& marks, const std::vector<std::string>& rects,
                      const std::vector<std::string>& points);
/// The detail of a failure for a one-line message.
std::string error_text(const Status& s);

void add_fits_commands(CLI::App& app, Common& common, int& exit_code);
void add_apply_command(CLI::App& app, Common& common, int& exit_code);
void add_render_command(CLI::App& app, Common& common, int& exit_code);
void add_shift_commands(CLI::App& app, Common& common, int& exit_code);
void add_master_command(CLI::App& app, Common& common, int& exit_code);
void add_batch_command(CLI::App& app, Common& common, int& exit_code);
void add_stack_command(CLI::App& app, Common& common, int& exit_code);
void add_partial_command(CLI::App& app, Common& common, int& exit_code);

}  // namespace kv::cli
