// What the node remembers of every installed block besides the ledger: a
// summary per block, the receipt of every transaction by id, and the count of
// transactions. Grows as blocks are installed, at replay and after.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ledger/records/block.h"
#include "ledger/records/receipt.h"
#include "util/bytes.h"

namespace l1::node {

struct BlockSummary {
  std::uint64_t height = 0;
  Hash32 hash{};
  std::uint64_t timestamp = 0;
  crypto::Address proposer{};
  std::uint32_t tx_count = 0;
};

struct ReceiptEntry {
  std::uint64_t height = 0;
  ledger::Receipt receipt;
};

class ChainIndex {
 public:
  // Adds a block that has just become the tip, with its transactions' receipts.
  void install(const ledger::Block& block, std::span<const ledger::Receipt> receipts);

  const std::vector<BlockSummary>& blocks() const { return blocks_; }
  const ReceiptEntry* receipt(const Hash32& tx_id) const;
  std::uint64_t tx_count() const { return tx_count_; }

  // Average of at most the last 20 block intervals in whole milliseconds;
  // nothing with fewer than two blocks.
  std::optional<std::uint64_t> average_block_ms() const;

 private:
  std::vector<BlockSummary> blocks_;
  std::unordered_map<Hash32, ReceiptEntry, Hash32Hasher> receipts_;
  std::uint64_t tx_count_ = 0;
};

}  // namespace l1::node
