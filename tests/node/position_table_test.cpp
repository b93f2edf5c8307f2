// Positions found again by the hashes their records hold.
#include "node/position_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/hash.h"

namespace l1::node {
namespace {

Hash32 hash_of_number(std::uint32_t n) {
  std::uint8_t le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return codec::hash(codec::Tag::kTxId, ByteSpan(le, 4));
}

TEST(PositionTableTest, FindsEveryPositionByItsHashThroughGrowth) {
  std::vector<Hash32> records;
  PositionTable table;
  auto hash_at = [&](std::uint32_t p) -> const Hash32& { return records[p]; };
  EXPECT_FALSE(table.find(hash_of_number(0), hash_at));
  for (std::uint32_t n = 0; n < 20'000; ++n) {
    records.push_back(hash_of_number(n));
    table.insert(n, records.back(), hash_at);
  }
  for (std::uint32_t n = 0; n < 20'000; ++n) ASSERT_EQ(table.find(records[n], hash_at), n);
  EXPECT_FALSE(table.find(hash_of_number(20'000), hash_at));

  // Only the first bytes pick the slot: hashes sharing them still differ.
  Hash32 twin = records[5];
  twin[31] ^= 1;
  EXPECT_FALSE(table.find(twin, hash_at));
  records.push_back(twin);
  table.insert(20'000, twin, hash_at);
  EXPECT_EQ(table.find(twin, hash_at), 20'000u);
  EXPECT_EQ(table.find(records[5], hash_at), 5u);

  // A hash seen again moves to its newest position.
  records.push_back(records[7]);
  table.insert(20'001, records[7], hash_at);
  EXPECT_EQ(table.find(records[7], hash_at), 20'001u);
}

}  // namespace
}  // namespace l1::node
