// Accounts as entries of the ledger state. An address nobody has touched
// reads as the default account, and block application never stores the
// default, so the state root does not depend on whether an address was ever
// touched.
#pragma once

#include "crypto/auth_policy.h"
#include "ledger/records/account.h"
#include "ledger/state/state_keys.h"
#include "state/state_tree.h"
#include "util/bytes.h"

namespace l1::ledger {

// The default account when nothing is stored. A stored value that does not
// decode is damage to our own state: stops with "stored account decodes".
Account read_account(const state::StateTree& state, const crypto::Address& address);
// The same with the account key already derived.
Account read_account_by_key(const state::StateTree& state, const StateKey& key);

// As block application writes: a default account removes the key instead of
// being stored.
void write_account(state::StateTree& state, const crypto::Address& address, const Account& account);
// The same with the account key already derived; the encoding goes through
// `scratch`, so that writing many accounts allocates once.
void write_account_by_key(state::StateTree& state, const StateKey& key, const Account& account, Bytes& scratch);

// Stores the account even when it is the default: genesis allocations only.
void store_account(state::StateTree& state, const crypto::Address& address, const Account& account);

}  // namespace l1::ledger
