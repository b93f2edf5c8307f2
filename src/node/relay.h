// The relay: transactions submitted here travel to every peer once. HTTP
// workers send into the channel; the relay thread posts to the peers.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/mutex.h"

namespace l1::node {

// Unbounded first-in first-out channel of raw transactions.
class RelayChannel {
 public:
  void send(Bytes raw) L1_EXCLUDES(mu_);
  // Blocks until an item arrives.
  Bytes receive() L1_EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Bytes> items_ L1_GUARDED_BY(mu_);
};

// Body of the relay thread: each transaction is posted to "{peer}/api/tx/relay"
// of every peer in list order; answers and errors are ignored.
[[noreturn]] void relay_loop(RelayChannel& channel, std::vector<std::string> peers);

}  // namespace l1::node
