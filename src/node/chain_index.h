// What the node remembers of every installed block besides the ledger: one
// compact summary per block, transaction, deployed contract and contract
// event, in chain order, with the lookups the explorer, the exchange indexer
// and the receipt route need. Grows as blocks are installed, at replay and
// after; never written to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/block.h"
#include "ledger/records/receipt.h"
#include "node/position_table.h"
#include "util/bytes.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::node {

// Addresses are stored once and referred to by number.
using AddressRef = std::uint32_t;
inline constexpr AddressRef kNoAddress = UINT32_MAX;
inline constexpr std::uint32_t kNoContract = UINT32_MAX;

struct BlockSummary {
  Hash32 hash{};
  std::uint64_t time_ms = 0;
  crypto::Address proposer{};
  std::uint64_t gas_used = 0;  // of all its receipts
  std::uint64_t first_tx = 0;  // position of its first transaction
  std::uint32_t signers = 0;   // entries of the commit that decided it
  std::uint32_t validators = 0;  // size of the set that decided it
  std::uint32_t round = 0;
  std::uint32_t tx_count = 0;
  std::uint32_t bytes = 0;  // encoded size of the block
  std::uint32_t signer_set = 0;  // ChainIndex::signer_set number of the deciding set
};

// The transaction kinds in the order of ledger::Action's alternatives.
enum class TxKind : std::uint8_t { kTransfer, kKeyChange, kStake, kUnstake, kRejoin, kNewContract, kContractCall };

// The address a transaction is aimed at and the coins it moves or stakes: a
// deployment aims at the contract it creates (sender and nonce), a stake at
// the validator key's address.
struct TxTarget {
  std::optional<crypto::Address> to;
  std::uint64_t amount = 0;
};
TxTarget tx_target(const ledger::TxBody& body);
TxKind tx_kind(const ledger::TxBody& body);

struct TxSummary {
  Hash32 id{};
  std::uint64_t height = 0;
  std::uint64_t amount = 0;  // moved or staked; 0 when the kind moves none
  std::uint64_t fee = 0;     // base fee plus gas fee
  std::uint64_t gas_used = 0;
  AddressRef from = 0;
  AddressRef to = kNoAddress;  // the kind's target, if it has one
  std::uint32_t first_event = 0;  // its receipt's events are events [first_event, first_event + event_count)
  std::uint8_t event_count = 0;
  TxKind kind = TxKind::kTransfer;
  bool ok = true;
};

struct ContractEntry {
  AddressRef address = 0;
  AddressRef deployer = 0;
  std::uint64_t height = 0;
  std::uint32_t code_size = 0;
};

struct EventEntry {
  std::uint64_t data_offset = 0;  // into the shared event data
  std::uint32_t tx = 0;           // position of the transaction that emitted it
  AddressRef contract = 0;
  std::uint16_t data_size = 0;
};

// Everything the index keeps under one address.
struct AddressEntry {
  crypto::Address address{};
  std::vector<std::uint32_t> activity;  // transactions it sent or is the target of, in order
  std::vector<std::uint32_t> events;    // events it emitted, in order
  std::uint32_t contract = kNoContract;  // its entry in contracts() when it was deployed
};

struct ReceiptEntry {
  std::uint64_t height = 0;
  ledger::Receipt receipt;
};

class ChainIndex {
 public:
  // Adds a block that has just become the tip: the commit that decided it,
  // the set that made that commit and its transactions' receipts (one each).
  void install(const ledger::Block& block, const validators::Commit& commit,
               const validators::ValidatorSet& deciding_set, std::span<const ledger::Receipt> receipts);

  // Blocks: height h is blocks()[h - 1].
  const std::vector<BlockSummary>& blocks() const { return blocks_; }
  std::uint64_t height() const { return blocks_.size(); }
  std::optional<std::uint64_t> height_of(const Hash32& block_hash) const;
  // The addresses of the set that decided a block, in validator order.
  const std::vector<AddressRef>& signer_set(std::uint32_t number) const { return signer_sets_[number]; }

  // Transactions in chain order: position p has seq p + 1.
  const std::vector<TxSummary>& txs() const { return txs_; }
  std::uint64_t tx_count() const { return txs_.size(); }
  std::optional<std::uint32_t> tx_position(const Hash32& id) const;
  // Position within its block.
  std::uint64_t index_in_block(std::uint32_t position) const;

  // The receipt as the block produced it, rebuilt from the summaries.
  ledger::Receipt receipt_at(std::uint32_t position) const;
  std::optional<ReceiptEntry> receipt(const Hash32& tx_id) const;

  const std::vector<ContractEntry>& contracts() const { return contracts_; }
  const std::vector<EventEntry>& events() const { return events_; }
  ByteSpan event_data(const EventEntry& event) const {
    return ByteSpan(event_data_).subspan(event.data_offset, event.data_size);
  }

  const crypto::Address& address(AddressRef ref) const { return addresses_[ref].address; }
  const AddressEntry* find(const crypto::Address& address) const;

  // Average of at most the last 20 block intervals in whole milliseconds;
  // nothing with fewer than two blocks.
  std::optional<std::uint64_t> average_block_ms() const;

 private:
  AddressRef intern(const crypto::Address& address);
  std::uint32_t signer_set_of(const validators::ValidatorSet& set);

  std::vector<BlockSummary> blocks_;
  std::unordered_map<Hash32, std::uint64_t, Hash32Hasher> block_heights_;
  std::vector<std::vector<AddressRef>> signer_sets_;
  validators::ValidatorSet last_set_;  // the members behind signer_sets_.back()

  std::vector<TxSummary> txs_;
  PositionTable tx_positions_;
  // Receipt outputs that are not empty, by transaction position.
  std::unordered_map<std::uint32_t, Bytes> outputs_;

  std::vector<ContractEntry> contracts_;
  std::vector<EventEntry> events_;
  Bytes event_data_;

  std::vector<AddressEntry> addresses_;
  std::unordered_map<crypto::Address, AddressRef, Hash32Hasher> address_refs_;
};

}  // namespace l1::node
