/*
 * Derives every ledger state key by hashing under a separate codec tag for each kind of entry;
 * storage keys hash the contract address and the slot together.
 */
#include "ledger/state/state_keys.h"

#include "codec/hash.h"

namespace l1::ledger {

StateKey account_key(const crypto::Address& address) { return codec::hash(codec::Tag::kStateAccount, address); }

StateKey code_key(const crypto::Address& contract) { return codec::hash(codec::Tag::kStateCode, contract); }

StateKey storage_key(const crypto::Address& contract, const Hash32& slot) {
  return codec::hash_parts(codec::Tag::kStateStorage, {contract, slot});
}

const StateKey& registry_key() {
  // Function-local statics compute each fixed key once, on first use, and C++ makes that
  // initialisation thread-safe.
  static const StateKey kKey = codec::hash(codec::Tag::kStateValidators, {});
  return kKey;
}

const StateKey& params_key() {
  static const StateKey kKey = codec::hash(codec::Tag::kStateParams, {});
  return kKey;
}

const StateKey& receipts_root_key() {
  static const StateKey kKey = codec::hash(codec::Tag::kStateReceipts, {});
  return kKey;
}

}  // namespace l1::ledger
