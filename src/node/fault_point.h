// Crash points for the crash-safety tests, in every build: with
// L1_FAULT_POINT=name or name:n the n-th pass (default the first) through the
// point `name` ends the process on the spot, as a power cut would. Without
// the variable every point is inert.
#pragma once

#include <string_view>

namespace l1::node {

// True when this pass through `name` must crash.
bool fault_point_reached(std::string_view name);

// Ends the process at once with SIGKILL: no flush, no destructors.
[[noreturn]] void crash_now();

}  // namespace l1::node
