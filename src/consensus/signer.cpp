#include "consensus/signer.h"

#include <memory>

namespace l1::consensus {

Signer Signer::from_keypairs(std::vector<crypto::Keypair> keypairs, crypto::AuthPolicy policy) {
  // Key pairs cannot be copied; the signing function shares one set of them.
  auto shared = std::make_shared<const std::vector<crypto::Keypair>>(std::move(keypairs));
  crypto::AuthPolicy signing_policy = policy;
  return Signer(std::move(policy), [shared, signing_policy](const Hash32& message) {
    return crypto::sign_with(*shared, signing_policy, message);
  });
}

}  // namespace l1::consensus
