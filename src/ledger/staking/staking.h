// The staking rules: Stake, Unstake and Rejoin, stake proofs, evidence and
// its penalty, the missed-block rule and the release of unbonded coins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "crypto/signature.h"
#include "ledger/records/action.h"
#include "ledger/records/evidence.h"
#include "ledger/records/params.h"
#include "ledger/records/tx_error.h"
#include "ledger/staking/registry.h"
#include "util/result.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::ledger {

// What the staking rules need of the block being applied.
struct StakingContext {
  const Params& params;
  std::uint64_t height = 0;
  std::uint64_t time = 0;  // the block's timestamp, milliseconds
  std::uint32_t chain_id = 0;
};

// Applies Stake, Unstake or Unjail (Rejoin) sent by `sender`; answers the
// amount to take from the sender's balance (the stake for Stake, else 0).
// On error the registry is unchanged.
Result<Amount, TxError> apply_staking_action(Registry& registry, const Action& action,
                                             const crypto::Address& sender, const StakingContext& ctx);

// A staking action that passed every check but is not applied yet, so that a
// transaction can still be refused for its own reasons (balance, fee
// recipient) without the registry ever changing.
struct StakingChange {
  struct TopUp {
    std::size_t record = 0;
    Amount amount = 0;
  };
  struct Join {
    ValidatorRecord record;
  };
  struct Leave {
    std::size_t record = 0;
    UnbondingEntry entry;
  };
  struct Rejoin {
    std::size_t record = 0;
    std::int64_t priority = 0;
  };

  Amount taken = 0;  // from the sender's balance
  std::variant<TopUp, Join, Leave, Rejoin> effect;
};

// The checks of apply_staking_action, without changing anything. The change
// is valid only for the registry it was checked against.
Result<StakingChange, TxError> check_staking_action(const Registry& registry, const Action& action,
                                                    const crypto::Address& sender, const StakingContext& ctx);
void commit_staking_change(Registry& registry, StakingChange change);

// hash under "l1.stake.proof.v1" of chain id (4 bytes LE) ‖ account.
Hash32 stake_proof_message(std::uint32_t chain_id, const crypto::Address& account);
// The node's consent to be `account`'s validator; empty without keys.
std::vector<crypto::IndexedSig> make_stake_proof(std::uint32_t chain_id, const crypto::Address& account,
                                                  std::span<const crypto::Keypair> keypairs,
                                                  const crypto::AuthPolicy& policy);

// Checks the evidence and applies its penalty; on error (the reason text)
// the registry is unchanged.
Result<void, std::string> apply_evidence(Registry& registry, const StakingContext& ctx, const Evidence& evidence);

// Missed-block bookkeeping over the set that decided the previous block and
// the commit the block carries; true when the registry changed.
bool update_missed_blocks(Registry& registry, const Params& params, const validators::ValidatorSet& previous_set,
                          const validators::Commit& carried_commit);

// Removes the entries due at `time` (release_ms <= time) and answers
// (owner, amount) to credit, in registry order, zero amounts left out.
std::vector<std::pair<crypto::Address, Amount>> release_unbonding(Registry& registry, std::uint64_t time);

// One proposer-rotation step over the records that are not jailed, with the
// updated priorities stored back into them.
void rotate_priorities(Registry& registry);

}  // namespace l1::ledger
