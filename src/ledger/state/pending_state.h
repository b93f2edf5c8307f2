// Changes made while applying a block (or running a query), kept apart from
// the ledger state until the block is committed. Reads see pending changes
// first, then the state.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/account.h"
#include "ledger/state/state_keys.h"
#include "ledger/state/state_undo.h"
#include "state/state_tree.h"
#include "util/bytes.h"

namespace l1::ledger {

// The const reads may run on several threads at once; peek() and every
// change belong to one thread.
class PendingState {
  // An account read or changed, with its tree key so that it is hashed once.
  struct Entry {
    StateKey key;
    Account account;
    bool changed = false;
    // The state holds a value for the key (as of the read).
    bool stored = false;
    // The policy differs from the stored one, so the whole value is written.
    bool policy_changed = false;
  };

 public:
  // The accounts a block read or changed, decoded, handed on to the next
  // block so that it need not decode them again. Good only for the state as
  // it was when they were handed on.
  class Decoded {
   public:
    Decoded() = default;

   private:
    friend class PendingState;
    std::unordered_map<crypto::Address, Entry, Hash32Hasher> accounts_;
    std::uint64_t generation_ = 0;
  };

  explicit PendingState(const state::StateTree& state) : state_(&state) {}
  // Starts from what an earlier block decoded, if the state is still as it
  // was then.
  PendingState(const state::StateTree& state, Decoded&& decoded);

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
  // Changes balance and nonce in place and, given one, installs a policy.
  void update(const crypto::Address& address, Amount balance, std::uint64_t nonce,
              const crypto::AuthPolicy* new_policy);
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
  // With `undo`, the previous value of every key written is kept there first.
  void commit_to(state::StateTree& tree, StateUndo* undo = nullptr) const;

  // Once every change is in the state: the accounts as they now stand there.
  Decoded hand_on() &&;

 private:
  Entry& entry(const crypto::Address& address);
  // Whether an entry that was only read still shows the state.
  bool current(const Entry& e) const { return e.changed || read_generation_ == state_->generation(); }

  const state::StateTree* state_;
  std::uint64_t read_generation_ = 0;
  std::unordered_map<crypto::Address, Entry, Hash32Hasher> accounts_;
  std::unordered_map<StateKey, std::optional<Bytes>, Hash32Hasher> raw_;
};

}  // namespace l1::ledger
