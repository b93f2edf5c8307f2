#include "node/peer_wakeup.h"

namespace l1::node {

void PeerWakeup::notify() {
  {
    MutexLock hold(mu_);
    ++generation_;
  }
  changed_.notify_all();
}

void PeerWakeup::wait(std::chrono::milliseconds pause) {
  MutexLock hold(mu_);
  const std::uint64_t seen = generation_;
  const auto until = std::chrono::steady_clock::now() + pause;
  while (generation_ == seen) {
    if (changed_.wait_until(mu_, until) == std::cv_status::timeout) return;
  }
}

}  // namespace l1::node
