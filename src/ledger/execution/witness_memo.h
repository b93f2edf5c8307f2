// Witnesses already known to verify, so that a transaction checked when it
// entered the pool is not checked again when its block is judged and then
// imported. The node installs one; without it every check verifies.
#pragma once

#include "util/bytes.h"

namespace l1::ledger {

// What makes a verification the same one: the policy (its address), the
// message (the body's signing hash) and the witness (its hash).
struct WitnessKey {
  Hash32 policy{};
  Hash32 sighash{};
  Hash32 witness{};

  bool operator==(const WitnessKey&) const = default;
};

// Implementations must be safe to call from any number of threads.
class WitnessMemo {
 public:
  virtual ~WitnessMemo() = default;
  virtual bool contains(const WitnessKey& key) const = 0;
  // Called only for witnesses that verified.
  virtual void insert(const WitnessKey& key) = 0;
};

// Makes witness_verifies consult `memo` (null: none). Call before other
// threads check witnesses; the memo must outlive them.
void install_witness_memo(WitnessMemo* memo);

}  // namespace l1::ledger
