// The relay: transactions submitted here travel to every peer once. HTTP
// workers send into the channel; the relay thread posts to the peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "node/peer_client.h"
#include "node/tx_sightings.h"
#include "util/bytes.h"
#include "util/mutex.h"

namespace l1::node {

// First-in first-out channel of raw transactions, bounded in count and
// bytes. A stalled peer holds the relay thread for up to 20 s a post, so
// the channel can fill up: past a bound the oldest waiting transaction is
// dropped (peers still find it in this node's feed) and counted.
class RelayChannel {
 public:
  static constexpr std::size_t kMaxItems = 10'000;
  static constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;

  RelayChannel() = default;
  RelayChannel(std::size_t max_items, std::size_t max_bytes) : max_items_(max_items), max_bytes_(max_bytes) {}

  void send(Bytes raw) L1_EXCLUDES(mu_);
  // Blocks until an item arrives.
  Bytes receive() L1_EXCLUDES(mu_);
  // Transactions dropped unsent since start-up.
  std::uint64_t dropped() const L1_EXCLUDES(mu_);

 private:
  const std::size_t max_items_ = kMaxItems;
  const std::size_t max_bytes_ = kMaxBytes;
  mutable Mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Bytes> items_ L1_GUARDED_BY(mu_);
  std::size_t bytes_ L1_GUARDED_BY(mu_) = 0;
  std::uint64_t dropped_ L1_GUARDED_BY(mu_) = 0;
};

// Posts one transaction to "{peer}/api/tx/relay" of every peer in list order,
// but for peers whose feed has shown it already (none without `sightings`);
// answers and errors are ignored.
void relay_transaction(PeerClient& client, std::span<const std::string> peers, const TxSightings* sightings,
                       ByteSpan raw);

// Body of the relay thread: relays each transaction of the channel.
[[noreturn]] void relay_loop(RelayChannel& channel, std::vector<std::string> peers, const TxSightings* sightings);

}  // namespace l1::node
