// Lookups and arithmetic shared by the staking rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "ledger/staking/registry.h"

namespace l1::ledger {

// The record whose key has this validator address.
inline std::optional<std::size_t> find_validator(const Registry& registry, const crypto::Address& address) {
  for (std::size_t i = 0; i < registry.validators.size(); ++i) {
    if (registry.validators[i].key.address() == address) return i;
  }
  return std::nullopt;
}

// The record whose key equals this policy (threshold and keys in order).
inline std::optional<std::size_t> find_validator(const Registry& registry, const crypto::AuthPolicy& key) {
  for (std::size_t i = 0; i < registry.validators.size(); ++i) {
    if (registry.validators[i].key == key) return i;
  }
  return std::nullopt;
}

inline std::size_t active_count(const Registry& registry) {
  std::size_t n = 0;
  for (const ValidatorRecord& r : registry.validators) n += r.jailed ? 0 : 1;
  return n;
}

// A joining validator starts at −S, S the active stake (capped at 2^63 − 1),
// so it waits its turn behind the validators already rotating.
inline std::int64_t joining_priority(const Registry& registry) {
  constexpr std::uint64_t kCap = std::numeric_limits<std::int64_t>::max();
  std::uint64_t sum = 0;
  for (const ValidatorRecord& r : registry.validators) {
    if (r.jailed) continue;
    sum = r.stake > kCap - sum ? kCap : sum + r.stake;
  }
  return -static_cast<std::int64_t>(sum);
}

inline std::uint64_t release_time(std::uint64_t block_time, std::uint64_t unbonding) {
  return unbonding > std::numeric_limits<std::uint64_t>::max() - block_time ? std::numeric_limits<std::uint64_t>::max()
                                                                           : block_time + unbonding;
}

// floor(amount × share / 10000) with the share capped at the whole amount.
inline Amount penalty(Amount amount, std::uint32_t share) {
  __extension__ typedef unsigned __int128 Wide;
  const Wide capped = share > 10'000 ? 10'000 : share;
  return static_cast<Amount>(Wide{amount} * capped / 10'000);
}

}  // namespace l1::ledger
