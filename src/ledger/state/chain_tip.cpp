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

}  // namespace l1::ledger
