/*
 * Validates a validator set, sums its power, picks proposers by running rotation steps on a copy
 * of the priorities, and looks validators up by policy.
 */
#include "validators/validator_set.h"

#include <algorithm>
#include <limits>

#include "validators/rotation.h"
#include "util/fatal.h"

namespace l1::validators {

std::string_view ValidatorSetError::text() const {
  switch (kind) {
    case Kind::kCount: return "validator set must hold between 1 and 256 validators";
    case Kind::kZeroPower: return "validator power must be more than zero";
    case Kind::kPowerOverflow: return "total validator power too large";
    case Kind::kMalformedPolicy: return "validator has a malformed key policy";
    case Kind::kDuplicate: return "the same validator is listed twice";
  }
  // A kind value outside the enumerators falls through the switch and gets the empty text.
  return "";
}

std::optional<ValidatorSetError> ValidatorSet::problem() const {
  using Kind = ValidatorSetError::Kind;
  if (validators.empty() || validators.size() > kMaxValidators) return ValidatorSetError{Kind::kCount, 0};
  Power total = 0;
  for (std::size_t i = 0; i < validators.size(); ++i) {
    const Validator& v = validators[i];
    if (v.power == 0) return ValidatorSetError{Kind::kZeroPower, i};
    // Tested before adding, so the running total never wraps. With total = max − 1, a power of 2
    // exceeds the remaining 1 and is refused.
    if (v.power > std::numeric_limits<Power>::max() - total) return ValidatorSetError{Kind::kPowerOverflow, i};
    total += v.power;
    if (v.policy.problem()) return ValidatorSetError{Kind::kMalformedPolicy, i};
    // The quadratic comparison stays bounded because the count was already checked to be at most
    // kMaxValidators.
    for (std::size_t j = 0; j < i; ++j) {
      if (validators[j].policy == v.policy) return ValidatorSetError{Kind::kDuplicate, i};
    }
  }
  return std::nullopt;
}

PowerSum ValidatorSet::total_power() const {
  PowerSum total = 0;
  for (const Validator& v : validators) total += v.power;
  return total;
}

ValidatorIndex ValidatorSet::proposer(std::uint32_t round) const {
  if (validators.empty()) fatal("proposer of an empty validator set");
  std::vector<RotationEntry> entries;
  entries.reserve(validators.size());
  for (const Validator& v : validators) entries.push_back({v.priority, v.power});
  std::size_t chosen = 0;
  // step is 64-bit, so step <= round ends even when round is the uint32 maximum; a 32-bit counter
  // would wrap to 0 and never stop. Round 0 takes one step.
  for (std::uint64_t step = 0; step <= round; ++step) chosen = rotation_step(entries);
  return static_cast<ValidatorIndex>(chosen);
}

std::optional<ValidatorIndex> ValidatorSet::index_of(const crypto::AuthPolicy& policy) const {
  // Only the first 65536 entries are searched, since larger positions cannot be represented as a
  // ValidatorIndex.
  const std::size_t n = std::min<std::size_t>(validators.size(), std::size_t{std::numeric_limits<ValidatorIndex>::max()} + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (validators[i].policy == policy) return static_cast<ValidatorIndex>(i);
  }
  return std::nullopt;
}

Bytes ValidatorSet::encode() const { return codec::encode(*this, "encode validators"); }

}  // namespace l1::validators
