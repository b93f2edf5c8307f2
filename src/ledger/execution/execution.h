// Applying one transaction inside a block: chain and block checks,
// authentication, nonce, fee, then the action. A refused transaction leaves
// no trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/auth_policy.h"
#include "ledger/records/account.h"
#include "ledger/records/params.h"
#include "ledger/records/receipt.h"
#include "ledger/execution/witness_memo.h"
#include "ledger/records/transaction.h"
#include "ledger/records/tx_error.h"
#include "ledger/staking/registry.h"
#include "ledger/state/pending_state.h"
#include "util/result.h"

namespace l1::ledger {

// The block being applied, updated as its transactions are applied.
struct BlockContext {
  crypto::Address fee_recipient{};  // the proposer
  std::uint64_t bytes_used = 0;
  std::uint64_t height = 0;
  std::uint64_t time = 0;
  std::uint64_t gas_used = 0;
  std::uint32_t version = 3;
};

// Step 5 against the sender's account as read: the stored policy, or the
// revealed one once its validity and address are checked. Points into the
// account or the witness.
Result<const crypto::AuthPolicy*, TxError> resolve_policy(const Account& sender, const TxBody& body,
                                                          const Witness& witness);

// Whether the witness signatures verify under `policy` over `sighash`, the
// body's signing hash. Consults the installed witness memo, if any.
bool witness_verifies(const crypto::AuthPolicy& policy, const Witness& witness, const Hash32& sighash);

// For checks made in batches: whether the installed memo already knows this
// witness (by its hash) to verify, and telling it about one that did.
bool witness_known(const crypto::AuthPolicy& policy, const Hash32& witness_hash, const Hash32& sighash);
void remember_witness(const crypto::AuthPolicy& policy, const Hash32& witness_hash, const Hash32& sighash);

// Resolves the policy that must sign (stored or revealed) and verifies the
// witness against it over the body's signing hash. Reads only `pending`.
Result<crypto::AuthPolicy, TxError> precheck_transaction(const PendingState& pending, const Transaction& tx);

// The outcome of steps 1 to 5: the sender as pending holds it and the policy
// that must sign. Both stay valid until pending next changes.
struct Signer {
  const Account* sender = nullptr;
  const crypto::AuthPolicy* policy = nullptr;
};

// Steps 1 to 5 (chain id, size, room in the block, sender, policy) for the
// transaction made of body and witness, `size` bytes encoded.
// `checked_reveal`, when given, is the witness's revealed policy whose
// validity and address a pre-check already established; they are not checked
// again.
Result<Signer, TxError> resolve_signer(const ChainContext& chain, PendingState& pending, const TxBody& body,
                                       const Witness& witness, std::size_t size, const BlockContext& block,
                                       const crypto::AuthPolicy* checked_reveal = nullptr);

// Steps 7 to 12 for a transaction whose signatures are taken as verified
// under signer.policy (the caller's responsibility). On error nothing in
// pending, registry or block has changed.
Result<Receipt, TxError> apply_signed(const ChainContext& chain, PendingState& pending, Registry& registry,
                                      const TxBody& body, std::size_t size, BlockContext& block,
                                      const Signer& signer);

// Applies tx (encoded size `size`) in block order. `verified`, when given, is
// a policy whose signatures were already checked for this transaction; the
// signature work is skipped when it equals the resolved policy. On error
// nothing in pending, registry or block has changed.
Result<Receipt, TxError> apply_transaction(const ChainContext& chain, PendingState& pending, Registry& registry,
                                           const Transaction& tx, std::size_t size, BlockContext& block,
                                           const crypto::AuthPolicy* verified);

}  // namespace l1::ledger
