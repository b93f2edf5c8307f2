/*
 * Reads and writes accounts as encoded state entries keyed by their address.
 */
#include "ledger/state/account_entries.h"

#include <optional>
#include <utility>

#include "codec/encoding.h"
#include "util/fatal.h"

namespace l1::ledger {

Account read_account(const state::StateTree& state, const crypto::Address& address) {
  return read_account_by_key(state, account_key(address));
}

Account read_account_by_key(const state::StateTree& state, const StateKey& key) {
  std::optional<ByteSpan> stored = state.get(key);
  if (!stored) return Account{};
  auto decoded = codec::decode<Account>(*stored);
  if (!decoded) fatal("stored account decodes");
  return std::move(decoded).value();
}

void write_account(state::StateTree& state, const crypto::Address& address, const Account& account) {
  // A fresh buffer per call; code that writes many accounts should use write_account_by_key with
  // one shared buffer.
  Bytes scratch;
  write_account_by_key(state, account_key(address), account, scratch);
}

void write_account_by_key(state::StateTree& state, const StateKey& key, const Account& account, Bytes& scratch) {
  if (account.is_default()) {
    state.set(key, std::nullopt);
    return;
  }
  // Clearing keeps the buffer's capacity, so repeated writes through one scratch buffer stop
  // allocating once it is large enough.
  scratch.clear();
  codec::encode_into(scratch, account, "encode account");
  state.set(key, ByteSpan(scratch));
}

void store_account(state::StateTree& state, const crypto::Address& address, const Account& account) {
  // Encodes with Account::encode and writes unconditionally, so a default account still gets a
  // stored entry.
  Bytes bytes = account.encode();
  state.set(account_key(address), ByteSpan(bytes));
}

}  // namespace l1::ledger
