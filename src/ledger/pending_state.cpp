#include "ledger/pending_state.h"

namespace l1::ledger {

Account PendingState::account(const crypto::Address& address) const {
  if (const Account* pending = pending_account(address)) return *pending;
  return read_account(*state_, address);
}

const Account* PendingState::pending_account(const crypto::Address& address) const {
  auto it = accounts_.find(address);
  return it == accounts_.end() ? nullptr : &it->second;
}

void PendingState::set_account(const crypto::Address& address, Account account) {
  accounts_.insert_or_assign(address, std::move(account));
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
  for (const auto& [address, account] : accounts_) write_account(tree, address, account);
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
  for (const auto& entry : accounts_) keys.push_back(account_key(entry.first));
  for (const auto& entry : raw_) keys.push_back(entry.first);
  return keys;
}

}  // namespace l1::ledger
