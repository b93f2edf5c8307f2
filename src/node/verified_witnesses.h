// The node's memo of witnesses that verified: bounded, oldest forgotten
// first, shared by the HTTP workers, the peer threads and the worker pool.
#pragma once

#include <cstddef>
#include <deque>
#include <unordered_set>

#include "ledger/execution/witness_memo.h"
#include "util/mutex.h"

namespace l1::node {

class VerifiedWitnesses final : public ledger::WitnessMemo {
 public:
  // Enough for a full pool and the blocks that empty it.
  static constexpr std::size_t kCapacity = 65'536;

  bool contains(const ledger::WitnessKey& key) const override L1_EXCLUDES(mu_);
  void insert(const ledger::WitnessKey& key) override L1_EXCLUDES(mu_);

 private:
  struct KeyHasher {
    std::size_t operator()(const ledger::WitnessKey& key) const;
  };

  mutable Mutex mu_;
  std::unordered_set<ledger::WitnessKey, KeyHasher> known_ L1_GUARDED_BY(mu_);
  std::deque<ledger::WitnessKey> order_ L1_GUARDED_BY(mu_);  // oldest first
};

}  // namespace l1::node
