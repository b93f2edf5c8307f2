// The command-line dispatch: one table of every command, which also gives
// the usage text.
#include <string_view>

#include "cli/commands.h"
#include "cli/console.h"

namespace l1::cli {
namespace {

struct Command {
  // Empty for the command given by no arguments at all (follower mode).
  std::string_view name;
  int (*run)(const Arguments& args);
  // Left out of the usage text (tools for operators and contract authors).
  bool hidden = false;
  // The command's lines in the usage text, as printed, separated by '\n'.
  std::string_view usage;
};

// In the order the usage text lists them.
constexpr Command kCommands[] = {
    {"", follower_command, false,
     "  l1-node                (no arguments: join the network as a follower node)"},
    {"run", run_command, false, "  l1-node run [--data DIR] [--port N] [--site DIR] [--peers URL,URL]"},
    {"new-network", new_network_command, false,
     "  l1-node new-network [--out DIR] [--validators N] [--addresses URL,URL]\n"
     "                      [--name NAME] [--ticker TICKER] [--supply COINS] [--stake COINS]\n"
     "                      [--unbonding-days N] [--max-missed-blocks N]"},
    {"keygen", keygen_command, false, "  l1-node keygen [--hybrid]"},
    {"devnet", devnet_command, false,
     "  l1-node devnet [--accounts N] [--blocks N] [--txs N]\n"
     "                 [--out DIR] [--new-accounts N]"},
    {"code-id", code_id_command, true, {}},
    {"restart-genesis", restart_genesis_command, true, {}},
};

// An empty name stands for no arguments, never for an empty first argument.
bool matches(const Command& command, const Arguments& args) {
  if (args.empty()) return command.name.empty();
  return !command.name.empty() && command.name == args.command();
}

}  // namespace

void print_usage() {
  print_error_line("usage:");
  for (const Command& command : kCommands) {
    if (command.hidden) continue;
    std::string_view lines = command.usage;
    for (std::size_t end = lines.find('\n'); end != std::string_view::npos; end = lines.find('\n')) {
      print_error_line(lines.substr(0, end));
      lines.remove_prefix(end + 1);
    }
    print_error_line(lines);
  }
}

int run_command_line(const Arguments& args) {
  for (const Command& command : kCommands) {
    if (matches(command, args)) return command.run(args);
  }
  print_usage();
  return kExitUsage;
}

}  // namespace l1::cli
