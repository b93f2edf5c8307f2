// Signed transactions waiting for a block, in the order they were admitted.
#pragma once

#include <cstddef>
#include <vector>

#include "ledger/records/transaction.h"
#include "util/bytes.h"

namespace l1::node {

struct PoolEntry {
  ledger::Transaction tx;
  Bytes bytes;  // as submitted (canonical)
  Hash32 id{};
};

class TxPool {
 public:
  static constexpr std::size_t kMaxEntries = 20'000;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<PoolEntry>& entries() const { return entries_; }

 private:
  std::vector<PoolEntry> entries_;
};

}  // namespace l1::node
