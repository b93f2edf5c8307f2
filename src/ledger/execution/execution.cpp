/*
 * Applies one transaction to the block's pending state. apply_transaction resolves the signer: it
 * checks the chain id, the size and the block's room, then finds the policy that must sign. It
 * verifies the witness unless a matching policy was already verified, then hands over to
 * apply_signed. apply_signed checks nonce, base fee and balance, then splits into apply_plain for
 * transfers, policy changes and staking, or apply_contract for Deploy and Call. apply_plain stages
 * balances in TouchedAccounts and writes them only at the end; apply_contract writes through an
 * ExecContext journal and undoes it on a late refusal.
 */
#include "ledger/execution/execution.h"

#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ledger/execution/contract.h"
#include "ledger/execution/exec_context.h"
#include "ledger/execution/gas.h"
#include "ledger/records/limits.h"
#include "ledger/staking/staking.h"
#include "util/fatal.h"

namespace l1::ledger {
namespace {

constexpr Amount kMaxAmount = std::numeric_limits<Amount>::max();

// The accounts a transfer, key change or staking action touches (sender,
// recipient, fee recipient; any of them may coincide). Only balances, nonces
// and a policy to install are held here, not copies of the accounts with
// their keys; they reach pending only when the whole transaction succeeds.
class TouchedAccounts {
 public:
  // Holds the address by pointer, so the address object must outlive the TouchedAccounts.
  struct Touch {
    const crypto::Address* address;
    Amount balance;
    std::uint64_t nonce;
    const crypto::AuthPolicy* new_policy;  // to install, or null
  };

  explicit TouchedAccounts(PendingState& pending) : pending_(pending) {}

  // Touches stay in place, so references to them stay valid.
  Touch& operator[](const crypto::Address& address) {
    // Matching by address value lets the sender, recipient and fee recipient share one slot when
    // they coincide; a transfer from A to the fee recipient B uses two slots.
    for (std::size_t i = 0; i < count_; ++i) {
      if (*touched_[i].address == address) return touched_[i];
    }
    // An address not yet touched starts from the account as peek shows it in pending.
    const Account& account = pending_.peek(address);
    return add({&address, account.balance, account.nonce, nullptr});
  }

  Touch& add(Touch touch) {
    // Three slots cover sender, recipient and fee recipient; a fourth distinct address is treated
    // as fatal.
    if (count_ == touched_.size()) fatal("touched accounts");
    touched_[count_] = touch;
    return touched_[count_++];
  }

  // Rvalue-qualified, so the touches are written once, at the end, each as balance, nonce and
  // optional policy.
  void write_to(PendingState& pending) && {
    for (std::size_t i = 0; i < count_; ++i) {
      const Touch& t = touched_[i];
      pending.update(*t.address, t.balance, t.nonce, t.new_policy);
    }
  }

 private:
  PendingState& pending_;
  std::array<Touch, 3> touched_{};
  std::size_t count_ = 0;
};

Result<void, TxError> credit(Amount& balance, Amount amount) {
  // Written as a subtraction so the check cannot itself overflow: a balance of max minus 5 accepts
  // a credit of 5 but refuses 10.
  if (balance > kMaxAmount - amount) return Err{TxError::of(TxErrorKind::kOverflow)};
  balance += amount;
  return {};
}

// Transfer, key change and the staking kinds: everything is computed on the
// touches; a staking change is committed together with the accounts.
Result<Receipt, TxError> apply_plain(const ChainContext& chain, PendingState& pending, Registry& registry,
                                     const TxBody& body, TouchedAccounts::Touch sender_after_fee, Amount base_fee,
                                     BlockContext& block) {
  TouchedAccounts accounts(pending);
  TouchedAccounts::Touch& sender = accounts.add(sender_after_fee);
  std::optional<StakingChange> staking;

  if (const auto* transfer = std::get_if<Transfer>(&body.action)) {
    // A transfer to oneself still needs the balance but moves nothing.
    if (sender.balance < transfer->amount) return Err{TxError::of(TxErrorKind::kInsufficientBalance)};
    if (transfer->to != body.from) {
      // The recipient is credited first; if that overflows, the sender has not been debited and
      // nothing reaches pending.
      auto credited = credit(accounts[transfer->to].balance, transfer->amount);
      if (!credited) return Err{credited.error()};
      sender.balance -= transfer->amount;
    }
  } else if (const auto* set_policy = std::get_if<SetPolicy>(&body.action)) {
    // Only a pointer into the body is kept; write_to hands it to pending.update.
    if (set_policy->policy.problem()) return Err{TxError::of(TxErrorKind::kBadNewPolicy)};
    sender.new_policy = &set_policy->policy;
  } else {
    const StakingContext ctx{chain.params, block.height, block.time, chain.chain_id};
    // Checks the action against the registry without changing it; the returned change is committed
    // only after the accounts are written.
    auto change = check_staking_action(registry, body.action, body.from, ctx);
    if (!change) return Err{change.error()};
    if (sender.balance < change->taken) return Err{TxError::of(TxErrorKind::kInsufficientBalance)};
    sender.balance -= change->taken;
    staking = std::move(change).value();
  }

  // When the fee recipient is the sender or recipient, the same touch is credited.
  auto paid = credit(accounts[block.fee_recipient].balance, base_fee);
  if (!paid) return Err{paid.error()};

  // Every refusal returns before this line, so a refused plain transaction leaves pending and the
  // registry untouched.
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
  // Everything the sender allows above the base fee buys gas. apply_signed has already ensured
  // max_fee is at least base_fee, so the subtraction cannot wrap.
  const std::uint64_t gas_limit = gas_limit_for(body.max_fee - base_fee);
  // The whole limit must fit in the block before the run, even though a version 3 block later
  // counts only the gas used.
  if (block.gas_used + gas_limit > kMaxBlockGas) return Err{TxError::of(TxErrorKind::kBlockFull)};
  // The full limit is prepaid, and the unused part is refunded after the run.
  const Amount prepaid = gas_fee(gas_limit);
  if (sender.balance < prepaid) return Err{TxError::of(TxErrorKind::kInsufficientBalance)};
  sender.balance -= prepaid;

  ExecContext ctx(pending, BlockInfo{block.height, block.time, block.version});
  // The contract must see the balance after fee and prepayment.
  ctx.set_account(body.from, std::move(sender));
  // Counts the whole limit for now; it is reduced below for version 3 blocks.
  std::uint64_t block_gas = block.gas_used + gas_limit;

  std::uint64_t gas = gas_limit;
  Receipt receipt;
  std::optional<std::string> failure;
  // A failed deploy or call does not end the transaction. Its changes are already undone inside
  // call, and the failure is kept so gas and fees are still charged.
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
  // Example: a limit of 50,000 with 12,000 left gives used 38,000, and a version 3 block then
  // counts block.gas_used + 38,000.
  const std::uint64_t used = gas_limit - gas;
  // Version 3 blocks count only the gas actually burned; older ones keep
  // the whole limit counted.
  if (block.version >= 3) block_gas -= gas_limit - used;

  const Amount fee = gas_fee(used);
  // Reloaded because the contract may have changed the sender's balance, for example by sending
  // coins back.
  Account reloaded = ctx.pending().account(body.from);
  // Returns the unused part of the prepayment, so the sender pays only gas_fee(used).
  reloaded.balance += prepaid - fee;
  ctx.set_account(body.from, std::move(reloaded));

  Account recipient = ctx.pending().account(block.fee_recipient);
  if (!credit(recipient.balance, base_fee + fee)) {
    // Undoes everything in this context, including the sender's fee and nonce write, so the
    // refusal leaves pending as it was.
    ctx.undo_to(0);
    return Err{TxError::of(TxErrorKind::kOverflow)};
  }
  ctx.set_account(block.fee_recipient, std::move(recipient));

  receipt.gas_used = used;
  // A failed run still bumps the nonce and pays both fees; its receipt carries the error text as
  // output and no events.
  if (failure) {
    receipt.success = false;
    receipt.output.assign(failure->begin(), failure->end());
  } else {
    receipt.events = ctx.events();
  }
  // The block counters change only here, after every possible refusal.
  block.gas_used = block_gas;
  block.bytes_used += base_fee;
  return receipt;
}

}  // namespace

Result<const crypto::AuthPolicy*, TxError> resolve_policy(const Account& sender, const TxBody& body,
                                                          const Witness& witness) {
  const std::optional<crypto::AuthPolicy>& revealed = witness.policy;
  // Only a stored policy may sign; revealing one as well is refused rather than ignored.
  if (sender.policy) {
    if (revealed) return Err{TxError::of(TxErrorKind::kUnexpectedReveal)};
    return &*sender.policy;
  }
  if (!revealed) return Err{TxError::of(TxErrorKind::kPolicyNotRevealed)};
  // The reveal must be well formed and hash to the sender's address, which ties it to the account
  // it unlocks.
  if (revealed->problem() || revealed->address() != body.from) return Err{TxError::of(TxErrorKind::kBadReveal)};
  // This pointer refers into the witness, so it lives only as long as the transaction.
  return &*revealed;
}

namespace {

// Null means no caching, and every witness is verified each time.
std::atomic<WitnessMemo*> g_witness_memo{nullptr};

}  // namespace

void install_witness_memo(WitnessMemo* memo) { g_witness_memo.store(memo); }

bool witness_verifies(const crypto::AuthPolicy& policy, const Witness& witness, const Hash32& sighash) {
  WitnessMemo* memo = g_witness_memo.load(std::memory_order_relaxed);
  if (memo == nullptr) return crypto::verify(policy, sighash, witness.sigs);
  const WitnessKey key{policy.address(), sighash, witness.hash()};
  // The key is the policy address, the sighash and the witness hash. Only successful verifications
  // are inserted, so a failing witness is checked again every time.
  if (memo->contains(key)) return true;
  const bool verified = crypto::verify(policy, sighash, witness.sigs);
  if (verified) memo->insert(key);
  return verified;
}

// A lookup only; it answers false when no memo is installed.
bool witness_known(const crypto::AuthPolicy& policy, const Hash32& witness_hash, const Hash32& sighash) {
  const WitnessMemo* memo = g_witness_memo.load(std::memory_order_relaxed);
  return memo != nullptr && memo->contains(WitnessKey{policy.address(), sighash, witness_hash});
}

void remember_witness(const crypto::AuthPolicy& policy, const Hash32& witness_hash, const Hash32& sighash) {
  WitnessMemo* memo = g_witness_memo.load(std::memory_order_relaxed);
  if (memo != nullptr) memo->insert(WitnessKey{policy.address(), sighash, witness_hash});
}

Result<crypto::AuthPolicy, TxError> precheck_transaction(const PendingState& pending, const Transaction& tx) {
  // Works on a copy of the sender and writes nothing to pending.
  const Account sender = pending.account(tx.body.from);
  auto policy = resolve_policy(sender, tx.body, tx.witness);
  if (!policy) return Err{policy.error()};
  if (!witness_verifies(*policy.value(), tx.witness, tx.body.sighash())) {
    return Err{TxError::of(TxErrorKind::kBadSignature)};
  }
  // Returned by value, since the resolved pointer may point into the local sender copy.
  return *policy.value();
}

Result<Signer, TxError> resolve_signer(const ChainContext& chain, PendingState& pending, const TxBody& body,
                                       const Witness& witness, std::size_t size, const BlockContext& block,
                                       const crypto::AuthPolicy* checked_reveal) {
  // The checks that need no account come first: chain id, then transaction size, then the block's
  // byte room.
  if (body.chain_id != chain.chain_id) return Err{TxError::of(TxErrorKind::kChainId)};
  if (size > kMaxTxBytes) return Err{TxError::of(TxErrorKind::kTooLarge)};
  if (block.bytes_used + size > kMaxBlockTxBytes) return Err{TxError::of(TxErrorKind::kBlockFull)};

  const Account& sender = pending.peek(body.from);
  // A revealed policy that a pre-check already found valid and matching the
  // sender resolves the same way again when the account still has none.
  const bool reveal_known = checked_reveal != nullptr && witness.policy && checked_reveal == &*witness.policy;
  // Only a pointer to the very same revealed policy counts. An equal policy stored elsewhere goes
  // through resolve_policy, as does the case where the account has since gained a policy, which
  // that function then refuses.
  if (reveal_known && !sender.policy) return Signer{&sender, checked_reveal};
  auto policy = resolve_policy(sender, body, witness);
  if (!policy) return Err{policy.error()};
  // The sender is a reference into pending obtained from peek.
  return Signer{&sender, policy.value()};
}

Result<Receipt, TxError> apply_signed(const ChainContext& chain, PendingState& pending, Registry& registry,
                                      const TxBody& body, std::size_t size, BlockContext& block,
                                      const Signer& signer) {
  const Account& sender = *signer.sender;
  // The nonce must match exactly; a nonce that is too low or too high is refused with the expected
  // and given values.
  if (body.nonce != sender.nonce) return Err{TxError::nonce(sender.nonce, body.nonce)};
  const Amount base_fee = ledger::base_fee(size);
  // The fee room must cover at least the size-based base fee; anything above it buys gas for
  // contract actions.
  if (body.max_fee < base_fee) return Err{TxError::fee_too_low(base_fee, body.max_fee)};
  if (sender.balance < base_fee) return Err{TxError::of(TxErrorKind::kInsufficientBalance)};

  if (std::holds_alternative<Deploy>(body.action) || std::holds_alternative<Call>(body.action)) {
    // A full copy, because the contract path journals whole accounts.
    Account charged = sender;
    charged.balance -= base_fee;
    charged.nonce += 1;
    // A revealed policy becomes the registered one.
    if (!charged.policy) charged.policy = *signer.policy;
    return apply_contract(pending, body, std::move(charged), base_fee, block);
  }
  // The balance cannot wrap, because sender.balance >= base_fee was checked above.
  const TouchedAccounts::Touch charged{&body.from, sender.balance - base_fee, sender.nonce + 1,
                                       sender.policy ? nullptr : signer.policy};
  return apply_plain(chain, pending, registry, body, charged, base_fee, block);
}

Result<Receipt, TxError> apply_transaction(const ChainContext& chain, PendingState& pending, Registry& registry,
                                           const Transaction& tx, std::size_t size, BlockContext& block,
                                           const crypto::AuthPolicy* verified) {
  auto signer = resolve_signer(chain, pending, tx.body, tx.witness, size, block);
  if (!signer) return Err{signer.error()};
  const crypto::AuthPolicy& policy = *signer->policy;
  // Either a pointer match or an equal policy counts, so a pre-check result computed on another
  // copy still skips the signature work.
  const bool already_verified = verified != nullptr && (verified == &policy || *verified == policy);
  if (!already_verified && !witness_verifies(policy, tx.witness, tx.body.sighash())) {
    return Err{TxError::of(TxErrorKind::kBadSignature)};
  }
  // Signatures are checked before the nonce and fees, so a badly signed transaction is refused as
  // kBadSignature even when its nonce is also wrong.
  return apply_signed(chain, pending, registry, tx.body, size, block, *signer);
}

}  // namespace l1::ledger
