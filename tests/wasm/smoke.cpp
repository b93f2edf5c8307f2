// Runs in the browser's WebAssembly build: keys, a signed transaction, its
// hashes and its verification, with nothing but the shared libraries.
#include <cstdio>

#include "crypto/account_keys.h"
#include "crypto/signature.h"
#include "ledger/records/amount.h"
#include "ledger/records/tx_signing.h"
#include "util/hex.h"

int main() {
  using namespace l1;
  crypto::Seed seed;
  seed.fill(7);
  crypto::AccountKeys keys = crypto::account_keys(seed, true);
  ledger::TxBody body;
  body.chain_id = 1;
  body.from = keys.address;
  body.max_fee = *ledger::parse_amount("0.02");
  body.action = ledger::Transfer{keys.address, 1};
  ledger::Transaction tx = ledger::sign_transaction(body, keys, ledger::RevealPolicy::kYes);
  auto decoded = ledger::Transaction::decode(tx.encode());
  bool ok = decoded.ok() && crypto::verify(keys.policy, decoded->body.sighash(), decoded->witness.sigs);
  std::printf("address %s\nsize %zu\nverified %d\n", to_hex(keys.address).c_str(), tx.size(), ok ? 1 : 0);
  return ok ? 0 : 1;
}
