/*
 * Builds, hashes, signs and checks proposals. The signed bytes are the chain id, height, round,
 * optional valid round and block hash; proposal_hash tags and hashes them. sign_proposal and
 * verify_proposal both go through the Proposal overload, so signer and verifier hash the same
 * fields.
 */
#include "consensus/proposal.h"

#include "codec/hash.h"

namespace l1::consensus {

Bytes Proposal::encode() const { return codec::encode(*this, "encode proposal"); }

Bytes proposal_sign_bytes(ChainId chain_id, std::uint64_t height, std::uint32_t round,
                          std::optional<std::uint32_t> valid_round, const Hash32& block_hash) {
  codec::Writer w;
  // This field order fixes the signed bytes, and any change breaks every existing signature; the
  // proposer index is not among them.
  w(chain_id, height, round, valid_round, block_hash);
  return w.take();
}

Hash32 proposal_hash(ChainId chain_id, std::uint64_t height, std::uint32_t round,
                     std::optional<std::uint32_t> valid_round, const Hash32& block_hash) {
  return codec::hash(codec::Tag::kConsensusProposal,
                     proposal_sign_bytes(chain_id, height, round, valid_round, block_hash));
}

Hash32 proposal_hash(ChainId chain_id, const Proposal& proposal) {
  return proposal_hash(chain_id, proposal.height, proposal.round, proposal.valid_round, proposal.block.hash());
}

Proposal sign_proposal(ChainId chain_id, std::uint64_t height, std::uint32_t round,
                       std::optional<std::uint32_t> valid_round, ledger::Block block, ValidatorIndex proposer,
                       std::span<const crypto::Keypair> keypairs, const crypto::AuthPolicy& policy) {
  // Signatures start empty and are filled afterwards, which works because the hash never covers
  // them.
  Proposal p{height, round, valid_round, std::move(block), proposer, {}};
  p.signatures = crypto::sign_with(keypairs, policy, proposal_hash(chain_id, p));
  return p;
}

bool verify_proposal(ChainId chain_id, const validators::ValidatorSet& set, std::uint64_t expected_height,
                     const Proposal& proposal, const SignatureChecker& checker) {
  // Both heights must match, so a block built for another height cannot ride in a proposal for the
  // expected one.
  if (proposal.height != expected_height || proposal.block.header.height != expected_height) return false;
  if (proposal.round > kMaxProposalRound) return false;
  if (!proposal.block.structure_ok()) return false;
  // The empty-set and range checks come first so that `set[proposal.proposer]` below never reads
  // outside the set.
  if (set.size() == 0 || proposal.proposer >= set.size() || proposal.proposer != set.proposer(proposal.round)) {
    return false;
  }
  return checker.verify(set[proposal.proposer].policy, proposal_hash(chain_id, proposal), proposal.signatures);
}

}  // namespace l1::consensus
