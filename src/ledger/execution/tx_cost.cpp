/*
 * Works out the most a transaction can debit its sender, choosing by action kind. It uses the byte
 * fee from gas.h for plain actions, the offered fee for contract work, and the registry checks for
 * staking.
 */
#include "ledger/execution/tx_cost.h"

#include <limits>
#include <variant>

#include "ledger/execution/gas.h"

namespace l1::ledger {
namespace {

Result<Amount, TxError> add(Amount a, Amount b) {
  // An overflowing sum is reported as insufficient balance, since no balance could cover more than
  // the Amount maximum.
  if (a > std::numeric_limits<Amount>::max() - b) return Err{TxError::of(TxErrorKind::kInsufficientBalance)};
  return a + b;
}

}  // namespace

Result<Amount, TxError> transaction_cost(const TxBody& body, std::size_t encoded_size, const Registry& registry,
                                         const StakingContext& context) {
  const Amount fee = base_fee(encoded_size);
  if (const auto* transfer = std::get_if<Transfer>(&body.action)) return add(fee, transfer->amount);
  if (const auto* key_change = std::get_if<SetPolicy>(&body.action)) {
    if (key_change->policy.problem()) return Err{TxError::of(TxErrorKind::kBadNewPolicy)};
    return fee;
  }
  // Contract actions count max_fee instead of the byte fee. A call sending 10 with max_fee 500
  // costs 510, whatever its encoded size.
  if (const auto* deployment = std::get_if<Deploy>(&body.action)) return add(body.max_fee, deployment->value);
  if (const auto* call = std::get_if<Call>(&body.action)) return add(body.max_fee, call->value);
  auto change = check_staking_action(registry, body.action, body.from, context);
  if (!change) return Err{change.error()};
  return add(fee, change->taken);
}

}  // namespace l1::ledger
