#include <string>

#include "cli/commands.h"
#include "cli/console.h"

namespace l1::cli {

void print_usage() {
  print_error_line("usage:");
  print_error_line("  l1-node                (no arguments: join the network as a follower node)");
  print_error_line("  l1-node run [--data DIR] [--port N] [--site DIR] [--peers URL,URL]");
  print_error_line("  l1-node new-network [--out DIR] [--validators N] [--addresses URL,URL]");
  print_error_line("                      [--name NAME] [--ticker TICKER] [--supply COINS] [--stake COINS]");
  print_error_line("                      [--unbonding-days N] [--max-missed-blocks N]");
  print_error_line("  l1-node keygen [--hybrid]");
  print_error_line("  l1-node devnet [--accounts N] [--blocks N] [--txs N]");
}

int run_command_line(const Arguments& args) {
  if (args.empty()) return follower_command();
  const std::string& command = args.command();
  if (command == "run") return run_command(args);
  if (command == "keygen") return keygen_command(args);
  if (command == "devnet") return devnet_command(args);
  if (command == "code-id") return code_id_command(args);
  if (command == "new-network") return new_network_command(args);
  if (command == "restart-genesis") return restart_genesis_command(args);
  print_usage();
  return kExitUsage;
}

}  // namespace l1::cli
