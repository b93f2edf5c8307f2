/*
 * Builds the bytes a vote signs, hashes them, and signs a vote or checks it against the policy of
 * the validator it names.
 */
#include "validators/vote.h"

#include "codec/hash.h"

namespace l1::validators {

Bytes vote_sign_bytes(ChainId chain_id, VoteStep step, std::uint64_t height, std::uint32_t round,
                      const std::optional<Hash32>& block) {
  codec::Writer w;
  // The step is written as its fixed byte value through byte_enum, which checks it with
  // vote_step_byte_valid.
  w(chain_id, codec::byte_enum(step, vote_step_byte_valid), height, round, block);
  return w.take();
}

Hash32 vote_hash(ChainId chain_id, VoteStep step, std::uint64_t height, std::uint32_t round,
                 const std::optional<Hash32>& block) {
  return codec::hash(codec::Tag::kConsensusVote, vote_sign_bytes(chain_id, step, height, round, block));
}

Hash32 vote_hash(ChainId chain_id, const Vote& vote) {
  return vote_hash(chain_id, vote.step, vote.height, vote.round, vote.block);
}

Vote sign_vote(ChainId chain_id, VoteStep step, std::uint64_t height, std::uint32_t round,
               const std::optional<Hash32>& block, ValidatorIndex validator,
               std::span<const crypto::Keypair> keypairs, const crypto::AuthPolicy& policy) {
  Vote vote{step, height, round, block, validator, {}};
  // vote_hash reads only step, height, round and block, so hashing before the signatures are
  // filled in gives the same hash that verify_vote recomputes.
  const Hash32 message = vote_hash(chain_id, vote);
  vote.signatures = crypto::sign_with(keypairs, policy, message);
  return vote;
}

bool verify_vote(ChainId chain_id, const ValidatorSet& set, std::uint64_t expected_height, const Vote& vote) {
  if (vote.height != expected_height) return false;
  // The index is range-checked before set[...] indexes the list.
  if (vote.validator >= set.size()) return false;
  return crypto::verify(set[vote.validator].policy, vote_hash(chain_id, vote), vote.signatures);
}

}  // namespace l1::validators
