/*
 * Carries raw transactions from HTTP workers to a single relay thread through a queue bounded in
 * count and bytes, then posts each one to the peers. send appends under the mutex, drops the
 * oldest entries while either bound is exceeded, and wakes a waiting receiver. relay_loop
 * repeatedly takes the next item and hands it to relay_transaction.
 */
#include "node/relay.h"

#include <optional>
#include <utility>

#include "ledger/records/transaction.h"
#include "node/peer_client.h"

namespace l1::node {

void RelayChannel::send(Bytes raw) {
  {
    MutexLock hold(mu_);
    bytes_ += raw.size();
    items_.push_back(std::move(raw));
    // One transaction larger than max_bytes_ is removed right after its own push, since it is then
    // the front, and counted as dropped.
    while (items_.size() > max_items_ || bytes_ > max_bytes_) {
      bytes_ -= items_.front().size();
      items_.pop_front();
      ++dropped_;
    }
  }
  // The receiver is notified after the lock is released, so it does not wake only to block on mu_.
  ready_.notify_one();
}

Bytes RelayChannel::receive() {
  MutexLock hold(mu_);
  while (items_.empty()) ready_.wait(mu_);
  Bytes raw = std::move(items_.front());
  items_.pop_front();
  bytes_ -= raw.size();
  return raw;
}

std::uint64_t RelayChannel::dropped() const {
  MutexLock hold(mu_);
  return dropped_;
}

void relay_transaction(PeerClient& client, std::span<const std::string> peers, const TxSightings* sightings,
                       ByteSpan raw) {
  std::optional<Hash32> id;
  if (sightings != nullptr) {
    if (auto tx = ledger::Transaction::decode(raw)) id = tx->body.id();
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    // A payload that fails to decode leaves id empty and is posted to every peer; sightings is
    // indexed by position in peers.
    if (id && sightings->seen(i, *id)) continue;
    (void)client.post(peers[i] + "/api/tx/relay", "application/octet-stream", raw);
  }
}

void relay_loop(RelayChannel& channel, std::vector<std::string> peers, const TxSightings* sightings) {
  PeerClient client;
  for (;;) {
    const Bytes raw = channel.receive();
    relay_transaction(client, peers, sightings, raw);
  }
}

}  // namespace l1::node
