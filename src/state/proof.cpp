/*
 * Rebuilds a root from a proof. The starting hash is the leaf's hash, or all zero when the walk
 * ended at an empty slot, and each sibling is then folded in from the deepest level up, with the
 * key's bits choosing the side. Absence is shown by an empty slot or by another key's leaf that
 * shares the first n bits of the key.
 */
#include "state/proof.h"

#include <algorithm>

#include "codec/encoding.h"
#include "state/node_hash.h"

namespace l1::state {
namespace {

// The first n bits of a and b are equal.
bool same_prefix(const Hash32& a, const Hash32& b, std::size_t n) {
  std::size_t full = n / 8;
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(full), b.begin())) return false;
  std::size_t rest = n % 8;
  if (rest == 0) return true;
  // For n = 11, full is 1, rest is 3 and the mask 0xe0 compares the top three bits of byte 1.
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return ((a[full] ^ b[full]) & mask) == 0;
}

}  // namespace

bool verify_proof(const Hash32& root, const Hash32& key, std::optional<ByteSpan> value,
                  const Proof& proof) {
  std::size_t n = proof.siblings.size();
  if (n > kMaxProofSiblings) return false;
  Hash32 c{};
  if (proof.leaf) {
    const ProofLeaf& leaf = *proof.leaf;
    if (value) {
      if (leaf.key != key || value_hash(*value) != leaf.value_hash) return false;
    } else {
      if (leaf.key == key || !same_prefix(leaf.key, key, n)) return false;
    }
    c = leaf_hash(leaf.key, leaf.value_hash);
  } else if (value) {
    return false;
  }
  // siblings[i] is paired with key bit i: bit 0 puts c on the left, bit 1 on the right.
  for (std::size_t i = n; i-- > 0;) {
    c = key_bit(key, static_cast<int>(i)) == 0 ? node_hash(c, proof.siblings[i])
                                               : node_hash(proof.siblings[i], c);
  }
  return c == root;
}

Bytes encode_proof(const Proof& proof) { return codec::encode(proof, "encode proof"); }

Result<Proof, codec::DecodeError> decode_proof(ByteSpan bytes) { return codec::decode<Proof>(bytes); }

}  // namespace l1::state
