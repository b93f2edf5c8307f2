// The staking registry: every validator with its stake and owner, coins on
// their way out, and the validators removed for good.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "ledger/records/amount.h"
#include "validators/validator_set.h"

namespace l1::ledger {

struct ValidatorRecord {
  crypto::AuthPolicy key;  // its address is the validator address
  Amount stake = 0;        // the voting power
  crypto::Address owner{};
  bool jailed = false;     // set aside for missing blocks
  std::uint32_t missed = 0;
  std::int64_t priority = 0;

  bool operator==(const ValidatorRecord&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.key, self.stake, self.owner, self.jailed, self.missed, self.priority);
  }
};

struct UnbondingEntry {
  crypto::Address owner{};
  Amount amount = 0;
  std::uint64_t release_ms = 0;
  crypto::AuthPolicy key;  // still slashable while unbonding
  std::uint64_t height = 0;

  bool operator==(const UnbondingEntry&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.owner, self.amount, self.release_ms, self.key, self.height); }
};

struct Registry {
  std::vector<ValidatorRecord> validators;  // joining order
  std::vector<UnbondingEntry> unbonding;
  std::vector<crypto::Address> tombstoned;
  Amount slashed = 0;

  bool operator==(const Registry&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validators, self.unbonding, self.tombstoned, self.slashed); }
};

// The validator set of a height: the records that are not jailed, in
// registry order, with stake as power and their priorities.
validators::ValidatorSet validator_set_of(const Registry& registry);

}  // namespace l1::ledger
