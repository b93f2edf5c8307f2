// What one installed block adds to the chain index, as the index file keeps
// it: summaries and references only, so loading it needs neither the block
// nor a re-execution. Addresses are numbered in the order the index first
// meets them; a record lists the ones it meets first and refers to all by
// number.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "util/bytes.h"

namespace l1::node {

// Addresses are stored once and referred to by number.
using AddressRef = std::uint32_t;
inline constexpr AddressRef kNoAddress = UINT32_MAX;

// The transaction kinds in the order of ledger::Action's alternatives.
enum class TxKind : std::uint8_t { kTransfer, kKeyChange, kStake, kUnstake, kRejoin, kNewContract, kContractCall };
inline bool tx_kind_byte_valid(std::uint8_t b) { return b <= static_cast<std::uint8_t>(TxKind::kContractCall); }

// Where an index starts: the blocks, transactions, events and contracts of
// the chain up to `height`, which it does not hold, and the hash of block
// `height` (zeros at 0). Also the numbers at an index's tip.
struct IndexBase {
  std::uint64_t height = 0;
  std::uint64_t txs = 0;
  std::uint64_t events = 0;
  std::uint64_t contracts = 0;
  Hash32 block_hash{};

  bool operator==(const IndexBase&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.height, self.txs, self.events, self.contracts, self.block_hash); }
};

struct TxRecord {
  Hash32 id{};
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::uint64_t gas_used = 0;
  AddressRef from = 0;
  AddressRef to = kNoAddress;
  std::uint8_t event_count = 0;
  TxKind kind = TxKind::kTransfer;
  bool ok = true;

  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.id, self.amount, self.fee, self.gas_used, self.from, self.to, self.event_count,
      codec::byte_enum(self.kind, tx_kind_byte_valid), self.ok);
  }
};

// A receipt output that is not empty, of the block's transaction `index`.
struct OutputRecord {
  std::uint32_t index = 0;
  Bytes output;

  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.index, self.output); }
};

// A contract created by the block's transaction `index` (a deployment,
// aimed at the contract's address).
struct DeployRecord {
  std::uint32_t index = 0;
  std::uint32_t code_size = 0;

  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.index, self.code_size); }
};

struct EventRecord {
  AddressRef contract = 0;
  std::uint16_t data_size = 0;

  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.contract, self.data_size); }
};

struct IndexRecord {
  std::uint64_t height = 0;
  Hash32 hash{};
  std::uint64_t time_ms = 0;
  crypto::Address proposer{};
  std::uint32_t signers = 0;
  std::uint32_t validators = 0;
  std::uint32_t round = 0;
  std::uint32_t bytes = 0;
  std::vector<crypto::Address> new_addresses;
  // The deciding set's members, when it is not the previous block's.
  std::optional<std::vector<AddressRef>> signer_set;
  std::vector<TxRecord> txs;
  std::vector<OutputRecord> outputs;
  std::vector<DeployRecord> deploys;
  // In transaction order: each transaction's event_count in turn.
  std::vector<EventRecord> events;
  Bytes event_data;  // every event's data, one after the other

  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.height, self.hash, self.time_ms, self.proposer, self.signers, self.validators, self.round, self.bytes,
      self.new_addresses, self.signer_set, self.txs, self.outputs, self.deploys, self.events, self.event_data);
  }
};

}  // namespace l1::node
