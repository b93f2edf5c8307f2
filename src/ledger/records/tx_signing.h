// Signing a transaction body: the wallet's, the benchmark's and the tests'
// way to make a witness.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/account_keys.h"
#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "ledger/records/transaction.h"

namespace l1::ledger {

// Whether the witness carries the policy: yes exactly while the sending
// account has none registered (its first transaction).
enum class RevealPolicy : std::uint8_t { kNo, kYes };

// Signs the body's signing hash with every key pair whose public key is in
// policy, entries in key order. Reaching the threshold is the caller's job.
Witness sign_witness(const TxBody& body, std::span<const crypto::Keypair> keypairs,
                     const crypto::AuthPolicy& policy, RevealPolicy reveal);

Transaction sign_transaction(TxBody body, const crypto::AccountKeys& keys, RevealPolicy reveal);

}  // namespace l1::ledger
