// The state tree's root computed straight from its definition: an empty
// subtree is zeros, a subtree with one key is that key's leaf, anything else
// is a node over its two halves. Slow and obviously right; shared by the
// tests and the fuzzer.
#pragma once

#include <iterator>
#include <map>

#include "codec/hash.h"
#include "util/bytes.h"

namespace l1::state::reference {

using Map = std::map<Hash32, Bytes>;

inline int bit(const Hash32& key, int i) { return (key[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1; }

inline Hash32 leaf(const Hash32& key, const Bytes& value) {
  Hash32 vh = codec::hash(codec::Tag::kSmtValue, value);
  return codec::hash_parts(codec::Tag::kSmtLeaf, {ByteSpan(key), ByteSpan(vh)});
}

// Root of the keys in [first, last), which all share their first `depth` bits.
inline Hash32 subtree(Map::const_iterator first, Map::const_iterator last, int depth) {
  if (first == last) return Hash32{};
  if (std::next(first) == last) return leaf(first->first, first->second);
  // Keys are sorted, so the ones with bit `depth` clear come first.
  auto mid = first;
  while (mid != last && bit(mid->first, depth) == 0) ++mid;
  Hash32 l = subtree(first, mid, depth + 1);
  Hash32 r = subtree(mid, last, depth + 1);
  return codec::hash_parts(codec::Tag::kSmtNode, {ByteSpan(l), ByteSpan(r)});
}

inline Hash32 root(const Map& map) { return subtree(map.begin(), map.end(), 0); }

}  // namespace l1::state::reference
