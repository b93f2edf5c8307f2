/*
 * Builds the validator set from the unjailed records in registry order, each with its key, its
 * stake as power and its priority.
 */
#include "ledger/staking/registry.h"

namespace l1::ledger {

validators::ValidatorSet validator_set_of(const Registry& registry) {
  validators::ValidatorSet set;
  for (const ValidatorRecord& r : registry.validators) {
    if (r.jailed) continue;
    set.validators.push_back(validators::Validator{r.key, r.stake, r.priority});
  }
  return set;
}

}  // namespace l1::ledger
