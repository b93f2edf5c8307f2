/*
 * Computes the state tree's hashes under separate tags: values through the codec's tagged hash,
 * leaves and nodes by deriving BLAKE3 over 64 bytes with the context key of kSmtLeaf or kSmtNode.
 * The single forms build their 64 bytes on the stack. The batch forms take pointers to ready
 * 64-byte inputs and share one helper that chooses between hashing one by one and the many-input
 * kernel.
 */
#include "state/node_hash.h"

#include <cstring>

#include "codec/hash.h"

namespace l1::state {

Hash32 value_hash(ByteSpan value) { return codec::hash(codec::Tag::kSmtValue, value); }

void value_hashes(std::span<const ByteSpan> values, Hash32* out) {
  codec::hash_many(codec::Tag::kSmtValue, values, out);
}

Hash32 leaf_hash(const Hash32& key, const Hash32& value_hash) {
  std::uint8_t input[64];
  std::memcpy(input, key.data(), 32);
  std::memcpy(input + 32, value_hash.data(), 32);
  // Order matters: key then value hash, the same layout flush builds for leaf_hashes.
  return codec::blake3_derive_short(codec::context_key(codec::Tag::kSmtLeaf), ByteSpan(input, 64));
}

Hash32 node_hash(const Hash32& left, const Hash32& right) {
  std::uint8_t input[64];
  std::memcpy(input, left.data(), 32);
  std::memcpy(input + 32, right.data(), 32);
  return codec::blake3_derive_short(codec::context_key(codec::Tag::kSmtNode), ByteSpan(input, 64));
}

namespace {

// Below this many inputs one compression after another beats filling the
// lanes of the wide kernels with copies.
constexpr std::size_t kSideBySide = 4;

void hash_64s(codec::Tag tag, const std::uint8_t* const* inputs, Hash32* out, std::size_t count) {
  const codec::Blake3Key& key = codec::context_key(tag);
  // Three inputs take three single calls; four or more go to the many-input kernel in one call.
  if (count < kSideBySide) {
    for (std::size_t i = 0; i < count; ++i) out[i] = codec::blake3_derive_short(key, ByteSpan(inputs[i], 64));
    return;
  }
  codec::blake3_derive_short_many(key, inputs, 64, out, count);
}

}  // namespace

void leaf_hashes(const std::uint8_t* const* inputs, Hash32* out, std::size_t count) {
  hash_64s(codec::Tag::kSmtLeaf, inputs, out, count);
}

void node_hashes(const std::uint8_t* const* inputs, Hash32* out, std::size_t count) {
  hash_64s(codec::Tag::kSmtNode, inputs, out, count);
}

}  // namespace l1::state
