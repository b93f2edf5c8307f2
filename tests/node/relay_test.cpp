// The relay channel toward the peers keeps its bounds: past them the oldest
// waiting transaction makes room and is counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "node/relay.h"

namespace l1::node {
namespace {

Bytes item(std::uint8_t tag, std::size_t size) { return Bytes(size, tag); }

TEST(RelayChannel, DropsTheOldestPastItsBounds) {
  struct Case {
    const char* name;
    std::size_t max_items;
    std::size_t max_bytes;
    std::vector<std::size_t> sizes;      // sent in turn, tagged 1, 2, ...
    std::vector<std::uint8_t> expected;  // tags left, in order
  };
  const Case cases[] = {
      {"within both", 3, 100, {10, 10, 10}, {1, 2, 3}},
      {"by count", 3, 1'000, {10, 10, 10, 10, 10}, {3, 4, 5}},
      {"by bytes", 100, 25, {10, 10, 10}, {2, 3}},
      {"a large item pushes out several", 100, 25, {5, 5, 5, 20}, {3, 4}},
  };
  for (const Case& c : cases) {
    RelayChannel channel(c.max_items, c.max_bytes);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) channel.send(item(static_cast<std::uint8_t>(i + 1), c.sizes[i]));
    EXPECT_EQ(channel.dropped(), c.sizes.size() - c.expected.size()) << c.name;
    for (std::uint8_t tag : c.expected) {
      const Bytes got = channel.receive();
      ASSERT_FALSE(got.empty()) << c.name;
      EXPECT_EQ(got.front(), tag) << c.name;
      EXPECT_EQ(got.size(), c.sizes[tag - 1]) << c.name;
    }
    // Receiving frees room: the bounds hold again from empty.
    channel.send(item(9, c.max_bytes));
    EXPECT_EQ(channel.receive().front(), 9) << c.name;
    EXPECT_EQ(channel.dropped(), c.sizes.size() - c.expected.size()) << c.name;
  }
}

TEST(RelayChannel, HoldsTenThousandTransactionsByDefault) {
  RelayChannel channel;
  for (std::size_t i = 0; i < RelayChannel::kMaxItems + 5; ++i) channel.send(item(static_cast<std::uint8_t>(i), 1));
  EXPECT_EQ(channel.dropped(), 5u);
  EXPECT_EQ(channel.receive().front(), 5) << "the five oldest were dropped";
}

}  // namespace
}  // namespace l1::node
