// The most a transaction can take from its sender's balance, worked out
// before it runs: what a pool holds a sender to.
#pragma once

#include <cstddef>

#include "ledger/records/amount.h"
#include "ledger/records/transaction.h"
#include "ledger/records/tx_error.h"
#include "ledger/staking/registry.h"
#include "ledger/staking/staking.h"
#include "util/result.h"

namespace l1::ledger {

// The base fee plus what the action moves away; contract work may spend the
// whole fee offered. Staking actions first pass their checks against the
// registry. A sum past 2^64 − 1 is `InsufficientBalance`.
Result<Amount, TxError> transaction_cost(const TxBody& body, std::size_t encoded_size, const Registry& registry,
                                         const StakingContext& context);

}  // namespace l1::ledger
