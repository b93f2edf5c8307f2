// The process-ending stops: on unrecoverable disk failures, and on request.
#include "node/stop.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "node/console_line.h"

namespace l1::node {
namespace {

// Set by mark_stopping and read by stopping(), possibly from different threads, so it is atomic.
std::atomic<bool> stop_requested{false};

}  // namespace

void stop_node(std::string_view text) {
  std::fflush(stdout);
  print_error_line("stopping: " + std::string(text));
  std::_Exit(1);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void block_stop_signals() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_stop_signal() {
  const sigset_t set = stop_signals();
  for (;;) {
    int signal = 0;
    // sigwait answers nonzero on error; the loop then waits again, so the function returns only
    // once a stop signal has been taken.
    if (::sigwait(&set, &signal) == 0) return signal;
  }
}

void mark_stopping() { stop_requested.store(true); }
bool stopping() { return stop_requested.load(); }

void exit_stopped() {
  print_line(kStoppedLine);
  // _Exit need not flush stdio buffers, so standard error is flushed by hand to keep the stopped
  // line.
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace l1::node
