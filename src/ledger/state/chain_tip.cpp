#include "ledger/state/chain_tip.h"

#include <utility>

#include "ledger/staking/registry.h"
#include "ledger/state/fixed_entries.h"

namespace l1::ledger {

ChainTip::ChainTip(state::StateTree genesis_state, Params chain_params, std::uint32_t chain, const Header& genesis)
    : hash(genesis.hash()),
      height(genesis.height),
      timestamp(genesis.timestamp),
      version(genesis.version),
      chain_id(chain),
      params(chain_params),
      validators(validator_set_of(read_registry<Registry>(genesis_state))),
      last_validators(validators),
      state(std::move(genesis_state)) {}

}  // namespace l1::ledger
