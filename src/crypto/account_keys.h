// What a seed yields: key pairs, their policy and its address.
#pragma once

#include <vector>

#include "crypto/auth_policy.h"
#include "crypto/keypair.h"

namespace l1::crypto {

struct AccountKeys {
  std::vector<Keypair> keypairs;  // same order as policy.keys
  AuthPolicy policy;
  Address address{};
};

// Single: one ML-DSA-65 key, threshold 1. Hybrid: ML-DSA-65 then
// SLH-DSA-SHA2-128s, threshold 2.
AccountKeys account_keys(const Seed& seed, bool hybrid);

}  // namespace l1::crypto
