// The transaction feed: its bounds, cursors that keep their meaning as the
// front is dropped, and the exact bytes of its answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/encoding.h"
#include "node/tx_feed.h"

namespace l1::node {
namespace {

// The answer read back: next cursor and the items.
struct Page {
  std::uint64_t next = 0;
  std::vector<Bytes> items;
};

std::uint64_t le(const Bytes& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}

Page parse(const Bytes& answer) {
  Page page;
  page.next = le(answer, 0, 8);
  const std::uint64_t count = le(answer, 8, 4);
  std::size_t at = 12;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t length = le(answer, at, 4);
    at += 4;
    page.items.emplace_back(answer.begin() + at, answer.begin() + at + length);
    at += length;
  }
  EXPECT_EQ(at, answer.size()) << "trailing bytes";
  return page;
}

// Item n: its number, 4 bytes.
Bytes item(std::uint32_t n) { return codec::encode(n, "encode item"); }

TEST(TxFeed, AnswerBytes) {
  TxFeed feed;
  feed.push({1, 2, 3});
  feed.push({4});
  const Bytes expected = {2, 0, 0, 0, 0, 0, 0, 0,  // next cursor
                          2, 0, 0, 0,              // count
                          3, 0, 0, 0, 1, 2, 3,     //
                          1, 0, 0, 0, 4};
  EXPECT_EQ(feed.read(0), expected);
  EXPECT_EQ(feed.read(2), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(TxFeed().read(0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TxFeed, CursorsAroundTheItemLimit) {
  TxFeed feed;
  for (std::uint32_t n = 0; n < TxFeed::kMaxItems; ++n) feed.push(item(n));
  EXPECT_EQ(feed.dropped(), 0u);
  feed.push(item(TxFeed::kMaxItems));
  EXPECT_EQ(feed.dropped(), 1u);
  EXPECT_EQ(feed.size(), TxFeed::kMaxItems);

  const struct {
    std::uint64_t cursor;
    std::size_t count;
    std::uint32_t first;  // number of the first item answered
  } cases[] = {
      {0, TxFeed::kMaxItems, 1},  // before the first item kept: from the first
      {1, TxFeed::kMaxItems, 1},
      {2, TxFeed::kMaxItems - 1, 2},
      {20'000, 1, 20'000},
      {20'001, 0, 0},  // the end
      {20'002, 0, 0},  // beyond the end
      {UINT64_MAX, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    const Page page = parse(feed.read(c.cursor));
    EXPECT_EQ(page.next, 20'001u);
    ASSERT_EQ(page.items.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(page.items.front(), item(c.first));
      EXPECT_EQ(page.items.back(), item(TxFeed::kMaxItems));
    }
  }
}

TEST(TxFeed, ByteLimitDropsTheOldest) {
  TxFeed feed;
  const std::size_t quarter = TxFeed::kMaxBytes / 4;
  for (std::uint8_t n = 0; n < 4; ++n) feed.push(Bytes(quarter, n));
  EXPECT_EQ(feed.total_bytes(), TxFeed::kMaxBytes);
  EXPECT_EQ(feed.dropped(), 0u);
  feed.push({9});
  EXPECT_EQ(feed.dropped(), 1u);
  EXPECT_EQ(feed.total_bytes(), 3 * quarter + 1);
  const Page page = parse(feed.read(0));
  EXPECT_EQ(page.next, 5u);
  ASSERT_EQ(page.items.size(), 4u);
  EXPECT_EQ(page.items.front(), Bytes(quarter, 1));
  EXPECT_EQ(page.items.back(), Bytes{9});
  // One item larger than the whole limit leaves nothing behind.
  feed.push(Bytes(TxFeed::kMaxBytes + 1, 7));
  EXPECT_EQ(feed.size(), 0u);
  EXPECT_EQ(feed.dropped(), 6u);
  EXPECT_EQ(parse(feed.read(3)).next, 6u);
}

}  // namespace
}  // namespace l1::node
