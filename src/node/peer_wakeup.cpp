/*
 * Generation counter under a mutex: notify() bumps it and wakes waiters; wait() returns at the
 * deadline or on any change.
 */
#include "node/peer_wakeup.h"

namespace l1::node {

void PeerWakeup::notify() {
  {
    MutexLock hold(mu_);
    ++generation_;
  }
  changed_.notify_all();
}

std::uint64_t PeerWakeup::seen() {
  MutexLock hold(mu_);
  return generation_;
}

void PeerWakeup::wait(std::chrono::milliseconds pause, std::uint64_t since) {
  MutexLock hold(mu_);
  const auto until = std::chrono::steady_clock::now() + pause;
  // Spurious wakeups loop back; the deadline stays fixed.
  while (generation_ == since) {
    if (changed_.wait_until(mu_, until) == std::cv_status::timeout) return;
  }
}

}  // namespace l1::node
