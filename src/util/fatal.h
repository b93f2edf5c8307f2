// Stops the process for a broken internal invariant.
#pragma once

#include <string_view>

namespace l1 {

// Writes the short fixed message to standard error and aborts. Never for input
// errors: those are returned as values.
[[noreturn]] void fatal(std::string_view message);

}  // namespace l1
