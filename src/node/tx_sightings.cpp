/*
 * Remembers, for each peer, the transaction ids its feed has shown. Each peer keeps at most
 * kPerPeer ids: a set answers lookups and a deque evicts the oldest, all under one mutex.
 */
#include "node/tx_sightings.h"

#include <cstring>

namespace l1::node {

// The first size_t bytes of the id serve as its hash.
std::size_t TxSightings::IdHasher::operator()(const Hash32& id) const {
  std::size_t h = 0;
  std::memcpy(&h, id.data(), sizeof h);
  return h;
}

void TxSightings::saw(std::size_t peer, std::span<const Hash32> ids) {
  MutexLock hold(mu_);
  if (peers_.size() <= peer) peers_.resize(peer + 1);
  Seen& seen = peers_[peer];
  for (const Hash32& id : ids) {
    // A repeated id keeps its old place in the eviction order.
    if (!seen.ids.insert(id).second) continue;
    seen.order.push_back(id);
    if (seen.order.size() > kPerPeer) {
      seen.ids.erase(seen.order.front());
      seen.order.pop_front();
    }
  }
}

bool TxSightings::seen(std::size_t peer, const Hash32& id) const {
  MutexLock hold(mu_);
  return peer < peers_.size() && peers_[peer].ids.contains(id);
}

}  // namespace l1::node
