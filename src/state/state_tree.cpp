/*
 * Holds a binary tree over 256-bit keys. Values live in heap buffers each leaf owns, a KeyIndex
 * finds a key's leaf, and two arenas hold internal nodes and leaves. set and patch change the
 * structure at once but defer hashing: insert and remove set a dirty bit on the references along
 * the path, while value changes queue the leaf in changed_. root and prove call flush, which marks
 * those queued paths, gathers the dirty references breadth first, then hashes the leaves and then
 * each level from the deepest up, in batches. Every change, copy, move and clear takes a fresh
 * generation number.
 */
#include "state/state_tree.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "state/node_hash.h"
#include "util/fatal.h"

namespace l1::state {
namespace {

constexpr const char* kNodeMissing = "state tree node missing";

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | p[i];
  return x;
}

// Position of the first bit where a and b differ; 256 when equal.
int first_difference(const Hash32& a, const Hash32& b) {
  for (int w = 0; w < 4; ++w) {
    std::uint64_t x = load_be64(a.data() + 8 * w) ^ load_be64(b.data() + 8 * w);
    // countl_zero counts from the most significant bit, the same order key_bit uses: keys that
    // agree until their first bytes differ by 0x40 give 1.
    if (x != 0) return 64 * w + std::countl_zero(x);
  }
  return kKeyBits;
}

std::uint8_t* copy_bytes(ByteSpan bytes) {
  // An empty value keeps a null pointer with size 0.
  if (bytes.empty()) return nullptr;
  auto* data = new std::uint8_t[bytes.size()];
  std::memcpy(data, bytes.data(), bytes.size());
  return data;
}

// Scratch larger than this is given back after a flush.
constexpr std::size_t kKeepScratch = 1 << 16;

// Largest value stored; values are bounded far below by the transaction size.
constexpr std::size_t kMaxValueSize = 0xffffffff;

// Hashes computed per call of the many-input hash.
constexpr std::size_t kHashBatch = 64;

}  // namespace

// Shared by all trees and starting at 1, so no two calls in a process return the same number;
// relaxed order suffices because only uniqueness is needed.
std::uint64_t StateTree::next_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

StateTree::StateTree(const StateTree& other) { copy_from(other); }

StateTree& StateTree::operator=(const StateTree& other) {
  if (this != &other) {
    free_all();
    copy_from(other);
  }
  return *this;
}

StateTree::StateTree(StateTree&& other) noexcept
    : top_(std::exchange(other.top_, Internal{})),
      nodes_(std::move(other.nodes_)),
      leaves_(std::move(other.leaves_)),
      index_(std::move(other.index_)),
      value_bytes_(std::exchange(other.value_bytes_, 0)),
      changed_(std::move(other.changed_)) {
  other.changed_.clear();
  // The emptied source counts as changed and gets a new number.
  other.generation_ = next_generation();
}

StateTree& StateTree::operator=(StateTree&& other) noexcept {
  if (this != &other) {
    // Frees this tree's value buffers first; the arena moves below would drop the leaves that own
    // them.
    free_all();
    top_ = std::exchange(other.top_, Internal{});
    nodes_ = std::move(other.nodes_);
    leaves_ = std::move(other.leaves_);
    index_ = std::move(other.index_);
    value_bytes_ = std::exchange(other.value_bytes_, 0);
    changed_ = std::move(other.changed_);
    other.changed_.clear();
    generation_ = next_generation();
    other.generation_ = next_generation();
  }
  return *this;
}

StateTree::~StateTree() { free_all(); }

void StateTree::copy_from(const StateTree& other) {
  top_ = other.top_;
  nodes_ = other.nodes_;
  leaves_ = other.leaves_;
  index_ = other.index_;
  value_bytes_ = other.value_bytes_;
  changed_ = other.changed_;
  generation_ = next_generation();
  // The copied leaves still point at other's buffers, so each live leaf, as listed by the index,
  // gets its own copy. Released slots are skipped.
  index_.for_each([&](std::uint32_t id) {
    Leaf& leaf = leaves_[id];
    leaf.data = copy_bytes(ByteSpan(leaf.data, leaf.size));
  });
}

void StateTree::free_all() {
  changed_.clear();
  // Runs before index_.clear, since only the index knows which leaf slots own a buffer.
  index_.for_each([&](std::uint32_t id) { delete[] leaves_[id].data; });
  index_.clear();
  nodes_.clear();
  leaves_.clear();
  top_ = Internal{};
  value_bytes_ = 0;
  generation_ = next_generation();
}

std::uint32_t StateTree::find(const Hash32& key, std::uint32_t hash) const {
  return index_.find(key, hash, [&](std::uint32_t id) -> const Hash32& { return leaves_[id].key; });
}

std::optional<ByteSpan> StateTree::get(const Hash32& key) const {
  std::uint32_t id = find(key, KeyIndex::hash_key(key));
  if (id == KeyIndex::kNone) return std::nullopt;
  const Leaf& leaf = leaves_[id];
  // The span points into the leaf's buffer: a later set of a different size, or a removal, frees
  // it.
  return ByteSpan(leaf.data, leaf.size);
}

void StateTree::set(const Hash32& key, std::optional<ByteSpan> value) {
  std::uint32_t hash = KeyIndex::hash_key(key);
  std::uint32_t id = find(key, hash);
  if (!value) {
    if (id == KeyIndex::kNone) return;
    generation_ = next_generation();
    index_.erase(hash, id);
    remove_leaf(key, id);
    // Removing the last key frees everything, so the first arena chunk starts small again.
    if (index_.size() == 0) free_all();
    return;
  }
  if (value->size() > kMaxValueSize) fatal("state value too large");
  auto size = static_cast<std::uint32_t>(value->size());
  if (id != KeyIndex::kNone) {
    Leaf& leaf = leaves_[id];
    // An equal value changes nothing: no new generation and no rehash.
    if (std::equal(value->begin(), value->end(), leaf.data, leaf.data + leaf.size)) return;
    generation_ = next_generation();
    if (leaf.size == size) {
      // memmove, because the new value may overlap the leaf's own bytes.
      std::memmove(leaf.data, value->data(), size);
    } else {
      // Copied before the old bytes go: the new value may be a piece of them.
      std::uint8_t* data = copy_bytes(*value);
      delete[] leaf.data;
      value_bytes_ = value_bytes_ - leaf.size + size;
      leaf.data = data;
      leaf.size = size;
    }
    // Only the first change since the last flush queues the leaf; later changes see the flag
    // already set.
    if (!leaf.pending) {
      leaf.pending = 1;
      changed_.push_back(id);
    }
    return;
  }
  generation_ = next_generation();
  id = leaves_.allocate();
  if (id >= kIdMask - 1) fatal("state tree full");
  // A new leaf is not queued: insert_leaf marks its whole path dirty right away.
  leaves_[id] = Leaf{key, copy_bytes(*value), size, 0};
  value_bytes_ += size;
  index_.insert(hash, id);
  insert_leaf(key, id);
}

bool StateTree::patch(const Hash32& key, std::size_t offset, ByteSpan bytes) {
  std::uint32_t id = find(key, KeyIndex::hash_key(key));
  if (id == KeyIndex::kNone) return false;
  Leaf& leaf = leaves_[id];
  // Subtracting avoids overflow in offset + size. A 10-byte value with offset 8 rejects 3 bytes,
  // since 3 > 2. Patches never change the size.
  if (offset > leaf.size || bytes.size() > leaf.size - offset) return false;
  std::uint8_t* at = leaf.data + offset;
  if (std::equal(bytes.begin(), bytes.end(), at)) return true;
  generation_ = next_generation();
  std::memmove(at, bytes.data(), bytes.size());
  if (!leaf.pending) {
    leaf.pending = 1;
    changed_.push_back(id);
  }
  return true;
}

std::uint32_t StateTree::new_internal() {
  std::uint32_t id = nodes_.allocate();
  if (id >= kIdMask - 1) fatal("state tree full");
  nodes_[id] = Internal{};
  return id;
}

void StateTree::insert_leaf(const Hash32& key, std::uint32_t id) {
  // A split adds at most one node per level; none may move the nodes that
  // the walk holds on to.
  nodes_.reserve(kKeyBits);
  // top_ is a holder whose child[0] is the root; the key's bit d picks the child below depth d.
  Internal* n = &top_;
  int side = 0;
  for (int d = 0; d < kKeyBits; ++d) {
    std::uint32_t& ref = n->child[side];
    if (ref == kEmpty) {
      ref = leaf_ref(id) | kDirty;
      return;
    }
    if (!is_leaf(ref)) {
      // Every node passed is marked dirty, since the new leaf changes its hash.
      ref |= kDirty;
      n = &nodes_[id_of(ref)];
      side = key_bit(key, d);
      continue;
    }
    // Another key's leaf: both go below the node at their first differing
    // bit p, which hangs from here by a chain of nodes with one empty child.
    int p = first_difference(key, leaves_[id_of(ref)].key);
    // p before d means the keys part above this slot, and p of 256 means an equal key; both happen
    // only when the index and the tree disagree.
    if (p < d || p >= kKeyBits) break;
    std::uint32_t old_ref = ref;
    Hash32 old_hash = n->hash[side];
    // With d = 3 and p = 5, nodes are made for q = 3, 4 and 5. The first two keep one empty child,
    // and the last holds both leaves, split by bit 5.
    for (int q = d;; ++q) {
      std::uint32_t m = new_internal();
      n->child[side] = internal_ref(m) | kDirty;
      n = &nodes_[m];
      side = key_bit(key, q);
      if (q == p) {
        n->child[side] = leaf_ref(id) | kDirty;
        // The old leaf keeps its reference, dirty bit included, and its stored hash, so it is
        // rehashed only if it was already due.
        n->child[1 - side] = old_ref;
        n->hash[1 - side] = old_hash;
        return;
      }
    }
  }
  fatal(kNodeMissing);
}

void StateTree::remove_leaf(const Hash32& key, std::uint32_t id) {
  // path[d] is the slot that holds the subtree at depth d.
  std::array<std::pair<Internal*, int>, kKeyBits + 1> path;
  Internal* n = &top_;
  int side = 0;
  int leaf_depth = -1;
  for (int d = 0; d <= kKeyBits; ++d) {
    std::uint32_t& ref = n->child[side];
    path[static_cast<std::size_t>(d)] = {n, side};
    if (ref == kEmpty) break;
    if (is_leaf(ref)) {
      if (id_of(ref) == id) leaf_depth = d;
      break;
    }
    if (d == kKeyBits) break;
    // Nodes on the path are marked dirty, since they lose the leaf.
    ref |= kDirty;
    n = &nodes_[id_of(ref)];
    side = key_bit(key, d);
  }
  // The walk reached an empty slot or another leaf, so the tree does not hold this key where the
  // index says it does.
  if (leaf_depth < 0) fatal(kNodeMissing);
  n->child[side] = kEmpty;
  n->hash[side] = Hash32{};
  free_leaf(id);
  // Unwind: a node left with no key, or with one leaf beside an empty
  // subtree, is replaced by that subtree, so a lone leaf rises as far as its
  // siblings are empty.
  for (int d = leaf_depth - 1; d >= 0; --d) {
    auto [parent, parent_side] = path[static_cast<std::size_t>(d)];
    std::uint32_t m = id_of(parent->child[parent_side]);
    const Internal& node = nodes_[m];
    int kept;
    if (node.child[0] == kEmpty) {
      kept = 1;
    } else if (node.child[1] == kEmpty) {
      kept = 0;
    } else {
      break;
    }
    std::uint32_t k = node.child[kept];
    // An internal child stays where it is: its descendants were placed by the key bit of their
    // depth, which moving it up would change.
    if (k != kEmpty && !is_leaf(k)) break;
    parent->child[parent_side] = k;
    // The kept child's hash and dirty bit move up with it.
    parent->hash[parent_side] = node.hash[kept];
    nodes_.release(m);
  }
}

void StateTree::free_leaf(std::uint32_t id) {
  Leaf& leaf = leaves_[id];
  delete[] leaf.data;
  value_bytes_ -= leaf.size;
  leaf.data = nullptr;
  // Clearing pending makes mark_pending skip this id's old entry in changed_.
  leaf.pending = 0;
  leaves_.release(id);
}

void StateTree::mark_pending() const {
  // Walks the paths of all changed leaves at once, a step of each in turn,
  // so that the next node of one walk loads while the others advance.
  struct Walk {
    Internal* n;
    int side;
    int depth;
    std::uint32_t id;
    Hash32 key;
  };
  constexpr std::size_t kWalks = 16;
  std::array<Walk, kWalks> walks;
  std::size_t active = 0;
  std::size_t next = 0;
  auto start = [&](Walk& w) {
    while (next < changed_.size()) {
      std::uint32_t id = changed_[next++];
      Leaf& leaf = leaves_[id];
      if (!leaf.pending) continue;  // removed since
      leaf.pending = 0;
      w = Walk{&top_, 0, 0, id, leaf.key};
      return true;
    }
    return false;
  };
  while (active < kWalks && start(walks[active])) ++active;
  while (active > 0) {
    for (std::size_t i = 0; i < active;) {
      Walk& w = walks[i];
      std::uint32_t& ref = w.n->child[static_cast<std::size_t>(w.side)];
      if (ref == kEmpty) fatal(kNodeMissing);
      // Every reference on the path is marked, the leaf's own included, so gather reaches the
      // leaf.
      ref |= kDirty;
      if (!is_leaf(ref)) {
        if (w.depth >= kKeyBits) fatal(kNodeMissing);
        w.n = &nodes_[id_of(ref)];
        __builtin_prefetch(w.n);
        w.side = key_bit(w.key, w.depth);
        ++w.depth;
        ++i;
        continue;
      }
      if (id_of(ref) != w.id) fatal(kNodeMissing);
      // A finished walk takes the next queued leaf, or else the last active walk moves into its
      // place; i stays the same, so that moved walk still takes its step this round.
      if (!start(w)) walks[i] = walks[--active];
    }
  }
  changed_.clear();
}

void StateTree::gather() const {
  // Breadth first, so that each level's nodes are requested from memory
  // together, one level ahead of their use.
  if (levels_.empty()) levels_.resize(kKeyBits);
  std::uint32_t root = top_.child[0];
  // A leaf at the root is the only job, and no level is hashed.
  if (is_leaf(root)) {
    leaf_jobs_.push_back(LeafJob{&leaves_[id_of(root)], &top_, 0});
    return;
  }
  levels_[0].push_back(NodeJob{&nodes_[id_of(root)], &top_, 0});
  for (std::size_t d = 0; d < levels_.size() && !levels_[d].empty(); ++d) {
    for (const NodeJob& job : levels_[d]) {
      for (int s = 0; s < 2; ++s) {
        std::uint32_t c = job.node->child[static_cast<std::size_t>(s)];
        // Clean children keep the hash stored in their parent and are not descended into.
        if ((c & kDirty) == 0) continue;
        if (is_leaf(c)) {
          const Leaf* leaf = &leaves_[id_of(c)];
          __builtin_prefetch(leaf);
          leaf_jobs_.push_back(LeafJob{leaf, job.node, s});
        } else {
          if (d + 1 >= levels_.size()) fatal(kNodeMissing);
          Internal* m = &nodes_[id_of(c)];
          __builtin_prefetch(m);
          levels_[d + 1].push_back(NodeJob{m, job.node, s});
        }
      }
    }
  }
}

void StateTree::flush() const {
  if (!changed_.empty()) mark_pending();
  // A clean root reference means every stored hash is current.
  if ((top_.child[0] & kDirty) == 0) return;
  gather();

  // Leaves first: their hashes need nothing else. Then the levels from the
  // deepest up, each hashed side by side.
  const std::uint8_t* inputs[kHashBatch];
  Hash32 out[kHashBatch];
  std::uint8_t leaf_inputs[kHashBatch][64];
  ByteSpan values[kHashBatch];
  for (const LeafJob& job : leaf_jobs_) __builtin_prefetch(job.leaf->data);
  for (std::size_t begin = 0; begin < leaf_jobs_.size(); begin += kHashBatch) {
    std::size_t count = std::min(kHashBatch, leaf_jobs_.size() - begin);
    for (std::size_t i = 0; i < count; ++i) {
      const Leaf& leaf = *leaf_jobs_[begin + i].leaf;
      values[i] = ByteSpan(leaf.data, leaf.size);
    }
    // First the value hashes, then each leaf hash over key and value hash; the result is written
    // into the parent's slot and its dirty bit is cleared.
    value_hashes(std::span<const ByteSpan>(values, count), out);
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(leaf_inputs[i], leaf_jobs_[begin + i].leaf->key.data(), 32);
      std::memcpy(leaf_inputs[i] + 32, out[i].data(), 32);
      inputs[i] = leaf_inputs[i];
    }
    leaf_hashes(inputs, out, count);
    for (std::size_t i = 0; i < count; ++i) {
      const LeafJob& job = leaf_jobs_[begin + i];
      job.parent->hash[static_cast<std::size_t>(job.side)] = out[i];
      job.parent->child[static_cast<std::size_t>(job.side)] &= ~kDirty;
    }
  }
  std::size_t gathered = leaf_jobs_.size();
  leaf_jobs_.clear();
  // Deepest level first, so both child hashes of a node are final before the node is hashed; its
  // two stored hashes are read as one 64-byte input starting at hash[0].
  for (std::size_t d = levels_.size(); d-- > 0;) {
    std::vector<NodeJob>& level = levels_[d];
    for (std::size_t begin = 0; begin < level.size(); begin += kHashBatch) {
      std::size_t count = std::min(kHashBatch, level.size() - begin);
      for (std::size_t i = 0; i < count; ++i) inputs[i] = level[begin + i].node->hash[0].data();
      node_hashes(inputs, out, count);
      for (std::size_t i = 0; i < count; ++i) {
        const NodeJob& job = level[begin + i];
        job.parent->hash[static_cast<std::size_t>(job.side)] = out[i];
        job.parent->child[static_cast<std::size_t>(job.side)] &= ~kDirty;
      }
    }
    gathered += level.size();
    level.clear();
  }
  // After a flush of more than 65,536 jobs the scratch lists are freed instead of kept.
  if (gathered > kKeepScratch) {
    std::vector<LeafJob>().swap(leaf_jobs_);
    std::vector<std::vector<NodeJob>>().swap(levels_);
  }
}

Hash32 StateTree::root() const {
  flush();
  return top_.hash[0];
}

Proof StateTree::prove(const Hash32& key) const {
  flush();
  Proof proof;
  proof.siblings.reserve(32);  // about log2 of the key count, in practice
  const Internal* n = &top_;
  int side = 0;
  for (int d = 0; d <= kKeyBits; ++d) {
    std::uint32_t ref = n->child[side];
    // An empty slot ends the proof with no leaf, which verify_proof reads as absence.
    if (ref == kEmpty) return proof;
    if (is_leaf(ref)) {
      const Leaf& leaf = leaves_[id_of(ref)];
      // Only the leaf hash is stored, so the value hash is computed again from the bytes.
      proof.leaf = ProofLeaf{leaf.key, value_hash(ByteSpan(leaf.data, leaf.size))};
      return proof;
    }
    if (d == kKeyBits) break;
    n = &nodes_[id_of(ref)];
    side = key_bit(key, d);
    // siblings[d] is the hash beside the key's path below depth d, the order in which verify_proof
    // folds them in.
    proof.siblings.push_back(n->hash[1 - side]);
  }
  fatal(kNodeMissing);
}

std::size_t StateTree::memory_bytes() const {
  return sizeof(*this) + nodes_.bytes() + leaves_.bytes() + index_.bytes() + value_bytes_;
}

}  // namespace l1::state
