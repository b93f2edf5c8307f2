/*
 * Signs a body's signing hash with the given key pairs to make a witness, and pairs a body with
 * that witness. The policy goes into the witness only when reveal is kYes.
 */
#include "ledger/records/tx_signing.h"

#include "crypto/signature.h"

namespace l1::ledger {

Witness sign_witness(const TxBody& body, std::span<const crypto::Keypair> keypairs,
                     const crypto::AuthPolicy& policy, RevealPolicy reveal) {
  Witness witness;
  Hash32 message = body.sighash();
  witness.sigs = crypto::sign_with(keypairs, policy, message);
  if (reveal == RevealPolicy::kYes) witness.policy = policy;
  return witness;
}

Transaction sign_transaction(TxBody body, const crypto::AccountKeys& keys, RevealPolicy reveal) {
  Witness witness = sign_witness(body, keys.keypairs, keys.policy, reveal);
  return {std::move(body), std::move(witness)};
}

}  // namespace l1::ledger
