// Proposals: one block offered for a height and round by that round's
// proposer, and the bytes its signatures cover.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/encoding.h"
#include "consensus/signature_checker.h"
#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "crypto/signature.h"
#include "ledger/records/block.h"
#include "util/bytes.h"
#include "validators/validator_set.h"
#include "validators/vote.h"

namespace l1::consensus {

using validators::ChainId;
using validators::ValidatorIndex;

// Peers never accept a proposal for a later round than this.
inline constexpr std::uint32_t kMaxProposalRound = 100;

struct Proposal {
  std::uint64_t height = 0;
  std::uint32_t round = 0;
  // Set when the proposer re-offers a block that more than two thirds
  // prevoted in that earlier round.
  std::optional<std::uint32_t> valid_round;
  ledger::Block block;
  ValidatorIndex proposer = 0;
  std::vector<crypto::IndexedSig> signatures;

  // An over-long list stops the process ("encode proposal").
  Bytes encode() const;

  bool operator==(const Proposal&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.height, self.round, self.valid_round, self.block, self.proposer, self.signatures);
  }
};

// What a proposal signs: chain id, height, round, valid round, block hash
// (49 bytes, or 53 with a valid round). The body is covered through the
// header's roots; the proposer index is not signed.
Bytes proposal_sign_bytes(ChainId chain_id, std::uint64_t height, std::uint32_t round,
                          std::optional<std::uint32_t> valid_round, const Hash32& block_hash);

// hash under "l1.consensus.proposal.v1" of proposal_sign_bytes.
Hash32 proposal_hash(ChainId chain_id, std::uint64_t height, std::uint32_t round,
                     std::optional<std::uint32_t> valid_round, const Hash32& block_hash);
// Over the proposal's own fields; the block hash is its header's hash.
Hash32 proposal_hash(ChainId chain_id, const Proposal& proposal);

// Signs with every key pair that is in the policy; `proposer` is the signer's
// own index in the current set.
Proposal sign_proposal(ChainId chain_id, std::uint64_t height, std::uint32_t round,
                       std::optional<std::uint32_t> valid_round, ledger::Block block, ValidatorIndex proposer,
                       std::span<const crypto::Keypair> keypairs, const crypto::AuthPolicy& policy);

// Accepted when, in this order: the proposal and its header are for the
// expected height; its round is at most kMaxProposalRound; the block's
// structure matches its header; the proposer is that round's proposer; and
// the proposer's policy accepts the signatures. The set must not be empty.
bool verify_proposal(ChainId chain_id, const validators::ValidatorSet& set, std::uint64_t expected_height,
                     const Proposal& proposal, const SignatureChecker& checker = real_signatures());

}  // namespace l1::consensus
