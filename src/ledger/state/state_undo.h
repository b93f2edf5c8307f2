// The previous values of state keys about to be written, so that a block's
// writes can be put back exactly.
#pragma once

#include <cstddef>
#include <vector>

#include "ledger/state/state_keys.h"
#include "state/state_tree.h"
#include "util/bytes.h"

namespace l1::ledger {

class StateUndo {
 public:
  void reserve(std::size_t keys) { kept_.reserve(keys); }
  // Call before the key is written; a key kept twice keeps the same value.
  void keep(const state::StateTree& tree, const StateKey& key);
  // For a key whose write only patches `size` bytes from `offset` on: keeps
  // just those. The key must be present with a value that long.
  void keep_part(const state::StateTree& tree, const StateKey& key, std::size_t offset, std::size_t size);
  // Writes every kept value back (keys that were absent are removed).
  void restore(state::StateTree& tree) const;
  // The same keys (and parts) as they stand in `tree` now: kept after a
  // block's writes, it writes the block's values again.
  StateUndo as_now_in(const state::StateTree& tree) const;

 private:
  enum class Was : std::uint8_t { kAbsent, kValue, kPart };
  struct Kept {
    StateKey key;
    Was was = Was::kAbsent;
    std::size_t at = 0;  // the kept bytes in bytes_
    std::size_t size = 0;
    std::size_t offset = 0;  // of a part in the value
  };
  std::vector<Kept> kept_;
  // All kept bytes back to back: one buffer instead of one per key.
  Bytes bytes_;
};

}  // namespace l1::ledger
