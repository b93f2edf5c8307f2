// l1-contract: runs a contract file in an empty in-memory ledger, for
// contract authors.
#include <string>
#include <vector>

#include "cli/contract_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> items(argv + 1, argv + argc);
  return l1::cli::run_contract_tool(l1::cli::Arguments(std::move(items)));
}
