#include "node/chain_index.h"

#include <algorithm>

namespace l1::node {

void ChainIndex::install(const ledger::Block& block, std::span<const ledger::Receipt> receipts) {
  const ledger::Header& h = block.header;
  blocks_.push_back({h.height, h.hash(), h.timestamp, h.proposer, static_cast<std::uint32_t>(block.bodies.size())});
  const std::size_t n = std::min(block.bodies.size(), receipts.size());
  for (std::size_t i = 0; i < n; ++i) receipts_[block.bodies[i].id()] = {h.height, receipts[i]};
  tx_count_ += block.bodies.size();
}

const ReceiptEntry* ChainIndex::receipt(const Hash32& tx_id) const {
  auto it = receipts_.find(tx_id);
  return it == receipts_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> ChainIndex::average_block_ms() const {
  const std::size_t k = std::min<std::size_t>(blocks_.size(), 21);
  if (k < 2) return std::nullopt;
  const std::uint64_t newest = blocks_.back().timestamp;
  const std::uint64_t oldest = blocks_[blocks_.size() - k].timestamp;
  return (newest - oldest) / (k - 1);
}

}  // namespace l1::node
