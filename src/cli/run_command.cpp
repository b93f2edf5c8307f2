// The node's own commands, run and follower mode (no arguments). Not built
// yet: each says so and fails.
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/console.h"

namespace l1::cli {
namespace {

int not_available(std::string_view what) {
  print_error_line("error: " + std::string(what) + " is not available in this build yet");
  return 1;
}

}  // namespace

int follower_command(const Arguments&) { return not_available("follower mode"); }

int run_command(const Arguments&) { return not_available("run"); }

}  // namespace l1::cli
