// Domain-tagged hash and list roots.
#include "codec/hash.h"

#include <gtest/gtest.h>

#include "util/hex.h"

namespace l1::codec {
namespace {

// These build expected roots by hand: leaves are hashed under kListLeaf and pairs under kListNode.
Hash32 node(const Hash32& a, const Hash32& b) { return hash_parts(Tag::kListNode, {a, b}); }
Hash32 leaf(const Hash32& a) { return hash(Tag::kListLeaf, a); }

TEST(Hash, IsBlake3DeriveKeyWithTheTagAsContext) {
  Bytes data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  // The lengths sit around the 64-byte block. The reference derives a key using the tag's text as
  // its context.
  for (std::size_t len : {0, 1, 63, 64, 65, 200}) {
    Blake3 reference = Blake3::derive_key("l1.tx.id.v1");
    reference.update(ByteSpan(data.data(), len));
    EXPECT_EQ(hash(Tag::kTxId, ByteSpan(data.data(), len)), reference.finalize()) << len;
  }
}

TEST(Hash, PartsEqualConcatenationAndTagsSeparate) {
  Bytes a = {1, 2, 3}, b(100, 7), ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(hash_parts(Tag::kTxId, {a, b}), hash(Tag::kTxId, ab));
  EXPECT_NE(hash(Tag::kTxId, ab), hash(Tag::kTxSighash, ab));
}

// Pairs form left to right, and an odd last item moves up alone. Three items give node(node(l0,
// l1), l2), and five give node(node(node(l0, l1), node(l2, l3)), l4). No items give Hash32{}.
TEST(Hash, ListRootShapes) {
  std::vector<Hash32> items(5);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].fill(static_cast<std::uint8_t>(i + 1));
  auto root = [&](std::size_t n) { return list_root(std::span<const Hash32>(items.data(), n)); };
  Hash32 l[5];
  for (int i = 0; i < 5; ++i) l[i] = leaf(items[i]);
  EXPECT_EQ(root(0), Hash32{});
  EXPECT_EQ(root(1), l[0]);
  EXPECT_EQ(root(2), node(l[0], l[1]));
  EXPECT_EQ(root(3), node(node(l[0], l[1]), l[2]));
  EXPECT_EQ(root(5), node(node(node(l[0], l[1]), node(l[2], l[3])), l[4]));
}

// Compares every pair of tags below kCount, so two tags sharing a text would fail.
TEST(Hash, EveryTagHasADistinctText) {
  for (int i = 0; i < static_cast<int>(Tag::kCount); ++i) {
    EXPECT_FALSE(tag_text(static_cast<Tag>(i)).empty());
    for (int j = 0; j < i; ++j) EXPECT_NE(tag_text(static_cast<Tag>(i)), tag_text(static_cast<Tag>(j)));
  }
}

}  // namespace
}  // namespace l1::codec
