/*
 * Reads and writes accounts in the state tree under `account_key`. A missing entry reads as a
 * default `Account`. `write_account` deletes the entry when given a default account, so defaults
 * are not stored through it. `store_account` always encodes and writes.
 */
#include "ledger/account.h"

#include "ledger/state_keys.h"
#include "util/fatal.h"

namespace l1::ledger {

Bytes Account::encode() const { return codec::encode(*this, "encode account"); }

Account read_account(const state::StateTree& state, const crypto::Address& address) {
  std::optional<ByteSpan> stored = state.get(account_key(address));
  if (!stored) return Account{};
  auto decoded = codec::decode<Account>(*stored);
  // Stored bytes that fail to decode stop the process rather than returning an error to the
  // caller.
  if (!decoded) fatal("stored account decodes");
  return std::move(decoded).value();
}

void write_account(state::StateTree& state, const crypto::Address& address, const Account& account) {
  if (account.is_default()) {
    state.set(account_key(address), std::nullopt);
    return;
  }
  store_account(state, address, account);
}

void store_account(state::StateTree& state, const crypto::Address& address, const Account& account) {
  Bytes bytes = account.encode();
  state.set(account_key(address), ByteSpan(bytes));
}

}  // namespace l1::ledger
