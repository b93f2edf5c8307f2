// News for the peer threads: a node that has something new to send (a
// consensus message, a block) wakes them from their pause instead of
// letting the news wait for it to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "node/node_state.h"
#include "util/mutex.h"

namespace l1::node {

class PeerWakeup {
 public:
  // Ends every current wait.
  void notify() L1_EXCLUDES(mu_);
  // Which news there has been; taken before work whose news must not be missed.
  std::uint64_t seen() L1_EXCLUDES(mu_);
  // Sleeps for `pause`, or less when there is news since `since` (at once
  // when it came before the call).
  void wait(std::chrono::milliseconds pause, std::uint64_t since) L1_EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::condition_variable_any changed_;
  std::uint64_t generation_ L1_GUARDED_BY(mu_) = 0;
};

}  // namespace l1::node
