#include "state/node_hash.h"

#include <cstring>

#include "codec/hash.h"

namespace l1::state {

Hash32 value_hash(ByteSpan value) { return codec::hash(codec::Tag::kSmtValue, value); }

Hash32 leaf_hash(const Hash32& key, const Hash32& value_hash) {
  std::uint8_t input[64];
  std::memcpy(input, key.data(), 32);
  std::memcpy(input + 32, value_hash.data(), 32);
  return codec::blake3_derive_short(codec::context_key(codec::Tag::kSmtLeaf), ByteSpan(input, 64));
}

Hash32 node_hash(const Hash32& left, const Hash32& right) {
  std::uint8_t input[64];
  std::memcpy(input, left.data(), 32);
  std::memcpy(input + 32, right.data(), 32);
  return codec::blake3_derive_short(codec::context_key(codec::Tag::kSmtNode), ByteSpan(input, 64));
}

void leaf_hashes(const std::uint8_t* const* inputs, Hash32* out, std::size_t count) {
  codec::blake3_derive_short_many(codec::context_key(codec::Tag::kSmtLeaf), inputs, 64, out, count);
}

void node_hashes(const std::uint8_t* const* inputs, Hash32* out, std::size_t count) {
  codec::blake3_derive_short_many(codec::context_key(codec::Tag::kSmtNode), inputs, 64, out, count);
}

}  // namespace l1::state
