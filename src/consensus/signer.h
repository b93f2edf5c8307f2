// The node's own validator key as consensus sees it: a policy and a way to
// sign a 32-byte message under it.
#pragma once

#include <functional>
#include <vector>

#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "crypto/signature.h"
#include "util/bytes.h"

namespace l1::consensus {

class Signer {
 public:
  // Returns the policy's signatures over the message, sorted by key index.
  using SignFn = std::function<std::vector<crypto::IndexedSig>(const Hash32& message)>;

  Signer(crypto::AuthPolicy policy, SignFn sign) : policy_(std::move(policy)), sign_(std::move(sign)) {}

  // Signs with every key pair that belongs to the policy (crypto::sign_with).
  static Signer from_keypairs(std::vector<crypto::Keypair> keypairs, crypto::AuthPolicy policy);

  const crypto::AuthPolicy& policy() const { return policy_; }
  std::vector<crypto::IndexedSig> sign(const Hash32& message) const { return sign_(message); }

 private:
  crypto::AuthPolicy policy_;
  SignFn sign_;
};

}  // namespace l1::consensus
