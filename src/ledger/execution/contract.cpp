/*
 * Runs contract code against an ExecContext and derives contract identifiers. deploy charges gas
 * for each code byte, checks the program with vm::load, stores the code under its derived address,
 * and then runs it through call with deploying set. call moves the attached coins with transfer
 * and runs the interpreter with a ContractHost for the frame. If the run fails, call rolls the
 * journal back to the length it saw on entry. query wraps call in a throwaway PendingState, so its
 * writes never reach the tree.
 */
#include "ledger/execution/contract.h"

#include <cstring>

#include "codec/hash.h"
#include "ledger/execution/contract_host.h"
#include "ledger/records/gas_schedule.h"
#include "ledger/state/state_keys.h"
#include "vm/interpreter.h"
#include "vm/program.h"

namespace l1::ledger {
namespace {

// Cuts a failure message down to kMaxMessage bytes, so every CallResult error stays within that
// bound.
std::string cut(std::string message) {
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  return message;
}

}  // namespace

crypto::Address contract_address(const crypto::Address& deployer, std::uint64_t nonce) {
  std::uint8_t le[8];
  // The nonce is written as 8 little-endian bytes: nonce 258 gives 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  return codec::hash_parts(codec::Tag::kContractAddress, {deployer, ByteSpan(le, 8)});
}

Hash32 code_id(ByteSpan code) { return codec::hash(codec::Tag::kContractCodeId, code); }

bool transfer(ExecContext& ctx, const crypto::Address& payer, const crypto::Address& payee, std::uint64_t amount) {
  Account from = ctx.pending().account(payer);
  // The balance check comes first, so an unaffordable amount fails even when sent to oneself. A
  // zero amount always passes it and returns before any write.
  if (from.balance < amount) return false;
  if (amount == 0 || payer == payee) return true;
  Account to = ctx.pending().account(payee);
  from.balance -= amount;
  to.balance += amount;  // cannot overflow: the total supply fits in 64 bits
  ctx.set_account(payer, std::move(from));
  ctx.set_account(payee, std::move(to));
  return true;
}

CallResult call(ExecContext& ctx, const crypto::Address& caller, const crypto::Address& contract,
                std::uint64_t value, ByteSpan input, std::uint64_t& gas, bool deploying, std::uint32_t depth) {
  // Depth is 0 for the outermost call, so up to kMaxCallDepth + 1 frames can nest.
  if (depth > kMaxCallDepth) return Err{std::string("calls nested too deeply")};
  // Taken before the value transfer, so a failed run also undoes that transfer.
  const std::size_t mark = ctx.journal_length();
  std::optional<ByteSpan> code = ctx.pending().raw(code_key(contract));
  // This and the gas check return before any journaled write, so they have nothing to undo.
  if (!code) return Err{std::string("no contract at that address")};
  if (gas < kCallGas) {
    gas = 0;
    return Err{std::string("out of gas")};
  }
  gas -= kCallGas;
  if (!transfer(ctx, caller, contract, value)) return Err{std::string("not enough coins to send")};

  ContractHost host(ctx, Frame{input, contract, caller, value, depth, deploying});
  // The run loads its own copy of the code before anything can change it.
  vm::RunResult run = vm::run(*code, host, gas);
  // The run's gas is deducted whether it succeeded or failed; only the state changes are undone.
  gas -= run.gas_used;
  if (run.outcome.ok()) return std::move(run.outcome).value();
  // Reverts this frame's transfer, storage writes and events, together with those of nested calls
  // that succeeded inside it.
  ctx.undo_to(mark);
  return Err{cut(run.outcome.error().text())};
}

Result<crypto::Address, std::string> deploy(ExecContext& ctx, const crypto::Address& deployer, std::uint64_t nonce,
                                            ByteSpan code, ByteSpan input, std::uint64_t value, std::uint64_t& gas) {
  // Charged before the program is checked, so malformed code still burns its per-byte gas; a
  // 100-byte program costs 100 times kDeployGasPerByte.
  const std::uint64_t charge = kDeployGasPerByte * code.size();
  if (gas < charge) {
    gas = 0;
    return Err{std::string("out of gas")};
  }
  gas -= charge;
  if (auto image = vm::load(code); !image) {
    return Err{"bad program: " + std::string(image.error().message)};
  }
  const crypto::Address address = contract_address(deployer, nonce);
  // An address that already holds code is refused rather than overwritten.
  if (ctx.pending().raw(code_key(address))) return Err{std::string("a contract already exists at that address")};
  const std::size_t mark = ctx.journal_length();
  // The code must be stored before call, which looks it up by address. If the deployment call
  // fails, undo_to removes it again.
  ctx.set_raw(code_key(address), Bytes(code.begin(), code.end()));
  CallResult result = call(ctx, deployer, address, value, input, gas, true, 0);
  if (!result) {
    ctx.undo_to(mark);
    return Err{result.error()};
  }
  return address;
}

Receipt query(const state::StateTree& state, std::uint64_t height, std::uint64_t time, const crypto::Address& caller,
              const crypto::Address& contract, ByteSpan input) {
  // A fresh overlay on the tree that is dropped on return, so nothing the query writes persists.
  PendingState pending(state);
  ExecContext ctx(pending, BlockInfo{height, time, 3});
  std::uint64_t gas = kQueryGas;
  CallResult result = call(ctx, caller, contract, 0, input, gas, false, 0);
  Receipt receipt;
  receipt.gas_used = kQueryGas - gas;
  receipt.success = result.ok();
  // Events are reported only on success; on failure the output carries the error text instead.
  if (result.ok()) {
    receipt.output = std::move(result).value();
    receipt.events = ctx.events();
  } else {
    receipt.output.assign(result.error().begin(), result.error().end());
  }
  return receipt;
}

}  // namespace l1::ledger
