/*
 * Hashes bytes under a domain tag by running BLAKE3 derive-key mode with a context key derived
 * from the tag's text, so the same bytes hashed under two tags give different results. The keys
 * are derived on first use into one function-local table that every call reads. A single input
 * takes a one-block shortcut when short, or streams through a hasher. hash_many pairs each input
 * with its key for the batch routine. list_root builds a Merkle tree level by level with the batch
 * hasher.
 */
#include "codec/hash.h"

#include <array>
#include <cstring>
#include <vector>

namespace l1::codec {
namespace {

// One key per tag, indexed by the tag's numeric value; kCount sizes the array, so each enumerator
// before kCount has a slot.
struct ContextKeys {
  std::array<Blake3Key, static_cast<std::size_t>(Tag::kCount)> keys;
  ContextKeys() {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] = derive_context_key(tag_text(static_cast<Tag>(i)));
    }
  }
};

}  // namespace

const Blake3Key& context_key(Tag tag) {
  // Built once, on the first call, by the usual static-local rules, then shared by every later
  // call.
  static const ContextKeys table;
  return table.keys[static_cast<std::size_t>(tag)];
}

Hash32 hash(Tag tag, ByteSpan bytes) {
  // Inputs that fit in one BLAKE3 block go through the single-block derive routine instead of a
  // streaming hasher.
  if (bytes.size() <= kBlake3BlockLen) return blake3_derive_short(context_key(tag), bytes);
  Blake3 hasher = Blake3::derive_key_material(context_key(tag));
  hasher.update(bytes);
  return hasher.finalize();
}

Hash32 hash_parts(Tag tag, std::span<const ByteSpan> parts) {
  Blake3 hasher = Blake3::derive_key_material(context_key(tag));
  for (ByteSpan part : parts) hasher.update(part);
  return hasher.finalize();
}

Hash32 hash_parts(Tag tag, std::initializer_list<ByteSpan> parts) {
  return hash_parts(tag, std::span<const ByteSpan>(parts.begin(), parts.size()));
}

void hash_many(std::span<const TaggedBytes> inputs, Hash32* out) {
  std::vector<Blake3DeriveInput> derive(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) derive[i] = {&context_key(inputs[i].tag), inputs[i].bytes};
  blake3_derive_many(derive, out);
}

void hash_many(Tag tag, std::span<const ByteSpan> inputs, Hash32* out) {
  const Blake3Key* key = &context_key(tag);
  std::vector<Blake3DeriveInput> derive(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) derive[i] = {key, inputs[i]};
  blake3_derive_many(derive, out);
}

Hash32 list_root(std::span<const Hash32> items) {
  if (items.empty()) return Hash32{};
  // Whole levels go through the batch hasher: neighbouring hashes are
  // already the 64 contiguous bytes a node hashes.
  std::vector<const std::uint8_t*> inputs(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) inputs[i] = items[i].data();
  // next needs count/2 slots plus one for a carried odd value; for 5 leaves that is 2 + 1 = 3, and
  // count only shrinks.
  std::vector<Hash32> level(items.size()), next(items.size() / 2 + 1);
  blake3_derive_short_many(context_key(Tag::kListLeaf), inputs.data(), 32, level.data(), items.size());
  std::size_t count = level.size();
  while (count > 1) {
    const std::size_t pairs = count / 2;
    for (std::size_t i = 0; i < pairs; ++i) inputs[i] = level[2 * i].data();
    blake3_derive_short_many(context_key(Tag::kListNode), inputs.data(), 64, next.data(), pairs);
    if (count % 2 == 1) next[pairs] = level[count - 1];
    // With count 5, two pairs are hashed and the fifth is carried, giving 3; then 2; then 1, which
    // ends the loop.
    count = pairs + count % 2;
    std::swap(level, next);
  }
  return level[0];
}

}  // namespace l1::codec
