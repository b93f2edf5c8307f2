// The contract author's runner: `run FILE` and `deploy FILE` on an empty
// in-memory ledger, printing the receipt as JSON.
#pragma once

#include "cli/arguments.h"

namespace l1::cli {

int run_contract_tool(const Arguments& args);

}  // namespace l1::cli
