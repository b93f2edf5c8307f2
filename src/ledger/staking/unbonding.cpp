/*
 * Pays out the unbonding entries due at the given time and removes them; entries cut to zero are
 * removed without a payout.
 */
#include "ledger/staking/staking.h"

namespace l1::ledger {

std::vector<std::pair<crypto::Address, Amount>> release_unbonding(Registry& registry, std::uint64_t time) {
  std::vector<std::pair<crypto::Address, Amount>> released;
  for (const UnbondingEntry& entry : registry.unbonding) {
    if (entry.release_ms <= time && entry.amount != 0) released.emplace_back(entry.owner, entry.amount);
  }
  std::erase_if(registry.unbonding, [time](const UnbondingEntry& entry) { return entry.release_ms <= time; });
  return released;
}

}  // namespace l1::ledger
