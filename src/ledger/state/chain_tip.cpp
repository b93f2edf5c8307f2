/*
 * Builds a chain tip from genesis or from a stored state, copying the header fields and deriving
 * the next validator set from the registry in the state.
 */
#include "ledger/state/chain_tip.h"

#include <utility>

#include "ledger/staking/registry.h"
#include "ledger/state/fixed_entries.h"

namespace l1::ledger {

ChainTip::ChainTip(state::StateTree genesis_state, Params chain_params, std::uint32_t chain, const Header& genesis)
    : hash_(genesis.hash()),
      height_(genesis.height),
      timestamp_(genesis.timestamp),
      version_(genesis.version),
      chain_id_(chain),
      params_(chain_params),
      validators_(validator_set_of(read_registry<Registry>(genesis_state))),
      last_validators_(validators_),
      state_(std::move(genesis_state)) {}

ChainTip::ChainTip(state::StateTree stored_state, Params chain_params, const Header& header,
                   validators::ValidatorSet deciding_set)
    : hash_(header.hash()),
      height_(header.height),
      timestamp_(header.timestamp),
      version_(header.version),
      chain_id_(header.chain_id),
      params_(chain_params),
      validators_(validator_set_of(read_registry<Registry>(stored_state))),
      last_validators_(std::move(deciding_set)),
      state_(std::move(stored_state)) {}

}  // namespace l1::ledger
