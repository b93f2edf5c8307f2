// Where each entry of the ledger state lives. Every key is a domain-tagged
// hash, never raw input, so entries of different kinds cannot collide and a
// contract can only reach storage keys that include its own address.
#pragma once

#include "crypto/auth_policy.h"
#include "util/bytes.h"

namespace l1::ledger {

using StateKey = Hash32;

StateKey account_key(const crypto::Address& address);
// The contract program deployed at contract.
StateKey code_key(const crypto::Address& contract);
// One of contract's own storage slots.
StateKey storage_key(const crypto::Address& contract, const Hash32& slot);

// The three fixed keys, the same on every chain.
const StateKey& registry_key();
const StateKey& params_key();
const StateKey& receipts_root_key();

}  // namespace l1::ledger
