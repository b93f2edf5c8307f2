// The index of installed blocks: each block becomes one record of what it
// adds, written to the index file when attached, then appended to the lists;
// loading the file appends the same records and builds the maps once.
#include "node/chain_index.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "codec/encoding.h"
#include "ledger/execution/contract.h"
#include "ledger/execution/gas.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

// Stops the process when n reaches UINT32_MAX, so every value it returns is strictly below that.
std::uint32_t checked_u32(std::uint64_t n) {
  if (n >= std::numeric_limits<std::uint32_t>::max()) fatal("explorer index is full");
  return static_cast<std::uint32_t>(n);
}

// Chain positions and counts of transactions, events and contracts must stay strictly below this,
// because every check uses >=.
constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();

// Compares policies pair by pair in order, so the same members in another order count as a
// different set and get a new signer list.
bool same_members(const validators::ValidatorSet& a, const validators::ValidatorSet& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].policy == b[i].policy)) return false;
  }
  return true;
}

// Record indexes into a block's transactions: ascending and in range.
template <class Entry>
bool ascending_below(const std::vector<Entry>& entries, std::size_t count) {
  // In a block of 6 transactions, indexes 0, 2, 5 pass, while 2, 2 or a 6 fail.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].index >= count || (i > 0 && entries[i].index <= entries[i - 1].index)) return false;
  }
  return true;
}

}  // namespace

// A SetPolicy leaves `to` empty, which install turns into kNoAddress. Unstake and Unjail aim at
// the validator and move 0. A deployment's target is derived from the sender and nonce.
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

// The kind is the action variant's alternative index cast directly, so TxKind's values must follow
// the order of the alternatives in body.action.
TxKind tx_kind(const ledger::TxBody& body) { return static_cast<TxKind>(body.action.index()); }

Result<ChainIndex, std::string> ChainIndex::open(const std::filesystem::path& file, std::uint64_t up_to_height) {
  IndexBase base;
  auto opened = IndexFile::open(file, base);
  if (!opened) return Err{opened.error()};
  // This check also keeps up_to_height - base.height below from wrapping.
  if (base.height > up_to_height) return Err{"the chain index starts above height " + std::to_string(up_to_height)};
  ChainIndex index(base);
  // Each stored record goes through add in height order. The lookups are built only once, after
  // loading, instead of per block.
  IndexRecord record;  // reused, so its lists keep their room
  auto loaded = opened->load(base.height + 1, up_to_height - base.height, [&](ByteSpan payload) {
    codec::Reader reader(payload);
    reader(record);
    // A record is rejected when it does not decode fully, has trailing bytes, skips a height or
    // does not fit the lists.
    return !reader.failed() && reader.remaining() == 0 && record.height == index.height() + 1 && index.add(record);
  });
  if (!loaded) return Err{loaded.error()};
  // Both lookups are sized from the loaded lists before link fills them, so they are not resized
  // while filling.
  index.address_refs_.reserve(index.addresses_.size());
  const auto id_of = [&index](std::uint32_t p) -> const Hash32& { return index.txs_[p].id; };
  index.tx_positions_.reserve(index.txs_.size(), id_of);
  // link from 0 enters every loaded transaction and address. It fails only when an address was
  // stored twice.
  if (!index.link(0, 0)) return Err{std::string("the chain index is corrupt")};
  index.file_ = std::move(*opened);
  return index;
}

// The new index holds nothing above `base` and stays attached, so the next install writes the
// first record.
Result<ChainIndex, std::string> ChainIndex::create(const std::filesystem::path& file, const IndexBase& base) {
  auto made = IndexFile::create(file, base);
  if (!made) return Err{made.error()};
  ChainIndex index(base);
  index.file_ = std::move(*made);
  return index;
}

// Builds one IndexRecord for the block, writes it when attached, then adds it and links only the
// new entries. Any inconsistency is fatal because the block is already installed.
void ChainIndex::install(const ledger::Block& block, const validators::Commit& commit,
                         const validators::ValidatorSet& deciding_set, std::span<const ledger::Receipt> receipts) {
  if (receipts.size() != block.bodies.size() || block.witnesses.size() != block.bodies.size()) {
    fatal("a receipt for every installed transaction");
  }
  const ledger::Header& header = block.header;
  // The result is discarded; the check runs before anything is built or written, so an overflow
  // stops the process first.
  checked_u32(tx_count() + block.bodies.size());

  IndexRecord record;
  // Addresses this block meets first, numbered after the known ones.
  std::unordered_map<crypto::Address, AddressRef, Hash32Hasher> fresh;
  // A known address reuses its ref. A new one is numbered after the known list and those already
  // new in this block: with 10 known, the first new address gets 10 and the next gets 11. A repeat
  // within the block gets the same number through `fresh`.
  auto ref = [&](const crypto::Address& address) {
    if (auto known = address_refs_.find(address); known != address_refs_.end()) return known->second;
    auto [it, added] = fresh.try_emplace(address, 0);
    if (added) {
      it->second = checked_u32(addresses_.size() + record.new_addresses.size());
      record.new_addresses.push_back(address);
    }
    return it->second;
  };

  record.height = header.height;
  record.hash = header.hash();
  record.time_ms = header.timestamp;
  record.proposer = header.proposer;
  record.signers = static_cast<std::uint32_t>(commit.signatures.size());
  record.validators = static_cast<std::uint32_t>(deciding_set.size());
  record.round = commit.round;
  record.bytes = static_cast<std::uint32_t>(codec::encoded_size(block));
  // A signer list is written only when the deciding set differs from the last one. The first block
  // always writes one, since add refuses a record without a list when none exists.
  if (!signer_sets_.empty() && same_set(deciding_set)) {
    // After open, last_set_ is empty and same_set compares addresses only. Keeping the set lets
    // later blocks compare full policies.
    if (last_set_.size() == 0) last_set_ = deciding_set;
  } else {
    std::vector<AddressRef> members;
    members.reserve(deciding_set.size());
    for (std::size_t i = 0; i < deciding_set.size(); ++i) members.push_back(ref(deciding_set[i].policy.address()));
    record.signer_set = std::move(members);
    last_set_ = deciding_set;
  }

  record.txs.reserve(block.bodies.size());
  for (std::size_t i = 0; i < block.bodies.size(); ++i) {
    const ledger::TxBody& body = block.bodies[i];
    const ledger::Receipt& receipt = receipts[i];
    const TxTarget target = tx_target(body);
    TxRecord tx;
    tx.id = body.id();
    tx.amount = target.amount;
    // The base fee is charged on the encoded size of the body together with its witness.
    const std::uint64_t size = codec::encoded_size(body) + codec::encoded_size(block.witnesses[i]);
    tx.fee = ledger::base_fee(size) + ledger::gas_fee(receipt.gas_used);
    tx.gas_used = receipt.gas_used;
    tx.from = ref(body.from);
    if (target.to) tx.to = ref(*target.to);
    tx.kind = tx_kind(body);
    tx.ok = receipt.success;
    // event_count is stored in eight bits, so the bound is checked before the narrowing cast.
    if (receipt.events.size() > ledger::kMaxEventsPerContext) fatal("events per receipt are bounded");
    tx.event_count = static_cast<std::uint8_t>(receipt.events.size());
    const auto index = static_cast<std::uint32_t>(i);
    // Empty outputs are not recorded; receipt_at gives an empty output when none is found.
    if (!receipt.output.empty()) record.outputs.push_back({index, receipt.output});
    if (receipt.created && std::holds_alternative<ledger::Deploy>(body.action)) {
      record.deploys.push_back({index, static_cast<std::uint32_t>(std::get<ledger::Deploy>(body.action).code.size())});
    }
    for (const ledger::Event& event : receipt.events) {
      // Each event's size is stored in 16 bits.
      if (event.data.size() > ledger::kMaxEventData) fatal("event data is bounded");
      record.events.push_back({ref(event.contract), static_cast<std::uint16_t>(event.data.size())});
      record.event_data.insert(record.event_data.end(), event.data.begin(), event.data.end());
    }
    record.txs.push_back(tx);
  }
  // These checks run before the write, so a full index stops the process instead of writing a
  // record that add would refuse.
  checked_u32(event_count() + record.events.size());
  checked_u32(contract_count() + record.deploys.size());

  // The disk first: memory never holds a block the file lacks.
  if (file_.attached()) {
    codec::encode_into(file_.start_record(), record, "encode index record");
    file_.append();
  }
  // These are taken before add so that link enters only this block's transactions and new
  // addresses.
  const std::size_t first_tx = txs_.size();
  const std::size_t first_address = addresses_.size();
  // After the write, a refused record would leave the file ahead of memory, so the process stops.
  if (!add(record) || !link(first_tx, first_address)) fatal("an installed block fits the chain index");
}

void ChainIndex::flush() {
  if (file_.attached()) file_.flush();
}

IndexBase ChainIndex::lengths() const {
  // With no block held, the tip is the base's block hash.
  const Hash32& tip = blocks_.empty() ? base_.block_hash : blocks_.back().hash;
  return {height(), tx_count(), event_count(), contract_count(), tip};
}

// Every check runs before anything changes, so a false answer leaves the lists untouched.
bool ChainIndex::add(IndexRecord& record) {
  const std::uint64_t address_count = addresses_.size() + record.new_addresses.size();
  // Address refs must stay below kNoAddress, the marker for a missing target.
  if (address_count >= kNoAddress) return false;
  const auto known = [&](AddressRef ref) { return ref < address_count; };
  // A record either carries a new signer list, which must be non-empty, hold at most
  // kMaxValidators members and name only known addresses, or reuses the last list, which must
  // exist.
  if (record.signer_set) {
    const std::vector<AddressRef>& members = *record.signer_set;
    if (members.empty() || members.size() > validators::kMaxValidators ||
        !std::all_of(members.begin(), members.end(), known)) {
      return false;
    }
  } else if (signer_sets_.empty()) {
    return false;
  }
  const std::uint64_t first_tx = tx_count();
  // Positions must stay below kMaxPosition so that they fit in 32 bits.
  if (first_tx + record.txs.size() >= kMaxPosition) return false;
  std::uint64_t events = 0;
  for (const TxRecord& tx : record.txs) {
    // Every kind but a key change has a target.
    const bool aimed = tx.kind != TxKind::kKeyChange;
    // A transaction must have a target exactly when its kind is not kKeyChange, and every ref must
    // name a known address.
    if (!known(tx.from) || aimed != (tx.to != kNoAddress) || (aimed && !known(tx.to)) ||
        tx.event_count > ledger::kMaxEventsPerContext) {
      return false;
    }
    events += tx.event_count;
  }
  // The per-transaction counts must add up to the events listed, so the loop below consumes
  // exactly record.events.
  if (events != record.events.size() || event_count() + events >= kMaxPosition) return false;
  std::uint64_t data = 0;
  for (const EventRecord& event : record.events) {
    if (!known(event.contract)) return false;
    data += event.data_size;
  }
  // The data sizes must add up to the data bytes, so each event's offset and size fall inside
  // event_data_.
  if (data != record.event_data.size()) return false;
  if (!ascending_below(record.outputs, record.txs.size()) || !ascending_below(record.deploys, record.txs.size()) ||
      contract_count() + record.deploys.size() >= kMaxPosition) {
    return false;
  }
  for (const OutputRecord& output : record.outputs) {
    if (output.output.empty()) return false;
  }
  // A deployment must point at a successful kNewContract transaction with a target, because that
  // target becomes the contract's address.
  for (const DeployRecord& deploy : record.deploys) {
    const TxRecord& tx = record.txs[deploy.index];
    if (tx.kind != TxKind::kNewContract || !tx.ok || tx.to == kNoAddress) return false;
  }

  const std::uint64_t height = record.height;
  // New addresses take refs equal to their list indexes, matching the numbering that install's ref
  // gave them.
  for (const crypto::Address& address : record.new_addresses) addresses_.push_back({address, {}, {}, kNoContract});
  if (record.signer_set) signer_sets_.push_back(std::move(*record.signer_set));

  BlockSummary summary;
  summary.hash = record.hash;
  summary.time_ms = record.time_ms;
  summary.proposer = record.proposer;
  summary.first_tx = first_tx;
  summary.signers = record.signers;
  summary.validators = record.validators;
  summary.round = record.round;
  summary.tx_count = static_cast<std::uint32_t>(record.txs.size());
  summary.bytes = record.bytes;
  // This is the number of the list just appended or, when the record carries none, of the last
  // one; the checks above ensure one exists.
  summary.signer_set = static_cast<std::uint32_t>(signer_sets_.size() - 1);

  // Events are numbered in chain order: with base.events 100 and 5 held, this block's first event
  // is 105.
  auto next_event = static_cast<std::uint32_t>(event_count());
  std::uint64_t data_offset = event_data_.size();
  std::size_t event_record = 0;
  for (std::size_t i = 0; i < record.txs.size(); ++i) {
    const TxRecord& r = record.txs[i];
    const auto position = static_cast<std::uint32_t>(first_tx + i);
    addresses_[r.from].activity.push_back(position);
    // A transaction sent to its own sender is listed only once in that address's activity.
    if (r.to != kNoAddress && r.to != r.from) addresses_[r.to].activity.push_back(position);
    summary.gas_used += r.gas_used;
    TxSummary tx;
    tx.id = r.id;
    tx.height = height;
    tx.amount = r.amount;
    tx.fee = r.fee;
    tx.gas_used = r.gas_used;
    tx.from = r.from;
    tx.to = r.to;
    tx.first_event = next_event;
    tx.event_count = r.event_count;
    tx.kind = r.kind;
    tx.ok = r.ok;
    // Events are consumed in order, so a record's events must be grouped by transaction, in
    // transaction order.
    for (std::uint8_t k = 0; k < r.event_count; ++k) {
      const EventRecord& event = record.events[event_record++];
      addresses_[event.contract].events.push_back(next_event++);
      // data_offset indexes event_data_ itself, not the whole chain, and starts at its current
      // size.
      events_.push_back({data_offset, position, event.contract, event.data_size});
      data_offset += event.data_size;
    }
    txs_.push_back(tx);
  }
  event_data_.insert(event_data_.end(), record.event_data.begin(), record.event_data.end());
  for (OutputRecord& output : record.outputs) {
    outputs_[static_cast<std::uint32_t>(first_tx + output.index)] = std::move(output.output);
  }
  for (const DeployRecord& deploy : record.deploys) {
    const TxRecord& tx = record.txs[deploy.index];
    // The contract's number is the count before the push, matching contract() numbering.
    addresses_[tx.to].contract = static_cast<std::uint32_t>(contract_count());
    contracts_.push_back({tx.to, tx.from, height, deploy.code_size});
  }
  blocks_.push_back(summary);
  // A repeated hash would overwrite the earlier height.
  block_heights_[summary.hash] = height;
  return true;
}

bool ChainIndex::link(std::size_t first_tx, std::size_t first_address) {
  // tx_positions_ stores list indexes, not chain positions; id_of resolves a stored index back to
  // its id for the table.
  const auto id_of = [this](std::uint32_t p) -> const Hash32& { return txs_[p].id; };
  for (std::size_t t = first_tx; t < txs_.size(); ++t) {
    tx_positions_.insert(static_cast<std::uint32_t>(t), txs_[t].id, id_of);
  }
  for (std::size_t a = first_address; a < addresses_.size(); ++a) {
    // An address already present makes the whole index invalid.
    if (!address_refs_.try_emplace(addresses_[a].address, static_cast<AddressRef>(a)).second) return false;
  }
  return true;
}

// Sets change rarely, so consecutive blocks share one list of addresses.
// After loading, the members are known by address only.
bool ChainIndex::same_set(const validators::ValidatorSet& set) const {
  // A set kept in this process compares full policies. After loading, only the addresses in the
  // last stored list are compared.
  if (last_set_.size() != 0) return same_members(last_set_, set);
  // Callers reach this line only when signer_sets_ is not empty.
  const std::vector<AddressRef>& members = signer_sets_.back();
  if (members.size() != set.size()) return false;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (addresses_[members[i]].address != set[i].policy.address()) return false;
  }
  return true;
}

const BlockSummary* ChainIndex::find_block(std::uint64_t height) const {
  if (height <= base_.height || height > this->height()) return nullptr;
  // With base height 1000, height 1001 is blocks_[0].
  return &blocks_[height - base_.height - 1];
}

const BlockSummary& ChainIndex::block(std::uint64_t height) const {
  const BlockSummary* found = find_block(height);
  if (found == nullptr) fatal("chain index height not held");
  return *found;
}

std::optional<std::uint64_t> ChainIndex::height_of(const Hash32& block_hash) const {
  auto it = block_heights_.find(block_hash);
  if (it == block_heights_.end()) return std::nullopt;
  return it->second;
}

const TxSummary& ChainIndex::tx(std::uint64_t position) const {
  // Subtracting base.txs turns a chain position into a list index.
  if (position < base_.txs || position >= tx_count()) fatal("chain index position not held");
  return txs_[position - base_.txs];
}

std::optional<std::uint32_t> ChainIndex::tx_position(const Hash32& id) const {
  const auto found = tx_positions_.find(id, [this](std::uint32_t p) -> const Hash32& { return txs_[p].id; });
  if (!found) return std::nullopt;
  // The table answers a list index; adding base.txs gives the chain position.
  return static_cast<std::uint32_t>(base_.txs + *found);
}

std::uint64_t ChainIndex::index_in_block(std::uint32_t position) const {
  // Both values are chain positions, so the difference is the index within the block.
  return position - block(tx(position).height).first_tx;
}

const ContractEntry& ChainIndex::contract(std::uint64_t number) const {
  if (number < base_.contracts || number >= contract_count()) fatal("chain index contract not held");
  return contracts_[number - base_.contracts];
}

const EventEntry& ChainIndex::event(std::uint64_t position) const {
  if (position < base_.events || position >= event_count()) fatal("chain index event not held");
  return events_[position - base_.events];
}

ledger::Receipt ChainIndex::receipt_at(std::uint32_t position) const {
  const TxSummary& summary = tx(position);
  ledger::Receipt receipt;
  receipt.success = summary.ok;
  receipt.gas_used = summary.gas_used;
  if (auto it = outputs_.find(position); it != outputs_.end()) receipt.output = it->second;
  // A transaction's events are contiguous, starting at first_event.
  for (std::uint32_t e = summary.first_event; e < summary.first_event + summary.event_count; ++e) {
    const EventEntry& entry = event(e);
    const ByteSpan data = event_data(entry);
    receipt.events.push_back({address(entry.contract), Bytes(data.begin(), data.end())});
  }
  // A successful kNewContract gets its created address back from the transaction's target.
  if (summary.kind == TxKind::kNewContract && summary.ok) receipt.created = address(summary.to);
  return receipt;
}

std::optional<ReceiptEntry> ChainIndex::receipt(const Hash32& tx_id) const {
  const std::optional<std::uint32_t> position = tx_position(tx_id);
  if (!position) return std::nullopt;
  return ReceiptEntry{tx(*position).height, receipt_at(*position)};
}

const AddressEntry* ChainIndex::find(const crypto::Address& address) const {
  auto it = address_refs_.find(address);
  return it == address_refs_.end() ? nullptr : &addresses_[it->second];
}

std::optional<std::uint64_t> ChainIndex::average_block_ms() const {
  // Up to 21 blocks give up to 20 intervals: times 0 and 20000 over 21 blocks average 1000 ms.
  // Integer division drops the remainder.
  const std::size_t k = std::min<std::size_t>(blocks_.size(), 21);
  if (k < 2) return std::nullopt;
  const std::uint64_t newest = blocks_.back().time_ms;
  const std::uint64_t oldest = blocks_[blocks_.size() - k].time_ms;
  return (newest - oldest) / (k - 1);
}

}  // namespace l1::node
