// What a node keeps about the last applied block, and the ledger state as it
// stands after it. The tip moves only through block import.
#pragma once

#include <cstdint>

#include "ledger/records/block.h"
#include "ledger/records/params.h"
#include "ledger/state/pending_state.h"
#include "state/state_tree.h"
#include "util/bytes.h"
#include "validators/validator_set.h"

namespace l1::ledger {

struct ChainTip {
  // The starting tip: the genesis header and the genesis state built from
  // it. Both validator sets are the one the stored registry gives.
  ChainTip(state::StateTree genesis_state, Params chain_params, std::uint32_t chain, const Header& genesis);

  Hash32 hash{};  // of the tip's header
  std::uint64_t height = 0;
  std::uint64_t timestamp = 0;  // milliseconds
  std::uint32_t version = kGenesisVersion;  // only ever rises
  std::uint32_t chain_id = 0;
  Params params;
  validators::ValidatorSet validators;       // decides the next block
  validators::ValidatorSet last_validators;  // decided the tip (at genesis: the genesis set)
  state::StateTree state;
  // Accounts the last import decoded; the next block starts from them while
  // the state is as that import left it.
  PendingState::Decoded decoded;

  ChainContext chain() const { return {chain_id, params}; }
};

}  // namespace l1::ledger
