// Ending the node when its files can no longer be trusted to keep up with
// its memory (a failed log write).
#pragma once

#include <string_view>

namespace l1::node {

// Prints "stopping: {text}" as one line to standard error and ends the
// process with status 1 at once, without running destructors or atexit
// handlers (other threads may still be running). Standard output is flushed
// first so console lines already printed are not lost.
[[noreturn]] void stop_node(std::string_view text);

}  // namespace l1::node
