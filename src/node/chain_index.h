// What the node remembers of every installed block besides the ledger: one
// compact summary per block, transaction, deployed contract and contract
// event, in chain order, with the lookups the explorer, the exchange indexer
// and the receipt route need. Grows as blocks are installed, at replay and
// after. Attached to a file, it appends what each block added to the file,
// so a restart loads it instead of rebuilding it from the blocks. It may
// start above height 0 (a node that synced its state holds no earlier
// blocks): heights and positions stay those of the whole chain, and the
// ones below its base are simply not held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/block.h"
#include "ledger/records/receipt.h"
#include "node/index_file.h"
#include "node/index_record.h"
#include "node/position_table.h"
#include "util/bytes.h"
#include "util/result.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::node {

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

// Everything the index keeps under one address. Positions are those of the
// whole chain, and only held ones are listed.
struct AddressEntry {
  crypto::Address address{};
  std::vector<std::uint32_t> activity;  // transactions it sent or is the target of, in order
  std::vector<std::uint32_t> events;    // events it emitted, in order
  std::uint32_t contract = kNoContract;  // its number in contract() when it was deployed
};

struct ReceiptEntry {
  std::uint64_t height = 0;
  ledger::Receipt receipt;
};

// Not thread-safe: every call runs under the node lock. Held are heights
// base().height + 1 to height(), transaction positions base().txs to
// tx_count() - 1, and likewise events and contracts; the accessors that take
// a number want a held one and stop the process otherwise, the find_ ones
// answer nothing for numbers not held.
class ChainIndex {
 public:
  // In memory only, from the genesis.
  ChainIndex() = default;
  // In memory only, holding nothing at or below `base`.
  explicit ChainIndex(const IndexBase& base) : base_(base) {}

  // Loads the index file `file` up to height `up_to_height`, checking every
  // record, cuts off whatever follows and stays attached to the file for
  // the blocks installed next. Errors (the caller then rebuilds the index
  // from the blocks): "cannot open the chain index: {}", "cannot read the
  // chain index ({})", "the chain index has no valid header", "the chain
  // index starts above height {}", "the chain index ends at height {}" (when
  // it holds fewer blocks), "the chain index is torn at height {}", "the
  // chain index is corrupt at height {}", "the chain index is corrupt" (for
  // an address listed twice), "cannot cut the chain index: {}". The caller
  // checks that the loaded index belongs to its chain, e.g. that lengths()
  // equals what it recorded at that height.
  static Result<ChainIndex, std::string> open(const std::filesystem::path& file, std::uint64_t up_to_height);

  // A fresh file at `file` (replacing one there) for an index above `base`,
  // base all zero for one from the genesis; made durable with its folder.
  // Error: "cannot create the chain index: {}".
  static Result<ChainIndex, std::string> create(const std::filesystem::path& file, const IndexBase& base);

  // Adds a block that has just become the tip: the commit that decided it,
  // the set that made that commit and its transactions' receipts (one each).
  // When attached, the block's record is written first; a failed write
  // stops the process ("cannot write the chain index ({}); is the disk
  // full?").
  void install(const ledger::Block& block, const validators::Commit& commit,
               const validators::ValidatorSet& deciding_set, std::span<const ledger::Receipt> receipts);

  // Makes every record written so far durable (a data flush); nothing for
  // an index in memory. A failure stops the process ("cannot flush the
  // chain index ({})").
  void flush();
  // The same flush, to be run later on another thread (see IndexSync).
  IndexSync sync_later() const { return file_.sync_later(); }
  bool attached() const { return file_.attached(); }

  const IndexBase& base() const { return base_; }
  // The numbers at the tip, with the tip's hash: the base of an index that
  // would continue this one.
  IndexBase lengths() const;

  std::uint64_t height() const { return base_.height + blocks_.size(); }
  const BlockSummary& block(std::uint64_t height) const;
  const BlockSummary* find_block(std::uint64_t height) const;
  std::optional<std::uint64_t> height_of(const Hash32& block_hash) const;
  // The addresses of the set that decided a block, in validator order.
  const std::vector<AddressRef>& signer_set(std::uint32_t number) const { return signer_sets_[number]; }

  // Transactions in chain order: position p has seq p + 1.
  std::uint64_t tx_count() const { return base_.txs + txs_.size(); }
  const TxSummary& tx(std::uint64_t position) const;
  std::optional<std::uint32_t> tx_position(const Hash32& id) const;
  // Position within its block.
  std::uint64_t index_in_block(std::uint32_t position) const;

  // The receipt as the block produced it, rebuilt from the summaries.
  ledger::Receipt receipt_at(std::uint32_t position) const;
  std::optional<ReceiptEntry> receipt(const Hash32& tx_id) const;

  std::uint64_t contract_count() const { return base_.contracts + contracts_.size(); }
  const ContractEntry& contract(std::uint64_t number) const;
  std::uint64_t event_count() const { return base_.events + events_.size(); }
  const EventEntry& event(std::uint64_t position) const;
  ByteSpan event_data(const EventEntry& event) const {
    return ByteSpan(event_data_).subspan(event.data_offset, event.data_size);
  }

  const crypto::Address& address(AddressRef ref) const { return addresses_[ref].address; }
  const AddressEntry* find(const crypto::Address& address) const;

  // Average of at most the last 20 held block intervals in whole
  // milliseconds; nothing with fewer than two held blocks.
  std::optional<std::uint64_t> average_block_ms() const;

 private:
  // Appends a block's record to the lists; false, with nothing changed, for
  // a record that does not fit them. The transaction and address lookups
  // follow in link().
  bool add(IndexRecord& record);
  // Enters the transactions and addresses from these list indexes on in
  // the lookups; false when an address was listed before.
  bool link(std::size_t first_tx, std::size_t first_address);
  // Whether `set` has the members of the last signer set.
  bool same_set(const validators::ValidatorSet& set) const;

  IndexBase base_;
  IndexFile file_;
  Bytes frame_;  // the record being written, kept for its capacity

  std::vector<BlockSummary> blocks_;
  std::unordered_map<Hash32, std::uint64_t, Hash32Hasher> block_heights_;
  std::vector<std::vector<AddressRef>> signer_sets_;
  // The members behind signer_sets_.back(), once installed in this process.
  validators::ValidatorSet last_set_;

  std::vector<TxSummary> txs_;
  PositionTable tx_positions_;  // of list indexes into txs_
  // Receipt outputs that are not empty, by transaction position.
  std::unordered_map<std::uint32_t, Bytes> outputs_;

  std::vector<ContractEntry> contracts_;
  std::vector<EventEntry> events_;
  Bytes event_data_;

  std::vector<AddressEntry> addresses_;
  std::unordered_map<crypto::Address, AddressRef, Hash32Hasher> address_refs_;
};

}  // namespace l1::node
