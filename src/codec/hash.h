// The domain-tagged hash: BLAKE3 derive-key mode with the tag as context.
#pragma once

#include <initializer_list>
#include <span>

#include "codec/blake3.h"
#include "codec/domain_tag.h"
#include "util/bytes.h"

namespace l1::codec {

// The tag's derive-key context key, computed once per process.
const Blake3Key& context_key(Tag tag);

Hash32 hash(Tag tag, ByteSpan bytes);

// hash() over the concatenation of the parts, streamed without copying them.
Hash32 hash_parts(Tag tag, std::initializer_list<ByteSpan> parts);
Hash32 hash_parts(Tag tag, std::span<const ByteSpan> parts);

// One input of hash_many.
struct TaggedBytes {
  Tag tag;
  ByteSpan bytes;
};

// hash() of every input, out[i] of inputs[i], with the inputs hashed side by
// side: the way to hash a block's worth of transactions or values.
void hash_many(std::span<const TaggedBytes> inputs, Hash32* out);
void hash_many(Tag tag, std::span<const ByteSpan> inputs, Hash32* out);

// Merkle root of a list of hashes: zeros when empty; leaves hashed under
// "l1.list.leaf.v1"; pairs under "l1.list.node.v1"; an odd last value is
// carried up unchanged.
Hash32 list_root(std::span<const Hash32> items);

}  // namespace l1::codec
