/*
 * Checks double-sign evidence against the staking registry and slashes the validator when it
 * holds. Every check runs before any write, so an error leaves the registry unchanged. The writes
 * cut the penalty share from the unbonding entries at stake, move a bonded record into unbonding,
 * add the total cut to slashed and tombstone the address.
 */
#include <algorithm>

#include "ledger/staking/registry_rules.h"
#include "ledger/staking/staking.h"
#include "validators/vote.h"

namespace l1::ledger {
namespace {

// Rebuilds the vote hash from chain id, step, height, round and block, then checks the vote's
// signatures against key.
bool signed_by(const crypto::AuthPolicy& key, std::uint32_t chain_id, const EvidenceVote& vote) {
  const Hash32 message = validators::vote_hash(chain_id, vote.step, vote.height, vote.round, vote.block);
  return crypto::verify(key, message, vote.signatures);
}

}  // namespace

Result<void, std::string> apply_evidence(Registry& registry, const StakingContext& ctx, const Evidence& evidence) {
  const EvidenceVote& first = evidence.first;
  const EvidenceVote& second = evidence.second;
  if (first.height > ctx.height) return Err{std::string("the votes are for a height the chain has not reached")};
  if (first.step != second.step || first.height != second.height || first.round != second.round) {
    return Err{std::string("the two votes are not for the same height, round and step")};
  }
  if (first.block == second.block) return Err{std::string("the two votes agree")};
  const crypto::Address& address = evidence.validator;
  if (std::find(registry.tombstoned.begin(), registry.tombstoned.end(), address) != registry.tombstoned.end()) {
    return Err{std::string("validator already punished")};
  }

  // Coins that left the set after the votes were still at stake when they
  // were cast, so unbonding entries from that height on answer for them too.
  auto at_stake = [&](const UnbondingEntry& entry) {
    return entry.height >= first.height && entry.key.address() == address;
  };
  const std::optional<std::size_t> bonded = find_validator(registry, address);
  const crypto::AuthPolicy* key = nullptr;
  if (bonded) {
    key = &registry.validators[*bonded].key;
  } else {
    // When the validator is not bonded, the first unbonding entry at stake supplies the key that
    // both votes must verify against.
    auto entry = std::find_if(registry.unbonding.begin(), registry.unbonding.end(), at_stake);
    if (entry != registry.unbonding.end()) key = &entry->key;
  }
  if (key == nullptr) return Err{std::string("validator had nothing at stake at that height")};

  if (!signed_by(*key, ctx.chain_id, first) || !signed_by(*key, ctx.chain_id, second)) {
    return Err{std::string("a vote in the evidence is not signed by the validator")};
  }
  // A jailed bonded validator can still be removed; only removing the last unjailed one is
  // refused, since the next set would be empty.
  if (bonded && !registry.validators[*bonded].jailed && active_count(registry) == 1) {
    return Err{std::string("the only voting validator cannot be removed")};
  }

  const std::uint32_t share = ctx.params.double_sign_slash;
  Amount taken = 0;
  // This loop runs before the bonded record moves into unbonding. The new entry has the current
  // height and the same address, so cutting afterwards would cut it twice.
  for (UnbondingEntry& entry : registry.unbonding) {
    if (!at_stake(entry)) continue;
    const Amount cut = penalty(entry.amount, share);
    entry.amount -= cut;
    taken += cut;
  }
  if (bonded) {
    // Example: stake 1000 with double_sign_slash 500 gives a cut of 1000 × 500 / 10000 = 50, so
    // 950 unbonds from the current block time.
    ValidatorRecord record = std::move(registry.validators[*bonded]);
    registry.validators.erase(registry.validators.begin() + static_cast<std::ptrdiff_t>(*bonded));
    const Amount cut = penalty(record.stake, share);
    taken += cut;
    registry.unbonding.push_back(UnbondingEntry{record.owner, record.stake - cut,
                                                release_time(ctx.time, ctx.params.unbonding),
                                                std::move(record.key), ctx.height});
  }
  registry.slashed += taken;
  registry.tombstoned.push_back(address);
  return {};
}

}  // namespace l1::ledger
