// Applying one transaction inside a block: chain and block checks,
// authentication, nonce, fee, then the action. A refused transaction leaves
// no trace.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/auth_policy.h"
#include "ledger/params.h"
#include "ledger/pending_state.h"
#include "ledger/receipt.h"
#include "ledger/staking/registry.h"
#include "ledger/transaction.h"
#include "ledger/tx_error.h"
#include "util/result.h"

namespace l1::ledger {

struct ChainContext {
  std::uint32_t chain_id = 0;
  Params params;
};

// The block being applied, updated as its transactions are applied.
struct BlockContext {
  crypto::Address fee_recipient{};  // the proposer
  std::uint64_t bytes_used = 0;
  std::uint64_t height = 0;
  std::uint64_t time = 0;
  std::uint64_t gas_used = 0;
  std::uint32_t version = 3;
};

// Resolves the policy that must sign (stored or revealed) and verifies the
// witness against it over the body's signing hash. Reads only `pending`.
Result<crypto::AuthPolicy, TxError> precheck_transaction(const PendingState& pending, const Transaction& tx);

// Applies tx (encoded size `size`) in block order. `verified`, when given, is
// a policy whose signatures were already checked for this transaction; the
// signature work is skipped when it equals the resolved policy. On error
// nothing in pending, registry or block has changed.
Result<Receipt, TxError> apply_transaction(const ChainContext& chain, PendingState& pending, Registry& registry,
                                           const Transaction& tx, std::size_t size, BlockContext& block,
                                           const crypto::AuthPolicy* verified);

}  // namespace l1::ledger
