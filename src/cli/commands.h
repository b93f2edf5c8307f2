// Entry and the commands of the executable. Each returns the exit status.
#pragma once

#include <string_view>

#include "cli/arguments.h"

namespace l1::cli {

inline constexpr int kExitUsage = 2;

// Where follower mode joins when no network.txt lies beside the executable.
inline constexpr std::string_view kDefaultPublicNodeUrl = "https://node.ravo.network";

// Dispatches on the first element through the command table; no elements
// means follower mode, an unknown command prints the usage text.
int run_command_line(const Arguments& args);

// The usage text on standard error, from the command table.
void print_usage();

int follower_command(const Arguments& args);  // no arguments
int run_command(const Arguments& args);
int code_id_command(const Arguments& args);
int keygen_command(const Arguments& args);
int new_network_command(const Arguments& args);
int restart_genesis_command(const Arguments& args);
int devnet_command(const Arguments& args);

}  // namespace l1::cli
