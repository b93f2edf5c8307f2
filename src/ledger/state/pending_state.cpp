/*
 * Buffers account and raw-entry changes over a read-only StateTree. Reads answer from the pending
 * maps first and fall back to the tree, and entry() decodes a stored account once and caches it.
 * Cached reads are tied to the tree's generation, so entries that were only read are dropped or
 * ignored once it moves, while changed entries stay. commit_to() writes the changes into a tree,
 * optionally saving undo data, and hand_on() turns the committed entries into a Decoded cache for
 * the next PendingState.
 */
#include "ledger/state/pending_state.h"

#include "codec/encoding.h"
#include "ledger/state/account_entries.h"
#include "util/fatal.h"

namespace l1::ledger {

// A cache from another generation is dropped whole; accounts_ stays empty and read_generation_
// stays 0 until the first entry() call sets it.
PendingState::PendingState(const state::StateTree& state, Decoded&& decoded) : state_(&state) {
  if (decoded.generation_ == state.generation()) {
    accounts_ = std::move(decoded.accounts_);
    read_generation_ = decoded.generation_;
  }
}

Account PendingState::account(const crypto::Address& address) const {
  auto it = accounts_.find(address);
  // A changed entry always wins, but one that was only read is used only while the generation
  // still matches; nothing is cached here, which keeps this method const.
  if (it != accounts_.end() && current(it->second)) return it->second.account;
  return read_account(*state_, address);
}

PendingState::Entry& PendingState::entry(const crypto::Address& address) {
  if (read_generation_ != state_->generation()) {
    // The state changed under us (between blocks, or in tests): what was
    // only read may be stale.
    std::erase_if(accounts_, [](const auto& item) { return !item.second.changed; });
    read_generation_ = state_->generation();
  }
  // On insert the key is hashed once and kept; an absent account leaves the default Account with
  // stored false, which commit_to uses to choose between patching and a full write.
  auto [it, inserted] = accounts_.try_emplace(address);
  Entry& e = it->second;
  if (inserted) {
    e.key = account_key(address);
    std::optional<ByteSpan> stored = state_->get(e.key);
    e.stored = stored.has_value();
    if (stored) {
      auto decoded = codec::decode<Account>(*stored);
      if (!decoded) fatal("stored account decodes");
      e.account = std::move(decoded).value();
    }
  }
  return e;
}

const Account& PendingState::peek(const crypto::Address& address) { return entry(address).account; }

const Account* PendingState::pending_account(const crypto::Address& address) const {
  auto it = accounts_.find(address);
  // Entries that were only read count as not pending.
  return it == accounts_.end() || !it->second.changed ? nullptr : &it->second.account;
}

void PendingState::set_account(const crypto::Address& address, Account account) {
  // No read needed: the whole value is written.
  auto [it, inserted] = accounts_.try_emplace(address);
  Entry& e = it->second;
  // An existing entry keeps its key and its stored flag; policy_changed forces commit_to to write
  // the whole value.
  if (inserted) e.key = account_key(address);
  e.account = std::move(account);
  e.changed = true;
  e.policy_changed = true;
}

void PendingState::update(const crypto::Address& address, Amount balance, std::uint64_t nonce,
                          const crypto::AuthPolicy* new_policy) {
  // entry() loads the stored account first, so the policy and any other fields not passed here
  // keep their stored values.
  Entry& e = entry(address);
  e.account.balance = balance;
  e.account.nonce = nonce;
  if (new_policy != nullptr) {
    e.account.policy = *new_policy;
    e.policy_changed = true;
  }
  e.changed = true;
}

// Drops both the cached read and any pending change, so later reads go to the tree again.
void PendingState::forget_account(const crypto::Address& address) { accounts_.erase(address); }

std::optional<ByteSpan> PendingState::raw(const StateKey& key) const {
  if (const std::optional<Bytes>* pending = pending_raw(key)) {
    // A pending removal hides whatever the tree still holds.
    if (!*pending) return std::nullopt;
    return ByteSpan(**pending);
  }
  return state_->get(key);
}

const std::optional<Bytes>* PendingState::pending_raw(const StateKey& key) const {
  auto it = raw_.find(key);
  return it == raw_.end() ? nullptr : &it->second;
}

void PendingState::set_raw(const StateKey& key, std::optional<Bytes> value) {
  // Overwrites any earlier pending value; nullopt records a removal.
  raw_.insert_or_assign(key, std::move(value));
}

void PendingState::forget_raw(const StateKey& key) { raw_.erase(key); }

void PendingState::commit_to(state::StateTree& tree, StateUndo* undo) const {
  Bytes scratch;
  for (const auto& [address, e] : accounts_) {
    // Entries that were only read are skipped, so reading an account never writes it.
    if (!e.changed) continue;
    // With the stored policy kept, only balance and nonce (the leading bytes
    // of the encoding) change: those are patched in place.
    if (e.stored && !e.policy_changed && !e.account.is_default()) {
      scratch.clear();
      codec::Writer head(scratch);
      head(e.account.balance, e.account.nonce);
      // The undo must copy the head bytes before patch() overwrites them, and it keeps only those
      // bytes.
      if (undo != nullptr) undo->keep_part(tree, e.key, 0, scratch.size());
      if (tree.patch(e.key, 0, scratch)) continue;
      // A failed patch on a key that was read as stored is treated as fatal.
      fatal("stored account decodes");
    }
    // New, default and policy-changed accounts are written whole, after the undo has saved the
    // full previous value or its absence.
    if (undo != nullptr) undo->keep(tree, e.key);
    write_account_by_key(tree, e.key, e.account, scratch);
  }
  for (const auto& [key, value] : raw_) {
    // Raw entries are written after the accounts; a nullopt value removes the key.
    if (undo != nullptr) undo->keep(tree, key);
    if (value) {
      tree.set(key, ByteSpan(*value));
    } else {
      tree.set(key, std::nullopt);
    }
  }
}

PendingState::Decoded PendingState::hand_on() && {
  Decoded out;
  for (auto& [address, e] : accounts_) {
    if (!e.changed) continue;
    // After the commit a default account is absent from the state, so only non-default ones count
    // as stored; clearing the flags makes each entry a plain read of the committed state.
    e.stored = !e.account.is_default();
    e.changed = false;
    e.policy_changed = false;
  }
  out.accounts_ = std::move(accounts_);
  // The generation is read now, after the caller committed, so the next constructor accepts the
  // cache only if nothing else has changed the tree since. Raw entries are not handed on.
  out.generation_ = state_->generation();
  return out;
}

}  // namespace l1::ledger
