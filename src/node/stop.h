// Ending the node: at once when its files can no longer be trusted to keep
// up with its memory (a failed log write), or cleanly when the person or the
// service manager running it asks it to stop (SIGTERM, SIGINT).
#pragma once

#include <csignal>
#include <string_view>

namespace l1::node {

// Prints "stopping: {text}" as one line to standard error and ends the
// process with status 1 at once, without running destructors or atexit
// handlers (other threads may still be running). Standard output is flushed
// first so console lines already printed are not lost.
[[noreturn]] void stop_node(std::string_view text);

// SIGTERM and SIGINT. Blocked in the first thread before any other starts,
// so every thread inherits the mask and only wait_for_stop_signal() sees them.
sigset_t stop_signals();
void block_stop_signals();
// Waits for one of the stop signals; answers its number.
int wait_for_stop_signal();

// Set once a stop signal has arrived; read by the health route.
void mark_stopping();
bool stopping();

// The line a clean stop ends with.
inline constexpr std::string_view kStoppedLine = "Stopped.";

// Prints kStoppedLine and ends the process with status 0 at once. The caller
// holds the node lock, so no block or vote append is half-done and none starts.
[[noreturn]] void exit_stopped();

}  // namespace l1::node
