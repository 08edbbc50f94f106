#include "commands.h"

namespace kv::cli {

bool setup_workbench(Workbench&, const Common&) { return true; }
void add_fits_commands(CLI::App&, Common&, int&) {}

}  // namespace kv::cli
