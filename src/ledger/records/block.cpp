#include "ledger/records/block.h"

#include "codec/hash.h"

namespace l1::ledger {

Bytes Header::encode() const { return codec::encode(*this, "encode header"); }

Hash32 Header::hash() const { return codec::hash(codec::Tag::kBlockHeader, encode()); }

Hash32 Block::evidence_root() const {
  std::vector<Hash32> hashes;
  hashes.reserve(evidence.size());
  for (const Evidence& e : evidence) hashes.push_back(e.hash());
  return codec::list_root(hashes);
}

Hash32 Block::tx_root() const {
  std::vector<Hash32> ids;
  ids.reserve(bodies.size());
  for (const TxBody& b : bodies) ids.push_back(b.id());
  return codec::list_root(ids);
}

Hash32 Block::witness_root() const {
  std::vector<Hash32> hashes;
  hashes.reserve(witnesses.size());
  for (const Witness& w : witnesses) hashes.push_back(w.hash());
  return codec::list_root(hashes);
}

bool Block::structure_ok() const {
  return witnesses.size() == bodies.size() && last_commit.hash() == header.last_commit &&
         evidence_root() == header.evidence_root && tx_root() == header.tx_root &&
         witness_root() == header.witness_root;
}

}  // namespace l1::ledger
