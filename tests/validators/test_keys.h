// Deterministic ML-DSA-65 validator keys shared by the validator tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "validators/validator_set.h"
#include "crypto/auth_policy.h"
#include "crypto/keypair.h"

namespace l1::validators::testing {

inline constexpr std::size_t kTestKeys = 8;

// Key i comes from a seed filled with i + 1.
inline crypto::Keypair derive_key(std::size_t i) {
  crypto::Seed seed;
  seed.fill(static_cast<std::uint8_t>(i + 1));
  return crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed);
}

// Derived once per process.
inline const crypto::Keypair& test_key(std::size_t i) {
  static const std::vector<crypto::Keypair> keys = [] {
    std::vector<crypto::Keypair> out;
    for (std::size_t k = 0; k < kTestKeys; ++k) out.push_back(derive_key(k));
    return out;
  }();
  return keys.at(i);
}

// Fresh copies of some keys, contiguous for signing.
inline std::vector<crypto::Keypair> keypairs_of(std::initializer_list<std::size_t> indexes) {
  std::vector<crypto::Keypair> out;
  for (std::size_t i : indexes) out.push_back(derive_key(i));
  return out;
}

inline crypto::AuthPolicy single_policy(std::size_t key) { return crypto::AuthPolicy::single(test_key(key).public_key()); }

// A policy that needs both keys, in this order.
inline crypto::AuthPolicy pair_policy(std::size_t first, std::size_t second) {
  return {2, {test_key(first).public_key(), test_key(second).public_key()}};
}

// A well-formed policy with made-up key bytes, for tests that never sign.
inline crypto::AuthPolicy fake_policy(std::uint8_t fill) {
  return crypto::AuthPolicy::single({crypto::SchemeId::kMlDsa65, Bytes(1952, fill)});
}

}  // namespace l1::validators::testing
