// The in-memory index of installed blocks: summaries appended in chain order
// and the maps that find them again.
#include "node/chain_index.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "codec/encoding.h"
#include "ledger/execution/contract.h"
#include "ledger/execution/gas.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

std::uint32_t checked_u32(std::uint64_t n) {
  if (n >= std::numeric_limits<std::uint32_t>::max()) fatal("explorer index is full");
  return static_cast<std::uint32_t>(n);
}

bool same_members(const validators::ValidatorSet& a, const validators::ValidatorSet& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].policy == b[i].policy)) return false;
  }
  return true;
}

}  // namespace

TxTarget tx_target(const ledger::TxBody& body) {
  struct Visitor {
    const ledger::TxBody& body;
    TxTarget operator()(const ledger::Transfer& a) const { return {a.to, a.amount}; }
    TxTarget operator()(const ledger::SetPolicy&) const { return {}; }
    TxTarget operator()(const ledger::Stake& a) const { return {a.validator_policy.address(), a.amount}; }
    TxTarget operator()(const ledger::Unstake& a) const { return {a.validator, 0}; }
    TxTarget operator()(const ledger::Unjail& a) const { return {a.validator, 0}; }
    TxTarget operator()(const ledger::Deploy& a) const {
      return {ledger::contract_address(body.from, body.nonce), a.value};
    }
    TxTarget operator()(const ledger::Call& a) const { return {a.contract, a.value}; }
  };
  return std::visit(Visitor{body}, body.action);
}

TxKind tx_kind(const ledger::TxBody& body) { return static_cast<TxKind>(body.action.index()); }

void ChainIndex::install(const ledger::Block& block, const validators::Commit& commit,
                         const validators::ValidatorSet& deciding_set, std::span<const ledger::Receipt> receipts) {
  if (receipts.size() != block.bodies.size() || block.witnesses.size() != block.bodies.size()) {
    fatal("a receipt for every installed transaction");
  }
  const ledger::Header& header = block.header;
  const std::uint64_t first_tx = txs_.size();
  checked_u32(first_tx + block.bodies.size());

  BlockSummary summary;
  summary.hash = header.hash();
  summary.time_ms = header.timestamp;
  summary.proposer = header.proposer;
  summary.first_tx = first_tx;
  summary.signers = static_cast<std::uint32_t>(commit.signatures.size());
  summary.validators = static_cast<std::uint32_t>(deciding_set.size());
  summary.round = commit.round;
  summary.tx_count = static_cast<std::uint32_t>(block.bodies.size());
  summary.bytes = static_cast<std::uint32_t>(codec::encoded_size(block));
  summary.signer_set = signer_set_of(deciding_set);

  for (std::size_t i = 0; i < block.bodies.size(); ++i) {
    const ledger::TxBody& body = block.bodies[i];
    const ledger::Receipt& receipt = receipts[i];
    const auto position = static_cast<std::uint32_t>(txs_.size());
    const TxTarget target = tx_target(body);

    TxSummary tx;
    tx.id = body.id();
    tx.height = header.height;
    tx.amount = target.amount;
    const std::uint64_t size = codec::encoded_size(body) + codec::encoded_size(block.witnesses[i]);
    tx.fee = ledger::base_fee(size) + ledger::gas_fee(receipt.gas_used);
    tx.gas_used = receipt.gas_used;
    tx.from = intern(body.from);
    tx.kind = tx_kind(body);
    tx.ok = receipt.success;
    tx.first_event = checked_u32(events_.size());
    if (receipt.events.size() > ledger::kMaxEventsPerContext) fatal("events per receipt are bounded");
    tx.event_count = static_cast<std::uint8_t>(receipt.events.size());
    addresses_[tx.from].activity.push_back(position);
    if (target.to) {
      tx.to = intern(*target.to);
      if (tx.to != tx.from) addresses_[tx.to].activity.push_back(position);
    }
    summary.gas_used += receipt.gas_used;
    if (!receipt.output.empty()) outputs_[position] = receipt.output;

    if (receipt.created && std::holds_alternative<ledger::Deploy>(body.action)) {
      const auto number = checked_u32(contracts_.size());
      contracts_.push_back({tx.to, tx.from, header.height,
                            static_cast<std::uint32_t>(std::get<ledger::Deploy>(body.action).code.size())});
      addresses_[tx.to].contract = number;
    }
    for (const ledger::Event& event : receipt.events) {
      const AddressRef contract = intern(event.contract);
      addresses_[contract].events.push_back(checked_u32(events_.size()));
      events_.push_back({event_data_.size(), position, contract, static_cast<std::uint16_t>(event.data.size())});
      event_data_.insert(event_data_.end(), event.data.begin(), event.data.end());
    }
    txs_.push_back(tx);
    tx_positions_.insert(position, txs_.back().id, [this](std::uint32_t p) -> const Hash32& { return txs_[p].id; });
  }
  block_heights_[summary.hash] = header.height;
  blocks_.push_back(summary);
}

std::optional<std::uint64_t> ChainIndex::height_of(const Hash32& block_hash) const {
  auto it = block_heights_.find(block_hash);
  if (it == block_heights_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> ChainIndex::tx_position(const Hash32& id) const {
  return tx_positions_.find(id, [this](std::uint32_t p) -> const Hash32& { return txs_[p].id; });
}

std::uint64_t ChainIndex::index_in_block(std::uint32_t position) const {
  return position - blocks_[txs_[position].height - 1].first_tx;
}

ledger::Receipt ChainIndex::receipt_at(std::uint32_t position) const {
  const TxSummary& tx = txs_[position];
  ledger::Receipt receipt;
  receipt.success = tx.ok;
  receipt.gas_used = tx.gas_used;
  if (auto it = outputs_.find(position); it != outputs_.end()) receipt.output = it->second;
  for (std::uint32_t e = tx.first_event; e < tx.first_event + tx.event_count; ++e) {
    const ByteSpan data = event_data(events_[e]);
    receipt.events.push_back({address(events_[e].contract), Bytes(data.begin(), data.end())});
  }
  if (tx.kind == TxKind::kNewContract && tx.ok) receipt.created = address(tx.to);
  return receipt;
}

std::optional<ReceiptEntry> ChainIndex::receipt(const Hash32& tx_id) const {
  const std::optional<std::uint32_t> position = tx_position(tx_id);
  if (!position) return std::nullopt;
  return ReceiptEntry{txs_[*position].height, receipt_at(*position)};
}

const AddressEntry* ChainIndex::find(const crypto::Address& address) const {
  auto it = address_refs_.find(address);
  return it == address_refs_.end() ? nullptr : &addresses_[it->second];
}

std::optional<std::uint64_t> ChainIndex::average_block_ms() const {
  const std::size_t k = std::min<std::size_t>(blocks_.size(), 21);
  if (k < 2) return std::nullopt;
  const std::uint64_t newest = blocks_.back().time_ms;
  const std::uint64_t oldest = blocks_[blocks_.size() - k].time_ms;
  return (newest - oldest) / (k - 1);
}

AddressRef ChainIndex::intern(const crypto::Address& address) {
  auto [it, added] = address_refs_.try_emplace(address, static_cast<AddressRef>(addresses_.size()));
  if (added) {
    checked_u32(addresses_.size());
    addresses_.push_back(AddressEntry{address, {}, {}, kNoContract});
  }
  return it->second;
}

// Sets change rarely, so consecutive blocks share one list of addresses.
std::uint32_t ChainIndex::signer_set_of(const validators::ValidatorSet& set) {
  if (!signer_sets_.empty() && same_members(last_set_, set)) return static_cast<std::uint32_t>(signer_sets_.size() - 1);
  std::vector<AddressRef> members;
  members.reserve(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) members.push_back(intern(set[i].policy.address()));
  signer_sets_.push_back(std::move(members));
  last_set_ = set;
  return static_cast<std::uint32_t>(signer_sets_.size() - 1);
}

}  // namespace l1::node
