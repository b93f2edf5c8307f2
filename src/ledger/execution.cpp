#include "ledger/execution.h"

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ledger/contract.h"
#include "ledger/exec_context.h"
#include "ledger/gas.h"
#include "ledger/limits.h"
#include "ledger/staking/staking.h"

namespace l1::ledger {
namespace {

constexpr Amount kMaxAmount = std::numeric_limits<Amount>::max();

TxError tx_error(TxErrorKind kind) {
  TxError e;
  e.kind = kind;
  return e;
}

// The accounts a transfer, key change or staking action touches (sender,
// recipient, fee recipient; any of them may coincide), read on first use and
// written to the block only when the whole transaction succeeds.
class TouchedAccounts {
 public:
  explicit TouchedAccounts(const PendingState& pending) : pending_(pending) {}

  // References stay valid while more accounts are added.
  Account& operator[](const crypto::Address& address) {
    for (auto& [a, account] : touched_) {
      if (a == address) return account;
    }
    return touched_.emplace_back(address, pending_.account(address)).second;
  }

  // The first use of an address whose account the caller already holds.
  Account& add(const crypto::Address& address, Account account) {
    return touched_.emplace_back(address, std::move(account)).second;
  }

  void write_to(PendingState& pending) && {
    for (auto& [address, account] : touched_) pending.set_account(address, std::move(account));
  }

 private:
  const PendingState& pending_;
  std::deque<std::pair<crypto::Address, Account>> touched_;
};

// The stored policy, or the revealed one for an account's first transaction.
// Points into the account or the witness.
Result<const crypto::AuthPolicy*, TxError> resolve_policy(const Account& sender, const Transaction& tx) {
  const std::optional<crypto::AuthPolicy>& revealed = tx.witness.policy;
  if (sender.policy) {
    if (revealed) return Err{tx_error(TxErrorKind::UnexpectedReveal)};
    return &*sender.policy;
  }
  if (!revealed) return Err{tx_error(TxErrorKind::PolicyNotRevealed)};
  if (revealed->validate() || revealed->address() != tx.body.from) return Err{tx_error(TxErrorKind::BadReveal)};
  return &*revealed;
}

bool witness_verifies(const crypto::AuthPolicy& policy, const Transaction& tx) {
  const Hash32 message = tx.body.sighash();
  return crypto::verify(policy, message, tx.witness.sigs);
}

Result<void, TxError> credit(Account& account, Amount amount) {
  if (account.balance > kMaxAmount - amount) return Err{tx_error(TxErrorKind::Overflow)};
  account.balance += amount;
  return {};
}

// Transfer, key change and the staking kinds: everything is computed on
// local copies; a staking change is committed together with the accounts.
Result<Receipt, TxError> apply_plain(const ChainContext& chain, PendingState& pending, Registry& registry,
                                     const TxBody& body, Account&& sender_after_fee, Amount base_fee,
                                     BlockContext& block) {
  TouchedAccounts accounts(pending);
  Account& sender = accounts.add(body.from, std::move(sender_after_fee));
  std::optional<StakingChange> staking;

  if (const auto* transfer = std::get_if<Transfer>(&body.action)) {
    if (sender.balance < transfer->amount) return Err{tx_error(TxErrorKind::InsufficientBalance)};
    if (transfer->to != body.from) {
      auto credited = credit(accounts[transfer->to], transfer->amount);
      if (!credited) return Err{credited.error()};
      sender.balance -= transfer->amount;
    }
  } else if (const auto* set_policy = std::get_if<SetPolicy>(&body.action)) {
    if (set_policy->policy.validate()) return Err{tx_error(TxErrorKind::BadNewPolicy)};
    sender.policy = set_policy->policy;
  } else {
    const StakingContext ctx{chain.params, block.height, block.time, chain.chain_id};
    auto change = check_staking_action(registry, body.action, body.from, ctx);
    if (!change) return Err{change.error()};
    if (sender.balance < change->taken) return Err{tx_error(TxErrorKind::InsufficientBalance)};
    sender.balance -= change->taken;
    staking = std::move(change).value();
  }

  auto paid = credit(accounts[block.fee_recipient], base_fee);
  if (!paid) return Err{paid.error()};

  std::move(accounts).write_to(pending);
  if (staking) commit_staking_change(registry, std::move(*staking));
  block.bytes_used += base_fee;
  return Receipt{};
}

// Deploy and Call: the fee room buys gas, prepaid before the run and settled
// after it. The contract writes through a journal into the block's pending
// state, so a refusal after the run is undone there.
Result<Receipt, TxError> apply_contract(PendingState& pending, const TxBody& body, Account&& sender, Amount base_fee,
                                        BlockContext& block) {
  const std::uint64_t gas_limit = gas_limit_for(body.max_fee - base_fee);
  if (block.gas_used + gas_limit > kMaxBlockGas) return Err{tx_error(TxErrorKind::BlockFull)};
  const Amount prepaid = gas_fee(gas_limit);
  if (sender.balance < prepaid) return Err{tx_error(TxErrorKind::InsufficientBalance)};
  sender.balance -= prepaid;

  ExecContext ctx(pending, BlockInfo{block.height, block.time, block.version});
  // The contract must see the balance after fee and prepayment.
  ctx.set_account(body.from, std::move(sender));
  std::uint64_t block_gas = block.gas_used + gas_limit;

  std::uint64_t gas = gas_limit;
  Receipt receipt;
  std::optional<std::string> failure;
  if (const auto* deployment = std::get_if<Deploy>(&body.action)) {
    auto created = deploy(ctx, body.from, body.nonce, deployment->code, deployment->input, deployment->value, gas);
    if (created) {
      receipt.created = created.value();
    } else {
      failure = created.error();
    }
  } else {
    const auto& call_action = std::get<Call>(body.action);
    auto output = call(ctx, body.from, call_action.contract, call_action.value, call_action.input, gas, false, 0);
    if (output) {
      receipt.output = std::move(output).value();
    } else {
      failure = output.error();
    }
  }
  const std::uint64_t used = gas_limit - gas;
  // Version 3 blocks count only the gas actually burned; older ones keep
  // the whole limit counted.
  if (block.version >= 3) block_gas -= gas_limit - used;

  const Amount fee = gas_fee(used);
  Account reloaded = ctx.pending().account(body.from);
  reloaded.balance += prepaid - fee;
  ctx.set_account(body.from, std::move(reloaded));

  Account recipient = ctx.pending().account(block.fee_recipient);
  if (!credit(recipient, base_fee + fee)) {
    ctx.undo_to(0);
    return Err{tx_error(TxErrorKind::Overflow)};
  }
  ctx.set_account(block.fee_recipient, std::move(recipient));

  receipt.gas_used = used;
  if (failure) {
    receipt.success = false;
    receipt.output.assign(failure->begin(), failure->end());
  } else {
    receipt.events = ctx.events();
  }
  block.gas_used = block_gas;
  block.bytes_used += base_fee;
  return receipt;
}

}  // namespace

Result<crypto::AuthPolicy, TxError> precheck_transaction(const PendingState& pending, const Transaction& tx) {
  const Account sender = pending.account(tx.body.from);
  auto policy = resolve_policy(sender, tx);
  if (!policy) return Err{policy.error()};
  if (!witness_verifies(*policy.value(), tx)) return Err{tx_error(TxErrorKind::BadSignature)};
  return *policy.value();
}

Result<Receipt, TxError> apply_transaction(const ChainContext& chain, PendingState& pending, Registry& registry,
                                           const Transaction& tx, std::size_t size, BlockContext& block,
                                           const crypto::AuthPolicy* verified) {
  const TxBody& body = tx.body;
  if (body.chain_id != chain.chain_id) return Err{tx_error(TxErrorKind::ChainId)};
  if (size > kMaxTxBytes) return Err{tx_error(TxErrorKind::TooLarge)};
  if (block.bytes_used + size > kMaxBlockTxBytes) return Err{tx_error(TxErrorKind::BlockFull)};

  Account sender = pending.account(body.from);
  auto policy = resolve_policy(sender, tx);
  if (!policy) return Err{policy.error()};
  const crypto::AuthPolicy& signer = *policy.value();
  const bool already_verified = verified != nullptr && *verified == signer;
  if (!already_verified && !witness_verifies(signer, tx)) return Err{tx_error(TxErrorKind::BadSignature)};

  if (body.nonce != sender.nonce) return Err{TxError::nonce(sender.nonce, body.nonce)};
  const Amount base_fee = size;
  if (body.max_fee < base_fee) return Err{TxError::fee_too_low(base_fee, body.max_fee)};
  if (sender.balance < base_fee) return Err{tx_error(TxErrorKind::InsufficientBalance)};
  sender.balance -= base_fee;
  sender.nonce += 1;
  // A revealed policy becomes the registered one.
  if (!sender.policy) sender.policy = signer;

  if (std::holds_alternative<Deploy>(body.action) || std::holds_alternative<Call>(body.action)) {
    return apply_contract(pending, body, std::move(sender), base_fee, block);
  }
  return apply_plain(chain, pending, registry, body, std::move(sender), base_fee, block);
}

}  // namespace l1::ledger
