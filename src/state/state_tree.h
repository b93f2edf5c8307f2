// The ledger state: a map from 32-byte keys to byte-string values, with a
// compact sparse Merkle tree of depth 256 over it. A subtree holding one key
// is that key's leaf, an empty subtree hashes to zeros, so the root depends
// only on the content, never on the order of writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "state/arena.h"
#include "state/key_index.h"
#include "state/proof.h"
#include "util/bytes.h"

namespace l1::state {

// Writes change the values at once and the tree's shape at once, but its
// hashes only at the next root() or prove(): a block's writes then share the
// hashing of their common upper levels, hash side by side, and walk their
// paths interleaved instead of one cache miss after another. So root() and
// prove() update caches behind const, unless settle() ran since the last
// write: only then may several threads read the tree at once.
class StateTree {
 public:
  StateTree() = default;
  StateTree(const StateTree& other);
  StateTree& operator=(const StateTree& other);
  StateTree(StateTree&& other) noexcept;
  StateTree& operator=(StateTree&& other) noexcept;
  ~StateTree();

  // The value under `key`; the bytes stay valid until the key is next set.
  std::optional<ByteSpan> get(const Hash32& key) const;
  // With a value: insert or replace. Without: remove (nothing if absent).
  void set(const Hash32& key, std::optional<ByteSpan> value);
  // Overwrites the stored value's bytes from `offset` on with `bytes`, in
  // place: for a small change to a long value. False, with nothing changed,
  // when the key is absent or its value shorter than offset + bytes.
  bool patch(const Hash32& key, std::size_t offset, ByteSpan bytes);
  // Hashes what writes left pending, so that reads mutate nothing.
  void settle() { flush(); }
  // Zeros for an empty tree.
  Hash32 root() const;
  Proof prove(const Hash32& key) const;

  std::size_t size() const { return index_.size(); }
  // Every entry once, in no particular order: f(key, value).
  template <class F>
  void for_each(const F& f) const {
    index_.for_each([&](std::uint32_t id) {
      const Leaf& leaf = leaves_[id];
      f(leaf.key, ByteSpan(leaf.data, leaf.size));
    });
  }
  // Changes with every change of content (a write, an assignment) and is
  // never shared by two contents, even across trees, so that a reader can
  // tell whether values it read and kept are still current.
  std::uint64_t generation() const { return generation_; }
  // Bytes held by the tree's own structures and the value bytes.
  std::size_t memory_bytes() const;

 private:
  // A child reference: 0 is the empty subtree; otherwise the low bits are the
  // record index plus one, kLeaf says which pool, kDirty that the hash stored
  // beside the reference is stale.
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kLeaf = 1u << 31;
  static constexpr std::uint32_t kDirty = 1u << 30;
  static constexpr std::uint32_t kIdMask = kDirty - 1;

  struct Internal {
    std::array<Hash32, 2> hash;  // left then right: the node hash's input
    std::array<std::uint32_t, 2> child;
  };
  static_assert(sizeof(std::array<Hash32, 2>) == 64);
  struct Leaf {
    Hash32 key;
    std::uint8_t* data;
    std::uint32_t size;
    // Set while the value changed and the path above has not been marked.
    std::uint32_t pending;
  };
  struct NodeJob {
    Internal* node;
    Internal* parent;
    int side;
  };
  struct LeafJob {
    const Leaf* leaf;
    Internal* parent;
    int side;
  };

  static std::uint64_t next_generation();
  static std::uint32_t id_of(std::uint32_t ref) { return (ref & kIdMask) - 1; }
  static std::uint32_t leaf_ref(std::uint32_t id) { return (id + 1) | kLeaf; }
  static std::uint32_t internal_ref(std::uint32_t id) { return id + 1; }
  static bool is_leaf(std::uint32_t ref) { return (ref & kLeaf) != 0; }

  std::uint32_t find(const Hash32& key, std::uint32_t hash) const;
  std::uint32_t new_internal();
  void insert_leaf(const Hash32& key, std::uint32_t id);
  void mark_pending() const;
  void gather() const;
  void remove_leaf(const Hash32& key, std::uint32_t id);
  void free_leaf(std::uint32_t id);
  void free_all();
  void copy_from(const StateTree& other);
  void flush() const;

  // top_.child[0] is the root; top_.hash[0] its hash.
  mutable Internal top_{};
  mutable Arena<Internal> nodes_;
  mutable Arena<Leaf> leaves_;
  KeyIndex index_;
  std::size_t value_bytes_ = 0;
  std::uint64_t generation_ = next_generation();
  // Leaves whose value changed since the last flush (pending set).
  mutable std::vector<std::uint32_t> changed_;
  // Scratch of flush(), kept between calls while small.
  mutable std::vector<LeafJob> leaf_jobs_;
  mutable std::vector<std::vector<NodeJob>> levels_;
};

}  // namespace l1::state
