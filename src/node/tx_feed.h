// The transaction feed: the raw bytes of every admitted transaction, newest
// last, that peers page through by cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "util/bytes.h"

namespace l1::node {

// Needs the node lock like the rest of the node state. Item k of the queue
// has cursor dropped() + k, so a cursor handed out keeps its meaning.
class TxFeed {
 public:
  static constexpr std::size_t kMaxItems = 20'000;
  static constexpr std::size_t kMaxBytes = 16'777'216;

  // Appends, then drops from the front while the feed holds more than
  // kMaxItems items or kMaxBytes bytes.
  void push(Bytes raw);

  // The answer to a peer asking from `cursor`: next cursor (8 bytes, little
  // endian), count (4), then per transaction its length (4) and its bytes as
  // submitted. A cursor before the first item reads from the first; one past
  // the end reads nothing.
  Bytes read(std::uint64_t cursor) const;

  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t next_cursor() const { return dropped_ + items_.size(); }
  std::size_t size() const { return items_.size(); }
  std::size_t total_bytes() const { return bytes_; }

 private:
  std::deque<Bytes> items_;
  std::uint64_t dropped_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace l1::node
