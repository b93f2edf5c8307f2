// The transaction pool: what waits for a block, admitted against the tip's
// state plus what the pool already holds for each sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/records/amount.h"
#include "ledger/records/transaction.h"
#include "ledger/records/tx_error.h"
#include "ledger/staking/registry.h"
#include "ledger/state/chain_tip.h"
#include "util/bytes.h"
#include "util/mutex.h"
#include "util/result.h"

namespace l1::node {

// One copy of a sender's policy, shared by the sender table and every entry
// verified under it. Never changed once shared.
using SharedPolicy = std::shared_ptr<const crypto::AuthPolicy>;

struct PoolEntry {
  ledger::Transaction tx;
  Hash32 id{};
  std::size_t size = 0;  // encoded body + witness length
  ledger::Amount cost = 0;  // what it commits of the sender's balance
  // The witness reveals a valid policy whose address is the sender: what
  // resolving a revealed policy checks, settled once for good.
  bool reveal_checked = false;
  // The policy its witness verified under. While the sender's policy is
  // still this one, re-admission and block building skip the signatures.
  SharedPolicy verified;
  // `verified` is the policy the witness itself reveals.
  bool verified_reveal = false;
};

// What the pool already commits a sender to.
struct SenderEntry {
  SharedPolicy policy;  // the sender's next transaction is checked against it
  std::uint64_t next_nonce = 0;
  ledger::Amount pending_spend = 0;
  ledger::Amount balance = 0;  // in the state the table was built against
};

enum class AdmissionErrorKind : std::uint8_t { kUnreadable, kTooLarge, kPoolFull, kTx };

struct AdmissionError {
  AdmissionErrorKind kind = AdmissionErrorKind::kTx;
  ledger::TxError tx;  // for kTx only

  // What the submitter sees.
  std::string text() const;
  bool operator==(const AdmissionError&) const = default;
};

// A transaction with its hashes worked out and its witness checked ahead of
// admission, off the node lock. Only the pool makes one, so what it says
// about the witness can be trusted; admission still resolves the policy
// itself and uses the outcome only when it checks against an equal policy.
class PreparedTx {
 public:
  const ledger::Transaction& tx() const { return tx_; }
  const Hash32& id() const { return id_; }
  // The bytes as submitted, for the feed; the pool keeps only the decoded
  // transaction (its encoding gives the same bytes back).
  Bytes take_bytes() { return std::move(bytes_); }

 private:
  friend class TxPool;
  PreparedTx() = default;

  ledger::Transaction tx_;
  Bytes bytes_;
  Hash32 id_{};
  Hash32 sighash_{};
  std::size_t size_ = 0;
  bool reveal_checked_ = false;
  // The policy the witness was checked against (null: none was), whether
  // that is the policy the witness reveals, and the outcome.
  SharedPolicy checked_;
  bool checked_reveal_ = false;
  bool valid_ = false;
};

// Every call but prepare() needs the node lock. The sender table describes
// the state of the last re-admission (or of the first admission after it):
// call readmit() whenever the tip moves.
class TxPool {
 public:
  static constexpr std::size_t kMaxEntries = 20'000;
  static constexpr std::size_t kMaxBytes = 33'554'432;

  TxPool() = default;
  TxPool(const TxPool&) = delete;
  TxPool& operator=(const TxPool&) = delete;

  // Hashes the transaction and checks its witness against the policy that
  // admission will most likely resolve: the sender's policy in the pool, or
  // the one the witness reveals. (A sender with neither, its policy
  // registered and nothing of it waiting, is checked under the lock.) Needs
  // no lock; safe to call from any number of threads, also while another
  // holds the node lock and admits.
  PreparedTx prepare(ledger::Transaction tx, Bytes bytes) const;

  // The ten checks in order against the tip (chain id, state): size, room,
  // chain id, sender and policy, nonce, fee, cost, balance, signatures;
  // answers the id. On error nothing has changed.
  Result<Hash32, AdmissionError> admit(const ledger::ChainTip& tip, PreparedTx prepared);
  // The same, with every hash and signature check under the lock.
  Result<Hash32, AdmissionError> admit(const ledger::ChainTip& tip, ledger::Transaction tx);

  // After a committed block: takes all entries out, clears the sender table
  // and admits them again in order against the new tip; those that fail are
  // dropped.
  void readmit(const ledger::ChainTip& tip);
  // A proposal refused these entries (positions in entries(), any order):
  // removes them and re-admits the rest. Stops with "pool position" on a
  // position past the end.
  void remove_and_readmit(std::span<const std::size_t> positions, const ledger::ChainTip& tip);

  // Whether a transaction of `size` encoded bytes passes the room check.
  bool has_room(std::size_t size) const { return entries_.size() < max_entries_ && total_bytes_ + size <= max_bytes_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t total_bytes() const { return total_bytes_; }
  // In admission order.
  const std::vector<PoolEntry>& entries() const { return entries_; }
  // The entries as block candidates, each with the policy it verified under;
  // valid until the pool next changes.
  std::vector<ledger::Candidate> candidates() const;
  // The sender's table entry, if it has one; valid until the pool next
  // changes.
  const SenderEntry* sender(const crypto::Address& address) const;

 protected:
  // Other limits, for tests and benchmarks of a full pool; the node uses
  // the constants above.
  TxPool(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}

 private:
  using SenderTable = std::unordered_map<crypto::Address, SenderEntry, Hash32Hasher>;

  // What admission may take as already checked for an entry: the policy its
  // witness was checked against, whether that is the policy the witness
  // reveals, and whether it verified.
  struct Checked {
    SharedPolicy policy;
    bool reveal = false;
    bool valid = false;
  };

  // Admits the entry as entry number `count` of the pool: appended, or,
  // while re-admitting in place, written over an emptied slot.
  Result<Hash32, AdmissionError> admit_entry(const ledger::ChainTip& tip, PoolEntry entry, const Checked& checked,
                                             const Hash32* sighash, std::size_t count);
  Result<ledger::Amount, ledger::TxError> cost_of(const ledger::ChainTip& tip, const ledger::Transaction& tx,
                                                  std::size_t size);
  const ledger::Registry& registry(const ledger::ChainTip& tip);
  // Re-admits the entries in order, in place, leaving out those marked.
  void readmit_all(const ledger::ChainTip& tip, const std::vector<bool>& removed);

  std::size_t max_entries_ = kMaxEntries;
  std::size_t max_bytes_ = kMaxBytes;
  std::vector<PoolEntry> entries_;
  // Changed only with both the node lock and senders_mu_ held, so read with
  // either: prepare() looks up policies under senders_mu_ alone.
  SenderTable senders_;
  mutable Mutex senders_mu_;
  std::size_t total_bytes_ = 0;
  // The registry as last read, for the staking checks, and the state
  // generation it was read at.
  std::optional<ledger::Registry> registry_;
  std::uint64_t registry_generation_ = 0;
};

}  // namespace l1::node
