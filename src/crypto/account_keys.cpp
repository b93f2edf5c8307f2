/*
 * Derives an account's key pairs from one seed, lists their public keys in the same order in a
 * policy, and hashes that policy into the address.
 */
#include "crypto/account_keys.h"

namespace l1::crypto {

AccountKeys account_keys(const Seed& seed, bool hybrid) {
  AccountKeys out;
  out.keypairs.push_back(Keypair::from_seed(SchemeId::kMlDsa65, seed));
  if (hybrid) out.keypairs.push_back(Keypair::from_seed(SchemeId::kSlhDsaSha2_128s, seed));
  out.policy.threshold = hybrid ? 2 : 1;
  for (const Keypair& kp : out.keypairs) out.policy.keys.push_back(kp.public_key());
  out.address = out.policy.address();
  return out;
}

}  // namespace l1::crypto
