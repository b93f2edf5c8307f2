// l1-node: one node of the chain, and the tools that create and measure it.
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> items(argv + 1, argv + argc);
  return l1::cli::run_command_line(l1::cli::Arguments(std::move(items)));
}
