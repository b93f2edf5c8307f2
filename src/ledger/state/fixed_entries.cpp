/*
 * Writes the parameters, and reads and writes the receipts root, under their fixed state keys.
 */
#include "ledger/state/fixed_entries.h"

#include <algorithm>

namespace l1::ledger {

void write_params(state::StateTree& state, const Params& params) {
  Bytes bytes = params.encode();
  state.set(params_key(), ByteSpan(bytes));
}

std::optional<Hash32> read_receipts_root(const state::StateTree& state) {
  std::optional<ByteSpan> stored = state.get(receipts_root_key());
  // A value that is absent or not exactly 32 bytes reads as nothing, so the copy below always
  // fills root exactly.
  if (!stored || stored->size() != 32) return std::nullopt;
  Hash32 root;
  std::copy(stored->begin(), stored->end(), root.begin());
  return root;
}

void write_receipts_root(state::StateTree& state, const Hash32& root) { state.set(receipts_root_key(), root); }

}  // namespace l1::ledger
