// Changes made while applying a block (or running a query), kept apart from
// the ledger state until the block is committed. Reads see pending changes
// first, then the state.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/account.h"
#include "ledger/state_keys.h"
#include "state/state_tree.h"
#include "util/bytes.h"

namespace l1::ledger {

// The const reads may run on several threads at once; peek() and every
// change belong to one thread.
class PendingState {
 public:
  explicit PendingState(const state::StateTree& state) : state_(&state) {}

  const state::StateTree& state() const { return *state_; }

  // The account as changed so far, else as stored (default when absent).
  Account account(const crypto::Address& address) const;
  // The same without a copy: an account read from the state is decoded once
  // and kept while the state stays as it is. The reference stays valid until
  // the account is forgotten or the state changes.
  const Account& peek(const crypto::Address& address);
  // The pending record only, or null when the account was not changed.
  const Account* pending_account(const crypto::Address& address) const;
  void set_account(const crypto::Address& address, Account account);
  // The account to change in place; it counts as changed from now on.
  Account& modify(const crypto::Address& address);
  void forget_account(const crypto::Address& address);

  // A raw entry (contract code or storage); a pending removal reads as absent.
  // The bytes stay valid until the entry is next changed.
  std::optional<ByteSpan> raw(const StateKey& key) const;
  // The pending value only: null when not pending; a pending removal is an
  // empty optional.
  const std::optional<Bytes>* pending_raw(const StateKey& key) const;
  void set_raw(const StateKey& key, std::optional<Bytes> value);
  void forget_raw(const StateKey& key);

  // Writes every change into the tree, accounts with the default removal.
  void commit_to(state::StateTree& tree) const;
  // The tree keys commit_to writes (accounts under their account key), so
  // that a caller can keep their previous values and put them back.
  std::vector<StateKey> written_keys() const;

 private:
  // Accounts read or changed, with their tree key so that it is hashed once.
  struct Entry {
    StateKey key;
    Account account;
    bool changed = false;
  };
  Entry& entry(const crypto::Address& address);
  // Whether an entry that was only read still shows the state.
  bool current(const Entry& e) const { return e.changed || read_generation_ == state_->generation(); }

  const state::StateTree* state_;
  std::uint64_t read_generation_ = 0;
  std::unordered_map<crypto::Address, Entry, Hash32Hasher> accounts_;
  std::unordered_map<StateKey, std::optional<Bytes>, Hash32Hasher> raw_;
};

}  // namespace l1::ledger
