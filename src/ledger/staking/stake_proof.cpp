/*
 * Builds the message a validator key signs to consent to being an account's validator, and signs
 * it.
 */
#include <array>

#include "codec/hash.h"
#include "ledger/staking/staking.h"

namespace l1::ledger {

Hash32 stake_proof_message(std::uint32_t chain_id, const crypto::Address& account) {
  std::array<std::uint8_t, 4> id{};
  // Least significant byte first: chain id 0x01020304 gives the bytes 04 03 02 01.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(chain_id >> (8 * i));
  return codec::hash_parts(codec::Tag::kStakeProof, {ByteSpan(id), ByteSpan(account)});
}

std::vector<crypto::IndexedSig> make_stake_proof(std::uint32_t chain_id, const crypto::Address& account,
                                                  std::span<const crypto::Keypair> keypairs,
                                                  const crypto::AuthPolicy& policy) {
  // No key pairs means no proof, so the result is empty and nothing is hashed.
  if (keypairs.empty()) return {};
  const Hash32 message = stake_proof_message(chain_id, account);
  return crypto::sign_with(keypairs, policy, message);
}

}  // namespace l1::ledger
