/*
 * Layers block changes over a read-only state tree. accounts_ caches accounts both read and
 * changed, tagged by the state's generation so that stale reads can be dropped. raw_ holds
 * contract entries, with an empty optional meaning removal. commit_to and written_keys both walk
 * only changed accounts plus every raw entry, so they cover the same keys.
 */
#include "ledger/pending_state.h"

namespace l1::ledger {

Account PendingState::account(const crypto::Address& address) const {
  auto it = accounts_.find(address);
  // A cached read is used only while the state's generation is unchanged. Otherwise the account is
  // read afresh without touching the cache, since this method is const.
  if (it != accounts_.end() && current(it->second)) return it->second.account;
  return read_account(*state_, address);
}

PendingState::Entry& PendingState::entry(const crypto::Address& address) {
  // Changed entries survive a generation change, because they are this overlay's own writes.
  if (read_generation_ != state_->generation()) {
    // The state changed under us (between blocks, or in tests): what was
    // only read may be stale.
    std::erase_if(accounts_, [](const auto& item) { return !item.second.changed; });
    read_generation_ = state_->generation();
  }
  // A new entry is keyed and filled from the state once; later calls return the cached copy.
  auto [it, inserted] = accounts_.try_emplace(address);
  if (inserted) {
    it->second.key = account_key(address);
    it->second.account = read_account_by_key(*state_, it->second.key);
  }
  return it->second;
}

const Account& PendingState::peek(const crypto::Address& address) { return entry(address).account; }

const Account* PendingState::pending_account(const crypto::Address& address) const {
  auto it = accounts_.find(address);
  // Entries that were only read give null, so the caller sees pending writes alone.
  return it == accounts_.end() || !it->second.changed ? nullptr : &it->second.account;
}

void PendingState::set_account(const crypto::Address& address, Account account) {
  auto [it, inserted] = accounts_.try_emplace(address);
  // No state read is needed, since the whole account is replaced.
  if (inserted) it->second.key = account_key(address);
  it->second.account = std::move(account);
  it->second.changed = true;
}

Account& PendingState::modify(const crypto::Address& address) {
  Entry& e = entry(address);
  e.changed = true;
  return e.account;
}

void PendingState::forget_account(const crypto::Address& address) { accounts_.erase(address); }

std::optional<ByteSpan> PendingState::raw(const StateKey& key) const {
  if (const std::optional<Bytes>* pending = pending_raw(key)) {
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
  raw_.insert_or_assign(key, std::move(value));
}

void PendingState::forget_raw(const StateKey& key) { raw_.erase(key); }

void PendingState::commit_to(state::StateTree& tree) const {
  Bytes scratch;
  for (const auto& [address, e] : accounts_) {
    if (e.changed) write_account_by_key(tree, e.key, e.account, scratch);
  }
  for (const auto& [key, value] : raw_) {
    if (value) {
      tree.set(key, ByteSpan(*value));
    } else {
      tree.set(key, std::nullopt);
    }
  }
}

std::vector<StateKey> PendingState::written_keys() const {
  std::vector<StateKey> keys;
  keys.reserve(accounts_.size() + raw_.size());
  for (const auto& [address, e] : accounts_) {
    if (e.changed) keys.push_back(e.key);
  }
  for (const auto& entry : raw_) keys.push_back(entry.first);
  return keys;
}

}  // namespace l1::ledger
