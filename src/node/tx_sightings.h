// Transactions each peer's own feed has shown this node, so that the relay
// does not post a peer what it already holds. Under load the relay falls
// seconds behind while peers pull each other's feeds every pass; without
// this, nearly every relayed post would be refused as already pooled.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <unordered_set>
#include <vector>

#include "util/bytes.h"
#include "util/mutex.h"

namespace l1::node {

class TxSightings {
 public:
  // Ids remembered per peer; the oldest go first. As many as a feed holds.
  static constexpr std::size_t kPerPeer = 20'000;

  // `peer` is the peer's position in the peer list.
  void saw(std::size_t peer, std::span<const Hash32> ids) L1_EXCLUDES(mu_);
  bool seen(std::size_t peer, const Hash32& id) const L1_EXCLUDES(mu_);

 private:
  struct IdHasher {
    std::size_t operator()(const Hash32& id) const;
  };
  struct Seen {
    std::unordered_set<Hash32, IdHasher> ids;
    std::deque<Hash32> order;  // oldest first
  };

  mutable Mutex mu_;
  std::vector<Seen> peers_ L1_GUARDED_BY(mu_);
};

}  // namespace l1::node
