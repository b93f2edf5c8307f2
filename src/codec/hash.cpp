#include "codec/hash.h"

#include <array>
#include <cstring>
#include <vector>

namespace l1::codec {
namespace {

struct ContextKeys {
  std::array<Blake3Key, static_cast<std::size_t>(Tag::kCount)> keys;
  ContextKeys() {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] = derive_context_key(tag_text(static_cast<Tag>(i)));
    }
  }
};

Hash32 hash_pair(const Hash32& left, const Hash32& right) {
  std::uint8_t both[64];
  std::memcpy(both, left.data(), 32);
  std::memcpy(both + 32, right.data(), 32);
  return blake3_derive_short(context_key(Tag::kListNode), ByteSpan(both, 64));
}

}  // namespace

const Blake3Key& context_key(Tag tag) {
  static const ContextKeys table;
  return table.keys[static_cast<std::size_t>(tag)];
}

Hash32 hash(Tag tag, ByteSpan bytes) {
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

Hash32 list_root(std::span<const Hash32> items) {
  if (items.empty()) return Hash32{};
  std::vector<Hash32> level(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    level[i] = blake3_derive_short(context_key(Tag::kListLeaf), items[i]);
  }
  std::size_t count = level.size();
  while (count > 1) {
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < count; i += 2) level[next++] = hash_pair(level[i], level[i + 1]);
    if (count % 2 == 1) level[next++] = level[count - 1];
    count = next;
  }
  return level[0];
}

}  // namespace l1::codec
