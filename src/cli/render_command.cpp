#include "commands.h"

namespace kv::cli {

void add_render_command(CLI::App&, Common&, int&) {}

}  // namespace kv::cli
