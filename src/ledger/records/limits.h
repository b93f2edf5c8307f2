// Chain-wide limits. They are constants of the protocol, not parameters:
// changing one splits the chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ledger/records/amount.h"

namespace l1::ledger {

// Encoded size of one transaction, witness included.
inline constexpr std::size_t kMaxTxBytes = 131'072;
// Sum of the encoded sizes of a block's transactions.
inline constexpr std::size_t kMaxBlockTxBytes = 4'194'304;
inline constexpr std::uint64_t kMaxTxGas = 5'000'000;
inline constexpr std::uint64_t kMaxBlockGas = 50'000'000;
// Gas bought by one smallest unit of fee.
inline constexpr std::uint64_t kGasPerUnit = 1'000;
// What the parameter endpoint quotes for a plain transfer.
inline constexpr Amount kTypicalTransferFee = 3'500;

}  // namespace l1::ledger
