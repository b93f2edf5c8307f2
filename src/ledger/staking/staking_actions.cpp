/*
 * Checks and applies the Stake, Unstake and Unjail actions in two phases. check_staking_action
 * only reads the registry and returns a StakingChange holding a record index and the prepared
 * record, entry or priority. commit_staking_change writes that change without checking again.
 * Because the change holds indices, it must be committed to the registry it was checked against,
 * with nothing changed in between.
 */
#include <algorithm>
#include <limits>

#include "ledger/staking/registry_rules.h"
#include "ledger/staking/staking.h"
#include "util/fatal.h"

namespace l1::ledger {
namespace {

using Checked = Result<StakingChange, TxError>;

Checked check_stake(const Registry& registry, const Stake& stake, const crypto::Address& sender,
                    const StakingContext& ctx) {
  const crypto::AuthPolicy& key = stake.validator_policy;
  // A key that reports a problem is refused before its address is derived.
  if (key.problem()) return Err{TxError::of(TxErrorKind::kBadValidatorKey)};
  const crypto::Address address = key.address();
  if (std::find(registry.tombstoned.begin(), registry.tombstoned.end(), address) != registry.tombstoned.end()) {
    return Err{TxError::of(TxErrorKind::kTombstoned)};
  }

  // An existing record with exactly this key turns the Stake into a top-up. Only its owner may
  // add, the amount must be nonzero, and the sum must fit in Amount.
  if (auto existing = find_validator(registry, key)) {
    const ValidatorRecord& record = registry.validators[*existing];
    if (record.owner != sender) return Err{TxError::of(TxErrorKind::kNotValidatorOwner)};
    if (stake.amount == 0) return Err{TxError::of(TxErrorKind::kStakeTooSmall)};
    if (stake.amount > std::numeric_limits<Amount>::max() - record.stake) {
      return Err{TxError::of(TxErrorKind::kOverflow)};
    }
    return StakingChange{stake.amount, StakingChange::TopUp{*existing, stake.amount}};
  }

  // A new validator needs at least min_stake, a free slot, no unbonding entry under the same
  // address, and a stake proof from the key for this sender.
  if (stake.amount < ctx.params.min_stake) return Err{TxError::of(TxErrorKind::kStakeTooSmall)};
  if (registry.validators.size() >= validators::kMaxValidators) return Err{TxError::of(TxErrorKind::kValidatorSetFull)};
  for (const UnbondingEntry& entry : registry.unbonding) {
    if (entry.key.address() == address) return Err{TxError::of(TxErrorKind::kValidatorKeyUnbonding)};
  }
  const Hash32 message = stake_proof_message(ctx.chain_id, sender);
  if (!crypto::verify(key, message, stake.proof)) return Err{TxError::of(TxErrorKind::kBadStakeProof)};

  // Starts unjailed with no misses and a priority of minus the active stake. Example: active
  // stakes 300 and 200 give −500, behind the current rotation.
  ValidatorRecord record{key, stake.amount, sender, false, 0, joining_priority(registry)};
  return StakingChange{stake.amount, StakingChange::Join{std::move(record)}};
}

// Unstake and Rejoin both name a validator that must belong to the sender.
Result<std::size_t, TxError> owned_record(const Registry& registry, const crypto::Address& validator,
                                         const crypto::Address& sender) {
  auto index = find_validator(registry, validator);
  if (!index) return Err{TxError::of(TxErrorKind::kUnknownValidator)};
  if (registry.validators[*index].owner != sender) return Err{TxError::of(TxErrorKind::kNotValidatorOwner)};
  return *index;
}

Checked check_unstake(const Registry& registry, const Unstake& unstake, const crypto::Address& sender,
                      const StakingContext& ctx) {
  auto index = owned_record(registry, unstake.validator, sender);
  if (!index) return Err{index.error()};
  const ValidatorRecord& record = registry.validators[*index];
  // Only the last unjailed validator is kept from leaving; a jailed record may always leave.
  if (!record.jailed && active_count(registry) == 1) return Err{TxError::of(TxErrorKind::kLastValidator)};
  // The whole stake moves to unbonding, released one unbonding period after the block time,
  // saturating at the largest time.
  UnbondingEntry entry{record.owner, record.stake, release_time(ctx.time, ctx.params.unbonding), record.key,
                       ctx.height};
  return StakingChange{0, StakingChange::Leave{*index, std::move(entry)}};
}

Checked check_rejoin(const Registry& registry, const Unjail& rejoin, const crypto::Address& sender) {
  auto index = owned_record(registry, rejoin.validator, sender);
  if (!index) return Err{index.error()};
  if (!registry.validators[*index].jailed) return Err{TxError::of(TxErrorKind::kNotJailed)};
  // Rejoining takes the same starting priority as a fresh join, so the validator queues behind the
  // active ones again.
  return StakingChange{0, StakingChange::Rejoin{*index, joining_priority(registry)}};
}

}  // namespace

Result<StakingChange, TxError> check_staking_action(const Registry& registry, const Action& action,
                                                    const crypto::Address& sender, const StakingContext& ctx) {
  if (const auto* stake = std::get_if<Stake>(&action)) return check_stake(registry, *stake, sender, ctx);
  if (const auto* unstake = std::get_if<Unstake>(&action)) return check_unstake(registry, *unstake, sender, ctx);
  if (const auto* rejoin = std::get_if<Unjail>(&action)) return check_rejoin(registry, *rejoin, sender);
  // Any other kind of action reaching here stops the process.
  fatal("not a staking action");
}

void commit_staking_change(Registry& registry, StakingChange change) {
  auto& records = registry.validators;
  if (auto* top_up = std::get_if<StakingChange::TopUp>(&change.effect)) {
    records[top_up->record].stake += top_up->amount;
  } else if (auto* join = std::get_if<StakingChange::Join>(&change.effect)) {
    records.push_back(std::move(join->record));
  } else if (auto* leave = std::get_if<StakingChange::Leave>(&change.effect)) {
    // Erasing shifts every later record index down by one, which is why a change checked earlier
    // must not be committed after another removal.
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(leave->record));
    registry.unbonding.push_back(std::move(leave->entry));
  } else {
    const auto& rejoin = std::get<StakingChange::Rejoin>(change.effect);
    ValidatorRecord& record = records[rejoin.record];
    record.jailed = false;
    // The miss count starts afresh on rejoining.
    record.missed = 0;
    record.priority = rejoin.priority;
  }
}

Result<Amount, TxError> apply_staking_action(Registry& registry, const Action& action,
                                             const crypto::Address& sender, const StakingContext& ctx) {
  auto change = check_staking_action(registry, action, sender, ctx);
  if (!change) return Err{change.error()};
  const Amount taken = change->taken;
  commit_staking_change(registry, std::move(change).value());
  return taken;
}

}  // namespace l1::ledger
