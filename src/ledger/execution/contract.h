// Contracts: deployment, calls (nested through the host), read-only queries
// and contract identifiers.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/auth_policy.h"
#include "ledger/execution/exec_context.h"
#include "ledger/records/receipt.h"
#include "state/state_tree.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::ledger {

// The budget of a read-only query (queries are not part of any block).
inline constexpr std::uint64_t kQueryGas = 1'000'000;
inline constexpr std::uint32_t kMaxCallDepth = 8;
inline constexpr std::size_t kMaxMessage = 4096;

// H("l1.contract.address.v1", deployer ‖ nonce as 8 bytes little-endian).
crypto::Address contract_address(const crypto::Address& deployer, std::uint64_t nonce);
// H("l1.contract.code-id.v1", code).
Hash32 code_id(ByteSpan code);

// A failure is its message, at most kMaxMessage bytes.
using CallResult = Result<Bytes, std::string>;

// Runs the contract with `gas` as the shared budget; `gas` holds what is left
// afterwards. A failed run leaves no change in ctx but the gas it used.
CallResult call(ExecContext& ctx, const crypto::Address& caller, const crypto::Address& contract,
                std::uint64_t value, ByteSpan input, std::uint64_t& gas, bool deploying, std::uint32_t depth);

// Stores the code at the deployer's next contract address and runs its
// deployment call; answers the new address.
Result<crypto::Address, std::string> deploy(ExecContext& ctx, const crypto::Address& deployer, std::uint64_t nonce,
                                            ByteSpan code, ByteSpan input, std::uint64_t value, std::uint64_t& gas);

// Moves amount from payer to payee in ctx; false (and nothing changed) when
// the payer's balance is too low.
bool transfer(ExecContext& ctx, const crypto::Address& payer, const crypto::Address& payee, std::uint64_t amount);

// A read-only call on the tip state: 1,000,000 gas, block version 3, every
// change discarded.
Receipt query(const state::StateTree& state, std::uint64_t height, std::uint64_t time, const crypto::Address& caller,
              const crypto::Address& contract, ByteSpan input);

}  // namespace l1::ledger
