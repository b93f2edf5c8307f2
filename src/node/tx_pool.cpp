// The transaction pool: admission in its fixed check order, witnesses
// checked ahead of the node lock, and re-admission in place after a block.
#include "node/tx_pool.h"

#include <limits>
#include <utility>
#include <variant>

#include "codec/encoding.h"
#include "codec/hash.h"
#include "crypto/signature.h"
#include "ledger/execution/execution.h"
#include "ledger/execution/gas.h"
#include "ledger/execution/tx_cost.h"
#include "ledger/records/limits.h"
#include "ledger/records/account.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/staking/staking.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

using ledger::Amount;
using ledger::TxError;
using ledger::TxErrorKind;

constexpr Amount kMaxAmount = std::numeric_limits<Amount>::max();

Err<AdmissionError> refuse(TxError error) { return Err{AdmissionError{AdmissionErrorKind::kTx, error}}; }
Err<AdmissionError> refuse(AdmissionErrorKind kind) { return Err{AdmissionError{kind, {}}}; }

// Adds two amounts, treating a sum past the largest Amount as a balance that cannot cover it.
// Example: a = max - 5 and b = 10 gives a > max - 10, so it is refused as insufficient balance.
Result<Amount, TxError> add(Amount a, Amount b) {
  if (a > kMaxAmount - b) return Err{TxError::of(TxErrorKind::kInsufficientBalance)};
  return a + b;
}

struct BodyHashes {
  Hash32 id{};
  Hash32 sighash{};
};

// Both hashes of one encoding of the body, side by side.
BodyHashes body_hashes(const ledger::TxBody& body) {
  // Both hashes come from a single encoding; the two tags keep the id and the sighash distinct.
  const Bytes encoded = codec::encode(body, "encode tx body");
  const codec::TaggedBytes inputs[2] = {{codec::Tag::kTxId, encoded}, {codec::Tag::kTxSighash, encoded}};
  Hash32 out[2];
  codec::hash_many(inputs, out);
  return {out[0], out[1]};
}

// A reveal is accepted only when a policy is present, reports no problem, and its address is the
// sender.
bool reveal_matches_sender(const ledger::Transaction& tx) {
  const std::optional<crypto::AuthPolicy>& revealed = tx.witness.policy;
  return revealed && !revealed->problem() && revealed->address() == tx.body.from;
}

// Policies match by pointer or by value. A null on either side never matches, so an entry with
// nothing checked is always verified again.
bool same_policy(const SharedPolicy& a, const SharedPolicy& b) { return a && b && (a == b || *a == *b); }

}  // namespace

std::string AdmissionError::text() const {
  switch (kind) {
    case AdmissionErrorKind::kUnreadable:
      return "Transaction is not readable";
    case AdmissionErrorKind::kTooLarge:
      return "transaction is larger than the limit of 128 KB";
    case AdmissionErrorKind::kPoolFull:
      return "the node has too many transactions waiting; try again shortly";
    case AdmissionErrorKind::kTx:
      return tx.text();
  }
  // Reached only for a kind value outside the four the switch names.
  return tx.text();
}

// An early return leaves checked_ null and valid_ false. Admission then makes its own refusal or
// does the full signature check.
PreparedTx TxPool::prepare(ledger::Transaction tx, Bytes bytes) const {
  PreparedTx p;
  p.size_ = tx.size();
  const BodyHashes hashes = body_hashes(tx.body);
  p.id_ = hashes.id;
  p.sighash_ = hashes.sighash;
  p.tx_ = std::move(tx);
  p.bytes_ = std::move(bytes);
  // Refused by the size check before any signature work.
  if (p.size_ > ledger::kMaxTxBytes) return p;

  // The policy to check against: the sender's current pool policy if the table has one, else the
  // one the witness reveals.
  SharedPolicy policy;
  {
    // senders_mu_ covers only the table lookup. The copied shared pointer keeps the policy alive
    // after unlocking, and shared policies are never changed.
    MutexLock lock(senders_mu_);
    auto found = senders_.find(p.tx_.body.from);
    if (found != senders_.end()) {
      // A nonce the pool has already passed (a copy of what it holds, as
      // every peer's feed offers it again) is refused for its nonce before
      // admission looks at the witness: no signature work for it. Should the
      // table have moved back by then, admission checks under the lock.
      if (p.tx_.body.nonce < found->second.next_nonce) return p;
      policy = found->second.policy;
    }
  }
  p.reveal_checked_ = reveal_matches_sender(p.tx_);
  // The revealed policy is used only when the table has no entry for the sender. checked_reveal_
  // marks it as the reveal, which admission accepts when the account has no registered policy.
  if (!policy && p.reveal_checked_) {
    policy = std::make_shared<const crypto::AuthPolicy>(*p.tx_.witness.policy);
    p.checked_reveal_ = true;
  }
  if (policy) {
    // The signature check, done here outside the node lock.
    p.valid_ = ledger::witness_verifies(*policy, p.tx_.witness, p.sighash_);
    p.checked_ = std::move(policy);
  }
  return p;
}

// Passing count = entries_.size() makes admit_entry append the entry.
Result<Hash32, AdmissionError> TxPool::admit(const ledger::ChainTip& tip, PreparedTx prepared) {
  PoolEntry entry{std::move(prepared.tx_), prepared.id_, prepared.size_, 0,
                  prepared.reveal_checked_, nullptr, false};
  const Checked checked{std::move(prepared.checked_), prepared.checked_reveal_, prepared.valid_};
  return admit_entry(tip, std::move(entry), checked, &prepared.sighash_, entries_.size());
}

// Checked{} carries a null policy, so admit_entry verifies the witness itself; the sighash comes
// from the same encoding as the id.
Result<Hash32, AdmissionError> TxPool::admit(const ledger::ChainTip& tip, ledger::Transaction tx) {
  PoolEntry entry{std::move(tx), {}, 0, 0, false, nullptr, false};
  entry.size = entry.tx.size();
  const BodyHashes hashes = body_hashes(entry.tx.body);
  entry.id = hashes.id;
  return admit_entry(tip, std::move(entry), Checked{}, &hashes.sighash, entries_.size());
}

// Nothing in the pool is changed until every check has passed: `fresh` is local and the table is
// written only at the end. A refusal leaves entries_ and senders_ as they were.
Result<Hash32, AdmissionError> TxPool::admit_entry(const ledger::ChainTip& tip, PoolEntry entry,
                                                   const Checked& checked, const Hash32* sighash, std::size_t count) {
  const ledger::Transaction& tx = entry.tx;
  const ledger::TxBody& body = tx.body;
  if (entry.size > ledger::kMaxTxBytes) return refuse(AdmissionErrorKind::kTooLarge);
  // Uses `count`, not entries_.size(), because during re-admission the slots from `count` on still
  // exist.
  if (count >= max_entries_ || total_bytes_ + entry.size > max_bytes_) {
    return refuse(AdmissionErrorKind::kPoolFull);
  }
  if (body.chain_id != tip.chain_id()) return refuse(TxError::of(TxErrorKind::kChainId));

  auto found = senders_.find(body.from);
  SenderEntry fresh;
  // The sender's policy is the one the witness reveals.
  bool by_reveal = false;
  // This is the sender's first entry since the table was rebuilt, so nonce, balance and policy
  // come from the account in the tip's state.
  if (found == senders_.end()) {
    ledger::Account account = ledger::read_account(tip.state(), body.from);
    const crypto::AuthPolicy* resolved = nullptr;
    // A reveal settled earlier resolves the same way while the account has
    // no policy; the address need not be hashed again.
    if (entry.reveal_checked && !account.policy) {
      resolved = &*tx.witness.policy;
    } else {
      auto policy = ledger::resolve_policy(account, body, tx.witness);
      if (!policy) return refuse(policy.error());
      resolved = policy.value();
      // Once a reveal has resolved for an account without a policy, later re-admissions take the
      // shortcut above.
      if (!account.policy) entry.reveal_checked = true;
    }
    // When the account has no registered policy, the resolved policy is the one the witness
    // revealed.
    by_reveal = !account.policy;
    fresh.next_nonce = account.nonce;
    fresh.balance = account.balance;
    // Reuses the pointer checked in prepare when it is the accepted reveal or equal by value.
    // same_policy below then matches by pointer and takes the earlier outcome.
    if (checked.policy && ((by_reveal && checked.reveal) || *checked.policy == *resolved)) {
      fresh.policy = checked.policy;
    } else if (account.policy) {
      fresh.policy = std::make_shared<const crypto::AuthPolicy>(std::move(*account.policy));
    } else {
      fresh.policy = std::make_shared<const crypto::AuthPolicy>(*resolved);
    }
  }
  // Points at the stored entry, or at the local `fresh` one, which enters the table only after all
  // checks pass.
  const SenderEntry& sender = found == senders_.end() ? fresh : found->second;

  // Nonces must follow on exactly. With next_nonce 7, only nonce 7 is admitted; 6 and 8 are
  // refused.
  if (body.nonce != sender.next_nonce) return refuse(TxError::nonce(sender.next_nonce, body.nonce));
  const Amount base_fee = ledger::base_fee(entry.size);
  if (body.max_fee < base_fee) return refuse(TxError::fee_too_low(base_fee, body.max_fee));
  Result<Amount, TxError> cost = cost_of(tip, tx, entry.size);
  if (!cost) return refuse(cost.error());
  // The balance must cover everything the sender already has pooled. Example: balance 100, pending
  // 60 and cost 50 give 110 > 100, so it is refused.
  Result<Amount, TxError> spend = add(sender.pending_spend, *cost);
  if (!spend || *spend > sender.balance) return refuse(TxError::of(TxErrorKind::kInsufficientBalance));

  bool valid = false;
  // An earlier outcome is trusted only when it was checked against the policy the sender holds
  // now. Otherwise the witness is verified again, with the given sighash or, when none is given,
  // one hashed from the body.
  if (same_policy(checked.policy, sender.policy)) {
    valid = checked.valid;
  } else {
    const Hash32 message = sighash != nullptr ? *sighash : body.sighash();
    valid = ledger::witness_verifies(*sender.policy, tx.witness, message);
  }
  if (!valid) return refuse(TxError::of(TxErrorKind::kBadSignature));

  // A SetPolicy changes the policy that the sender's next transaction must satisfy.
  SharedPolicy next_policy = sender.policy;
  if (const auto* key_change = std::get_if<ledger::SetPolicy>(&body.action)) {
    next_policy = std::make_shared<const crypto::AuthPolicy>(key_change->policy);
  }
  entry.cost = *cost;
  // Records the policy this witness passed under, so re-admission and block building can skip the
  // signatures while the sender keeps it.
  entry.verified = sender.policy;
  entry.verified_reveal = by_reveal;
  {
    // Written under senders_mu_ as well, because prepare reads the table without the node lock.
    MutexLock lock(senders_mu_);
    // The entry is emplaced only now, so a refused first transaction leaves no table entry behind.
    SenderEntry& stored = found == senders_.end() ? senders_.emplace(body.from, std::move(fresh)).first->second
                                                  : found->second;
    stored.policy = std::move(next_policy);
    stored.next_nonce += 1;
    stored.pending_spend = *spend;
  }
  total_bytes_ += entry.size;
  const Hash32 id = entry.id;
  // Re-admission passes a count below the size; that slot was emptied earlier in the same loop.
  if (count == entries_.size()) {
    entries_.push_back(std::move(entry));
  } else {
    entries_[count] = std::move(entry);
  }
  return id;
}

// Plain actions use an empty registry; staking actions read the cached one.
Result<Amount, TxError> TxPool::cost_of(const ledger::ChainTip& tip, const ledger::Transaction& tx,
                                        std::size_t size) {
  const ledger::TxBody& body = tx.body;
  // Only staking actions read the registry.
  const bool plain = std::holds_alternative<ledger::Transfer>(body.action) ||
                     std::holds_alternative<ledger::SetPolicy>(body.action) ||
                     std::holds_alternative<ledger::Deploy>(body.action) ||
                     std::holds_alternative<ledger::Call>(body.action);
  static const ledger::Registry kNoRegistry{};
  // Staking is checked as of height + 1, the block the transaction would land in.
  const ledger::StakingContext ctx{tip.params(), tip.height() + 1, tip.timestamp(), tip.chain_id()};
  return ledger::transaction_cost(body, size, plain ? kNoRegistry : registry(tip), ctx);
}

// The registry is read again only when the state's generation differs from the one it was cached
// at.
const ledger::Registry& TxPool::registry(const ledger::ChainTip& tip) {
  if (!registry_ || registry_generation_ != tip.state().generation()) {
    registry_ = ledger::read_registry<ledger::Registry>(tip.state());
    registry_generation_ = tip.state().generation();
  }
  return *registry_;
}

// Nothing is marked removed, so every entry is tried again.
void TxPool::readmit(const ledger::ChainTip& tip) { readmit_all(tip, std::vector<bool>(entries_.size())); }

void TxPool::remove_and_readmit(std::span<const std::size_t> positions, const ledger::ChainTip& tip) {
  std::vector<bool> removed(entries_.size());
  for (std::size_t p : positions) {
    // Every position is checked before any entry moves.
    if (p >= entries_.size()) fatal("pool position");
    removed[p] = true;
  }
  readmit_all(tip, removed);
}

void TxPool::readmit_all(const ledger::ChainTip& tip, const std::vector<bool>& removed) {
  SenderTable old_senders;
  {
    MutexLock lock(senders_mu_);
    // The table is emptied under senders_mu_, so each sender is rebuilt from the new tip by its
    // first re-admitted entry. The old table is freed when old_senders goes out of scope.
    old_senders.swap(senders_);
    senders_.reserve(old_senders.size());
  }
  // Rebuilt as admit_entry adds each kept entry's size.
  total_bytes_ = 0;
  // Entry i is taken out of its slot and, if admitted again, written to the
  // next free slot, which is never after i.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The entry is moved out before the removed check, so removed entries are dropped along with
    // the slot.
    PoolEntry entry = std::move(entries_[i]);
    if (removed[i]) continue;
    // Verified at its admission: the signatures need no second look while
    // the sender's policy stays the one they were checked against.
    const Checked checked{entry.verified, entry.verified_reveal, true};
    // A refusal does not advance `kept`, and the sender's later nonces then fail too. Example:
    // with nonces 3, 4 and 5 where 4 is refused, only 3 stays, since 5 finds next_nonce 4.
    if (admit_entry(tip, std::move(entry), checked, nullptr, kept)) ++kept;
  }
  // Slots from `kept` on hold moved-from entries and are cut off here.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
}

std::vector<ledger::Candidate> TxPool::candidates() const {
  std::vector<ledger::Candidate> out;
  out.reserve(entries_.size());
  // The pointers point into entries_ and the shared policies, so they hold only while the pool is
  // unchanged.
  for (const PoolEntry& e : entries_) out.push_back({&e.tx, e.verified.get()});
  return out;
}

const SenderEntry* TxPool::sender(const crypto::Address& address) const {
  auto found = senders_.find(address);
  return found == senders_.end() ? nullptr : &found->second;
}

}  // namespace l1::node
