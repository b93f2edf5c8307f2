#include "state/state_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/blake3.h"
#include "codec/encoding.h"
#include "state/proof.h"
#include "state/smt_reference.h"

namespace l1::state {
namespace {

Hash32 key_from(std::uint8_t fill, std::initializer_list<std::pair<int, std::uint8_t>> bytes = {}) {
  Hash32 k;
  k.fill(fill);
  for (auto [i, b] : bytes) k[static_cast<std::size_t>(i)] = b;
  return k;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Hash32 flip_bit(Hash32 k, int i) {
  k[static_cast<std::size_t>(i / 8)] ^= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return k;
}

Hash32 leaf_of(const Hash32& key, const Bytes& value) { return reference::leaf(key, value); }

// Keys that stress the tree's shape: random ones, and clusters that share
// prefixes of every length up to differing only in the last bit.
std::vector<Hash32> key_set(std::mt19937_64& rng, std::size_t count) {
  std::vector<Hash32> keys;
  auto random_key = [&] {
    Hash32 k;
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
    return k;
  };
  while (keys.size() < count) {
    Hash32 base = random_key();
    keys.push_back(base);
    switch (rng() % 3) {
      case 0:
        break;
      case 1:  // a sibling at a random depth, often deep
        keys.push_back(flip_bit(base, static_cast<int>(255 - rng() % 256 * (rng() % 2))));
        break;
      case 2:  // a small cluster below one long shared prefix
        for (int i = 0; i < 4; ++i) {
          Hash32 k = base;
          k[31] = static_cast<std::uint8_t>(rng());
          k[30] ^= static_cast<std::uint8_t>(rng() % 2);
          keys.push_back(k);
        }
        break;
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

Bytes random_value(std::mt19937_64& rng) {
  Bytes v(rng() % 100);  // zero-length values are values too
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Every key of the model (and a few absent ones) reads back and proves
// against the tree's root, and the tree's root is the reference root.
void expect_matches(const StateTree& tree, const reference::Map& model, std::mt19937_64& rng) {
  Hash32 root = tree.root();
  ASSERT_EQ(root, reference::root(model));
  ASSERT_EQ(tree.size(), model.size());
  for (const auto& [key, value] : model) {
    auto got = tree.get(key);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(std::equal(got->begin(), got->end(), value.begin(), value.end()));
    Proof proof = tree.prove(key);
    ASSERT_TRUE(verify_proof(root, key, ByteSpan(value), proof));
    ASSERT_FALSE(verify_proof(root, key, std::nullopt, proof));
    Bytes other = value;
    other.push_back(0);
    ASSERT_FALSE(verify_proof(root, key, ByteSpan(other), proof));
    // Absent neighbours: same path as a present key, then a different bit.
    Hash32 absent = flip_bit(key, static_cast<int>(rng() % 256));
    if (model.count(absent) == 0) {
      Proof ap = tree.prove(absent);
      ASSERT_TRUE(verify_proof(root, absent, std::nullopt, ap));
      ASSERT_FALSE(verify_proof(root, absent, ByteSpan(value), ap));
      if (ap.leaf && ap.leaf->key == key) {
        ASSERT_FALSE(verify_proof(root, key, std::nullopt, ap));
      }
    }
  }
}

TEST(StateTree, MatchesReferenceUnderRandomWrites) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    std::vector<Hash32> keys = key_set(rng, 20 + seed * 15);
    StateTree tree;
    reference::Map model;
    for (int step = 0; step < 600; ++step) {
      const Hash32& key = keys[rng() % keys.size()];
      if (rng() % 3 == 0) {
        tree.set(key, std::nullopt);
        model.erase(key);
      } else {
        Bytes value = random_value(rng);
        tree.set(key, ByteSpan(value));
        model[key] = value;
      }
      // Roots taken at irregular points leave the tree with stale hashes in
      // every mix of clean and changed paths.
      if (rng() % 7 == 0) {
        ASSERT_EQ(tree.root(), reference::root(model)) << "step " << step;
      }
    }
    expect_matches(tree, model, rng);
    for (const Hash32& key : keys) {
      tree.set(key, std::nullopt);
      model.erase(key);
      if (rng() % 4 == 0) {
        ASSERT_EQ(tree.root(), reference::root(model));
      }
    }
    EXPECT_EQ(tree.root(), Hash32{});
    EXPECT_EQ(tree.size(), 0u);
  }
}

TEST(StateTree, RootIndependentOfWriteOrder) {
  std::mt19937_64 rng(99);
  std::vector<Hash32> keys = key_set(rng, 300);
  reference::Map model;
  for (const Hash32& k : keys) model[k] = random_value(rng);

  StateTree ascending;
  for (const auto& [k, v] : model) ascending.set(k, ByteSpan(v));

  // Shuffled, through detours: extra keys inserted then removed, values
  // written twice, and a root taken midway.
  std::vector<Hash32> order = keys;
  std::shuffle(order.begin(), order.end(), rng);
  StateTree detour;
  std::vector<Hash32> extra = key_set(rng, 100);
  for (std::size_t i = 0; i < order.size(); ++i) {
    Bytes junk = random_value(rng);
    detour.set(order[i], ByteSpan(junk));
    if (i < extra.size() && model.count(extra[i]) == 0) detour.set(extra[i], ByteSpan(junk));
    if (i == order.size() / 2) (void)detour.root();
  }
  for (const Hash32& k : extra) {
    if (model.count(k) == 0) detour.set(k, std::nullopt);
  }
  for (const Hash32& k : order) detour.set(k, ByteSpan(model.at(k)));

  EXPECT_EQ(ascending.root(), reference::root(model));
  EXPECT_EQ(detour.root(), ascending.root());
}

TEST(StateTree, SameRootOnEveryHashPath) {
  // Wide batches of leaf and node hashes take the vector kernels; the
  // reference hashes one input at a time.
  std::mt19937_64 rng(17);
  reference::Map model;
  for (const Hash32& k : key_set(rng, 400)) model[k] = random_value(rng);
  Hash32 want = reference::root(model);
  for (codec::Blake3Path path : {codec::Blake3Path::kPortable, codec::Blake3Path::kSse41,
                                 codec::Blake3Path::kAvx2, codec::Blake3Path::kAvx512}) {
    if (!codec::blake3_force_path(path)) continue;
    StateTree tree;
    for (const auto& [k, v] : model) tree.set(k, ByteSpan(v));
    EXPECT_EQ(tree.root(), want) << static_cast<int>(path);
  }
  codec::blake3_reset_path();
}

TEST(StateTree, EmptyAndSingleKey) {
  StateTree tree;
  EXPECT_EQ(tree.root(), Hash32{});
  Hash32 key = key_from(0x5a);
  Bytes value = bytes_of("v");
  tree.set(key, ByteSpan(value));
  EXPECT_EQ(tree.root(), leaf_of(key, value));

  // A one-key tree proves its key with no siblings, and any other key as
  // absent with the same leaf.
  Proof own = tree.prove(key);
  EXPECT_TRUE(own.siblings.empty());
  ASSERT_TRUE(own.leaf.has_value());
  EXPECT_EQ(own.leaf->key, key);
  EXPECT_TRUE(verify_proof(tree.root(), key, ByteSpan(value), own));
  Hash32 other = key_from(0xa5);
  Proof absent = tree.prove(other);
  EXPECT_EQ(absent, own);
  EXPECT_TRUE(verify_proof(tree.root(), other, std::nullopt, absent));

  tree.set(key, std::nullopt);
  EXPECT_EQ(tree.root(), Hash32{});
  EXPECT_FALSE(tree.get(key).has_value());
  EXPECT_TRUE(verify_proof(Hash32{}, key, std::nullopt, tree.prove(key)));
}

TEST(StateTree, KeysDifferingInLastBitBuildFullChain) {
  Hash32 a = key_from(0x33, {{31, 0x32}});
  Hash32 b = flip_bit(a, 255);
  Bytes va = bytes_of("a"), vb = bytes_of("b");
  StateTree tree;
  tree.set(a, ByteSpan(va));
  tree.set(b, ByteSpan(vb));
  reference::Map model{{a, va}, {b, vb}};
  Hash32 root = tree.root();
  EXPECT_EQ(root, reference::root(model));

  // 255 nodes with one empty child above the node holding both leaves.
  Proof proof = tree.prove(a);
  ASSERT_EQ(proof.siblings.size(), 256u);
  for (std::size_t i = 0; i < 255; ++i) EXPECT_EQ(proof.siblings[i], Hash32{}) << i;
  EXPECT_EQ(proof.siblings[255], leaf_of(b, vb));
  EXPECT_TRUE(verify_proof(root, a, ByteSpan(va), proof));

  // Removing one collapses the whole chain onto the other's leaf.
  tree.set(b, std::nullopt);
  EXPECT_EQ(tree.root(), leaf_of(a, va));
  EXPECT_TRUE(tree.prove(a).siblings.empty());
}

TEST(StateTree, RemovalLiftsLeafPastEmptySiblings) {
  // a and b split at bit 0; c sits with b until bit 200. Removing b must lift
  // c through 200 levels to the root's right child.
  Hash32 a = key_from(0x00);
  Hash32 b = key_from(0xff);
  Hash32 c = flip_bit(b, 200);
  Bytes v = bytes_of("value");
  StateTree tree;
  for (const Hash32& k : {a, b, c}) tree.set(k, ByteSpan(v));
  (void)tree.root();
  tree.set(b, std::nullopt);
  EXPECT_EQ(tree.root(), reference::root({{a, v}, {c, v}}));
  EXPECT_EQ(tree.prove(c).siblings.size(), 1u);
}

TEST(StateTree, NoOpWritesLeaveRootUnchanged) {
  StateTree tree;
  Hash32 k1 = key_from(1), k2 = key_from(2);
  Bytes v1 = bytes_of("one"), v2 = bytes_of("two");
  tree.set(k1, ByteSpan(v1));
  tree.set(k2, ByteSpan(v2));
  Hash32 root = tree.root();
  tree.set(k1, ByteSpan(v1));
  EXPECT_EQ(tree.root(), root);
  tree.set(key_from(3), std::nullopt);
  EXPECT_EQ(tree.root(), root);
  EXPECT_EQ(tree.size(), 2u);
}

TEST(StateTree, ValueMayComeFromTheTreeItself) {
  StateTree tree;
  Hash32 a = key_from(1), b = key_from(2);
  Bytes long_value(300, 9);
  tree.set(a, ByteSpan(long_value));
  tree.set(b, *tree.get(a));
  tree.set(a, tree.get(a)->subspan(100));  // a piece of the bytes it replaces
  reference::Map model{{a, Bytes(200, 9)}, {b, long_value}};
  EXPECT_EQ(tree.root(), reference::root(model));
}

// A patch is a write of the value with those bytes replaced: same root,
// hashed lazily like any write, refused where it would not fit.
TEST(StateTree, PatchEqualsWritingTheWholeValue) {
  StateTree tree;
  Hash32 a = key_from(1), b = key_from(2);
  Bytes value(2'000, 3);
  tree.set(a, ByteSpan(value));
  tree.set(b, ByteSpan(value));
  const Hash32 before = tree.root();
  const std::uint64_t generation = tree.generation();

  const Bytes head = bytes_of("balance!nonce...");
  ASSERT_TRUE(tree.patch(a, 0, head));
  EXPECT_NE(tree.generation(), generation);
  std::copy(head.begin(), head.end(), value.begin());
  EXPECT_EQ(tree.root(), reference::root({{a, value}, {b, Bytes(2'000, 3)}}));
  EXPECT_TRUE(tree.patch(b, 1'990, Bytes(10, 3)));  // the same bytes: no change
  ASSERT_TRUE(tree.patch(a, 0, Bytes(head.size(), 3)));
  EXPECT_EQ(tree.root(), before);

  const std::uint64_t unchanged = tree.generation();
  EXPECT_FALSE(tree.patch(key_from(3), 0, head));
  EXPECT_FALSE(tree.patch(a, 1'995, head));
  EXPECT_FALSE(tree.patch(a, 2'001, {}));
  EXPECT_EQ(tree.generation(), unchanged);
  EXPECT_EQ(tree.root(), before);
}

TEST(StateTree, EmptyValueIsPresent) {
  StateTree tree;
  Hash32 k = key_from(7);
  tree.set(k, ByteSpan());
  ASSERT_TRUE(tree.get(k).has_value());
  EXPECT_TRUE(tree.get(k)->empty());
  EXPECT_EQ(tree.root(), leaf_of(k, Bytes{}));
  EXPECT_TRUE(verify_proof(tree.root(), k, ByteSpan(), tree.prove(k)));
  EXPECT_FALSE(verify_proof(tree.root(), k, std::nullopt, tree.prove(k)));
}

TEST(StateTree, CopiesAreIndependent) {
  std::mt19937_64 rng(5);
  StateTree tree;
  reference::Map model;
  for (const Hash32& k : key_set(rng, 50)) {
    model[k] = random_value(rng);
    tree.set(k, ByteSpan(model[k]));
  }
  StateTree copy = tree;  // copied with stale hashes
  Hash32 root = tree.root();
  Bytes changed = bytes_of("changed");
  copy.set(model.begin()->first, ByteSpan(changed));
  copy.set(std::next(model.begin())->first, std::nullopt);
  EXPECT_EQ(tree.root(), root);
  EXPECT_NE(copy.root(), root);
  StateTree moved = std::move(tree);
  EXPECT_EQ(moved.root(), root);
  tree = copy;  // a moved-from tree can be assigned again
  EXPECT_EQ(tree.root(), copy.root());
}

TEST(StateTree, MemoryReturnsWhenKeysLeave) {
  StateTree tree;
  std::size_t empty = tree.memory_bytes();
  std::mt19937_64 rng(8);
  std::vector<Hash32> keys = key_set(rng, 5000);
  Bytes v(80, 1);
  for (const Hash32& k : keys) tree.set(k, ByteSpan(v));
  (void)tree.root();
  // Replacing every value allocates nothing new in the tree.
  std::size_t full = tree.memory_bytes();
  Bytes w(80, 2);
  for (const Hash32& k : keys) tree.set(k, ByteSpan(w));
  (void)tree.root();
  EXPECT_EQ(tree.memory_bytes(), full);
  for (const Hash32& k : keys) tree.set(k, std::nullopt);
  EXPECT_EQ(tree.memory_bytes(), empty);
}

// verify_proof must refuse each of these tamperings of valid proofs.
TEST(VerifyProof, RefusesTamperedProofs) {
  std::mt19937_64 rng(3);
  StateTree tree;
  reference::Map model;
  for (const Hash32& k : key_set(rng, 200)) {
    model[k] = random_value(rng);
    tree.set(k, ByteSpan(model[k]));
  }
  Hash32 root = tree.root();
  auto [key, value] = *std::next(model.begin(), 17);
  Proof good = tree.prove(key);
  ASSERT_TRUE(verify_proof(root, key, ByteSpan(value), good));
  ASSERT_FALSE(good.siblings.empty());

  // An absent key whose walk ends at another key's leaf.
  Hash32 absent = flip_bit(key, 255);
  if (model.count(absent)) absent = flip_bit(key, 254);
  ASSERT_EQ(model.count(absent), 0u);
  Proof absence = tree.prove(absent);
  ASSERT_TRUE(absence.leaf.has_value());
  ASSERT_TRUE(verify_proof(root, absent, std::nullopt, absence));

  Bytes other_value = value;
  other_value.push_back(1);
  Proof flipped_sibling = good;
  flipped_sibling.siblings.back()[0] ^= 1;
  Proof extra_level = good;
  extra_level.siblings.insert(extra_level.siblings.begin(), Hash32{});
  Proof no_leaf = good;
  no_leaf.leaf.reset();
  // Absence claimed with a leaf whose key does not share the path.
  Proof wrong_prefix = absence;
  wrong_prefix.leaf->key = flip_bit(absent, 0);
  Proof too_long = good;
  too_long.siblings.assign(257, Hash32{});
  Proof too_long_absent{std::vector<Hash32>(257, Hash32{}), std::nullopt};

  struct Case {
    const char* name;
    Hash32 key;
    std::optional<Bytes> value;
    const Proof& proof;
  };
  const Case cases[] = {
      {"other value", key, other_value, good},
      {"other key", flip_bit(key, 3), value, good},
      {"absence of a present key", key, std::nullopt, good},
      {"absence claimed for the leaf's own key", key, std::nullopt, absence},
      {"tampered sibling", key, value, flipped_sibling},
      {"extra level", key, value, extra_level},
      {"value without leaf", key, value, no_leaf},
      {"other leaf off the key's path", absent, std::nullopt, wrong_prefix},
      {"257 siblings", key, value, too_long},
      {"257 empty siblings for absence", absent, std::nullopt, too_long_absent},
  };
  for (const Case& c : cases) {
    std::optional<ByteSpan> v;
    if (c.value) v = ByteSpan(*c.value);
    EXPECT_FALSE(verify_proof(root, c.key, v, c.proof)) << c.name;
  }
}

TEST(VerifyProof, AcceptsAbsenceEndingInAnEmptyChainSibling) {
  // c leaves the chain above a and b at bit 200, into an empty subtree.
  Hash32 a = key_from(0x10);
  Hash32 b = flip_bit(a, 255);
  Hash32 c = flip_bit(a, 200);
  StateTree tree;
  Bytes v = bytes_of("x");
  tree.set(a, ByteSpan(v));
  tree.set(b, ByteSpan(v));
  Proof p = tree.prove(c);
  EXPECT_EQ(p.siblings.size(), 201u);
  EXPECT_FALSE(p.leaf.has_value());
  EXPECT_TRUE(verify_proof(tree.root(), c, std::nullopt, p));
}

TEST(ProofEncoding, RoundTripsAndRefusesMalformedBytes) {
  StateTree tree;
  Bytes v = bytes_of("v");
  tree.set(key_from(1), ByteSpan(v));
  tree.set(key_from(2), ByteSpan(v));
  for (const Proof& p : {tree.prove(key_from(1)), tree.prove(key_from(0x80)), Proof{}}) {
    Bytes encoded = encode_proof(p);
    EXPECT_EQ(encoded.size(), 4 + 32 * p.siblings.size() + (p.leaf ? 65 : 1));
    auto decoded = decode_proof(encoded);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, p);
  }
  Bytes encoded = encode_proof(tree.prove(key_from(1)));
  EXPECT_EQ(encoded[0], 7);  // keys 0x01.. and 0x02.. split at bit 6
  Bytes bad_flag = encode_proof(Proof{});
  bad_flag.back() = 2;
  EXPECT_EQ(decode_proof(bad_flag).error().kind, codec::DecodeError::Kind::kInvalidOption);
  Bytes extra = encoded;
  extra.push_back(0);
  EXPECT_EQ(decode_proof(extra).error().kind, codec::DecodeError::Kind::kNotAllBytesRead);
  Bytes huge_count = {0xff, 0xff, 0xff, 0xff, 0};
  EXPECT_EQ(decode_proof(huge_count).error().kind, codec::DecodeError::Kind::kUnexpectedLength);
}

}  // namespace
}  // namespace l1::state
