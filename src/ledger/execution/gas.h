// Gas bought with a contract transaction's fee room, and the fee for the gas
// used. What each piece of work costs is in records/gas_schedule.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ledger/records/amount.h"
#include "ledger/records/limits.h"

namespace l1::ledger {

// fee_room × 1000, saturating, capped at the per-transaction limit.
constexpr std::uint64_t gas_limit_for(Amount fee_room) {
  const std::uint64_t bought =
      fee_room > std::numeric_limits<std::uint64_t>::max() / kGasPerUnit ? std::numeric_limits<std::uint64_t>::max()
                                                                         : fee_room * kGasPerUnit;
  return std::min(bought, kMaxTxGas);
}

// The fee every transaction pays for its encoded bytes.
constexpr Amount base_fee(std::size_t encoded_size) { return encoded_size; }

// Smallest units for this much gas, rounded up.
constexpr Amount gas_fee(std::uint64_t gas) { return gas / kGasPerUnit + (gas % kGasPerUnit != 0 ? 1 : 0); }

}  // namespace l1::ledger
