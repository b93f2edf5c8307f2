// Prevotes and precommits: the signed vote record and the bytes it signs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/encoding.h"
#include "validators/validator_set.h"
#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "crypto/signature.h"
#include "util/bytes.h"

namespace l1::validators {

using ChainId = std::uint32_t;

// Stored as fixed bytes, not positions.
enum class VoteStep : std::uint8_t { kPrevote = 1, kPrecommit = 2 };
inline bool vote_step_byte_valid(std::uint8_t b) { return b == 1 || b == 2; }

struct Vote {
  VoteStep step = VoteStep::kPrevote;
  std::uint64_t height = 0;
  std::uint32_t round = 0;
  std::optional<Hash32> block;  // none: a vote for nothing
  ValidatorIndex validator = 0;
  std::vector<crypto::IndexedSig> signatures;

  bool operator==(const Vote&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(codec::byte_enum(self.step, vote_step_byte_valid), self.height, self.round, self.block, self.validator,
      self.signatures);
  }
};

// What a vote signs: chain id, step, height, round, block (18 bytes for a
// nil vote, 50 otherwise). The validator index is deliberately left out.
Bytes vote_sign_bytes(ChainId chain_id, VoteStep step, std::uint64_t height, std::uint32_t round,
                      const std::optional<Hash32>& block);

// hash under "l1.consensus.vote.v1" of vote_sign_bytes.
Hash32 vote_hash(ChainId chain_id, VoteStep step, std::uint64_t height, std::uint32_t round,
                 const std::optional<Hash32>& block);
Hash32 vote_hash(ChainId chain_id, const Vote& vote);

// Signs with every key pair that is in the policy; `validator` is the
// signer's own index in the current set.
Vote sign_vote(ChainId chain_id, VoteStep step, std::uint64_t height, std::uint32_t round,
               const std::optional<Hash32>& block, ValidatorIndex validator,
               std::span<const crypto::Keypair> keypairs, const crypto::AuthPolicy& policy);

// The vote is for the expected height, names a validator of the set, and
// that validator's policy accepts its signatures over its own vote hash.
bool verify_vote(ChainId chain_id, const ValidatorSet& set, std::uint64_t expected_height, const Vote& vote);

}  // namespace l1::validators
