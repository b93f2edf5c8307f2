// The validators of one height: key policies, voting powers and rotation
// priorities. A validator is known by its index in the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/encoding.h"
#include "validators/power.h"
#include "crypto/auth_policy.h"
#include "util/bytes.h"

namespace l1::validators {

using ValidatorIndex = std::uint16_t;

inline constexpr std::size_t kMaxValidators = 256;

struct Validator {
  crypto::AuthPolicy policy;
  Power power = 0;
  std::int64_t priority = 0;

  bool operator==(const Validator&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.policy, self.power, self.priority); }
};

struct ValidatorSetError {
  enum class Kind : std::uint8_t { kCount, kZeroPower, kPowerOverflow, kMalformedPolicy, kDuplicate };
  Kind kind = Kind::kCount;
  std::size_t index = 0;  // the validator at fault; 0 for kCount

  std::string_view text() const;
  bool operator==(const ValidatorSetError&) const = default;
};

struct ValidatorSet {
  std::vector<Validator> validators;

  std::size_t size() const { return validators.size(); }
  const Validator& operator[](std::size_t i) const { return validators[i]; }

  // What is wrong with the set, or nothing for a valid one. Count first, then
  // validator by validator: power not zero, running total within 64 bits,
  // policy valid, policy not listed earlier. First failure wins.
  std::optional<ValidatorSetError> problem() const;

  // Sum of all powers. Exact for any set; fits in 64 bits for a valid one.
  PowerSum total_power() const;

  bool more_than_two_thirds(PowerSum p) const { return validators::more_than_two_thirds(p, total_power()); }
  bool more_than_one_third(PowerSum p) const { return validators::more_than_one_third(p, total_power()); }

  // The proposer of round r: r + 1 rotation steps on a copy of the stored
  // priorities (which stay unchanged). Costs O((r + 1) · size). The set must
  // not be empty.
  ValidatorIndex proposer(std::uint32_t round) const;

  // The first validator whose policy equals this one (threshold and keys).
  std::optional<ValidatorIndex> index_of(const crypto::AuthPolicy& policy) const;

  // Count, then per validator: policy, power, priority (two's complement).
  Bytes encode() const;

  bool operator==(const ValidatorSet&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validators); }
};

}  // namespace l1::validators
