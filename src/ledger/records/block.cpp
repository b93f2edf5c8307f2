#include "ledger/records/block.h"

#include <string_view>
#include <vector>

#include "codec/encoding.h"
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

namespace {

// The list root of each item's encoding hashed under `tag`. The hashes are
// taken together: side by side they cost a fraction of one at a time.
template <class T>
Hash32 root_of_encodings(const std::vector<T>& items, codec::Tag tag, std::string_view what) {
  Bytes scratch;
  std::vector<std::size_t> ends;
  ends.reserve(items.size());
  for (const T& item : items) {
    codec::encode_into(scratch, item, what);
    ends.push_back(scratch.size());
  }
  // Spans only once scratch has stopped growing.
  std::vector<ByteSpan> encodings;
  encodings.reserve(items.size());
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    encodings.emplace_back(scratch.data() + begin, end - begin);
    begin = end;
  }
  std::vector<Hash32> hashes(items.size());
  codec::hash_many(tag, encodings, hashes.data());
  return codec::list_root(hashes);
}

}  // namespace

Hash32 Block::tx_root() const { return root_of_encodings(bodies, codec::Tag::kTxId, "encode tx body"); }

Hash32 Block::witness_root() const { return root_of_encodings(witnesses, codec::Tag::kTxWitness, "encode witness"); }

bool Block::structure_ok() const {
  return witnesses.size() == bodies.size() && last_commit.hash() == header.last_commit &&
         evidence_root() == header.evidence_root && tx_root() == header.tx_root &&
         witness_root() == header.witness_root;
}

}  // namespace l1::ledger
