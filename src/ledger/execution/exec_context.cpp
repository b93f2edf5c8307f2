/*
 * Records each pending-state write or event in a journal before applying it, so undo_to can
 * restore the pending overlay to any earlier journal length.
 */
#include "ledger/execution/exec_context.h"

namespace l1::ledger {

void ExecContext::set_account(const crypto::Address& address, Account account) {
  const Account* previous = pending_.pending_account(address);
  // Saves the pending entry, not the tree's value. When there was no pending entry, undo forgets
  // the address so the committed account shows through again.
  journal_.emplace_back(AccountChange{address, previous ? std::optional<Account>(*previous) : std::nullopt});
  pending_.set_account(address, std::move(account));
}

void ExecContext::set_raw(const StateKey& key, std::optional<Bytes> value) {
  const std::optional<Bytes>* previous = pending_.pending_raw(key);
  // An empty outer optional means there was no pending entry; an empty inner one means a pending
  // entry holding no value.
  journal_.emplace_back(
      RawChange{key, previous ? std::optional<std::optional<Bytes>>(*previous) : std::nullopt});
  pending_.set_raw(key, std::move(value));
}

void ExecContext::emit(Event event) {
  events_.push_back(std::move(event));
  journal_.emplace_back(EventAppended{});
}

void ExecContext::undo_to(std::size_t length) {
  // Walks backwards, so for a key written twice the oldest saved value is restored last and wins.
  while (journal_.size() > length) {
    auto& entry = journal_.back();
    if (auto* account = std::get_if<AccountChange>(&entry)) {
      if (account->previous) {
        pending_.set_account(account->address, std::move(*account->previous));
      } else {
        pending_.forget_account(account->address);
      }
    } else if (auto* raw = std::get_if<RawChange>(&entry)) {
      if (raw->previous) {
        pending_.set_raw(raw->key, std::move(*raw->previous));
      } else {
        pending_.forget_raw(raw->key);
      }
    } else {
      events_.pop_back();
    }
    journal_.pop_back();
  }
}

}  // namespace l1::ledger
