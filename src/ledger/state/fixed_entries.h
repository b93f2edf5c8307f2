// The state entries under fixed keys: the parameters, the validator registry
// and the receipts root of the last applied block.
#pragma once

#include <optional>
#include <utility>

#include "codec/encoding.h"
#include "ledger/records/params.h"
#include "ledger/state/state_keys.h"
#include "state/state_tree.h"
#include "util/bytes.h"
#include "util/fatal.h"

namespace l1::ledger {

// Genesis writes the parameters; nothing changes them afterwards.
void write_params(state::StateTree& state, const Params& params);

// Genesis stores the registry, so a missing or undecodable one is damage to
// our own state. Templated on the record so that the layout holds for any
// canonically encoded one (staking/registry.h has the real one).
template <class Registry>
Registry read_registry(const state::StateTree& state) {
  std::optional<ByteSpan> stored = state.get(registry_key());
  if (!stored) fatal("registry is always in the state");
  auto decoded = codec::decode<Registry>(*stored);
  if (!decoded) fatal("stored registry decodes");
  return std::move(decoded).value();
}

template <class Registry>
void write_registry(state::StateTree& state, const Registry& registry) {
  Bytes bytes = codec::encode(registry, "encode registry");
  state.set(registry_key(), ByteSpan(bytes));
}

// Nothing in the genesis state (or for a value that is not 32 bytes); every
// block writes one, zeros for a block without transactions.
std::optional<Hash32> read_receipts_root(const state::StateTree& state);
void write_receipts_root(state::StateTree& state, const Hash32& root);

}  // namespace l1::ledger
