// The three hashes of the state tree and the bit order of its keys.
#pragma once

#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace l1::state {

inline constexpr int kKeyBits = 256;

// Bit i of a key: bit 0 is the most significant bit of the first byte and
// picks the root's child (0 left, 1 right).
inline int key_bit(const Hash32& key, int i) {
  return (key[static_cast<std::size_t>(i >> 3)] >> (7 - (i & 7))) & 1;
}

Hash32 value_hash(ByteSpan value);
// value_hash of every value, side by side.
void value_hashes(std::span<const ByteSpan> values, Hash32* out);
Hash32 leaf_hash(const Hash32& key, const Hash32& value_hash);
Hash32 node_hash(const Hash32& left, const Hash32& right);

// leaf_hash and node_hash of count inputs of 64 bytes each (key then value
// hash, or left then right), hashed side by side where the machine can.
void leaf_hashes(const std::uint8_t* const* inputs, Hash32* out, std::size_t count);
void node_hashes(const std::uint8_t* const* inputs, Hash32* out, std::size_t count);

}  // namespace l1::state
