/*
 * Derives evidence votes from consensus votes and hashes evidence by its encoding.
 */
#include "ledger/records/evidence.h"

#include "codec/hash.h"

namespace l1::ledger {

EvidenceVote EvidenceVote::from(const validators::Vote& vote) {
  // Copies step, height, round, block and signatures; nothing else of the vote is kept.
  return EvidenceVote{vote.step, vote.height, vote.round, vote.block, vote.signatures};
}

Hash32 Evidence::hash() const {
  return codec::hash(codec::Tag::kEvidence, codec::encode(*this, "encode evidence"));
}

}  // namespace l1::ledger
