// Membership proofs of the state tree: the sibling hashes on a key's path and
// the leaf where the walk ended. Checked by the node's clients, so this file
// stays plain C++ with no platform dependencies.
#pragma once

#include <optional>
#include <vector>

#include "codec/decode_error.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::state {

inline constexpr std::size_t kMaxProofSiblings = 256;

struct ProofLeaf {
  Hash32 key{};
  Hash32 value_hash{};
  bool operator==(const ProofLeaf&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.key, self.value_hash);
  }
};

struct Proof {
  // Sibling at each level from the root down; siblings[0] is the sibling of
  // the root's child on the key's path.
  std::vector<Hash32> siblings;
  // Set when the walk ended at a leaf (the key's own or another key's).
  std::optional<ProofLeaf> leaf;
  bool operator==(const Proof&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.siblings, self.leaf);
  }
};

// With a value: the key holds exactly that value under `root`. Without: the
// key is absent. Malformed or mismatching proofs give false.
bool verify_proof(const Hash32& root, const Hash32& key, std::optional<ByteSpan> value,
                  const Proof& proof);

// Canonical encoding: 4-byte little-endian sibling count, the siblings, then
// 0, or 1 followed by the leaf's key and value hash.
Bytes encode_proof(const Proof& proof);
// Any sibling count decodes; verify_proof refuses more than 256.
Result<Proof, codec::DecodeError> decode_proof(ByteSpan bytes);

}  // namespace l1::state
