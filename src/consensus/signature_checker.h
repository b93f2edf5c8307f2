// How consensus checks signatures. The node uses the real schemes; a
// deterministic simulation may put a cheap stand-in in their place, so every
// signature check of the machine goes through here.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/auth_policy.h"
#include "crypto/signature.h"
#include "util/bytes.h"
#include "validators/commit.h"
#include "validators/validator_set.h"
#include "validators/vote.h"

namespace l1::consensus {

class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;

  // True when exactly `threshold` entries with strictly increasing in-range
  // key indexes each verify over message (crypto::verify on a policy).
  virtual bool verify(const crypto::AuthPolicy& policy, const Hash32& message,
                      std::span<const crypto::IndexedSig> signatures) const = 0;

  // The same answer as validators::verify_commit.
  virtual bool verify_commit(const validators::ValidatorSet& set, validators::ChainId chain_id,
                             std::uint64_t height, const Hash32& block, const validators::Commit& commit) const = 0;
};

// ML-DSA-65 and SLH-DSA-SHA2-128s as the chain uses them.
const SignatureChecker& real_signatures();

}  // namespace l1::consensus
