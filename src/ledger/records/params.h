// Chain parameters: fixed at genesis, kept in memory by every node, and stored
// once in the state so that clients can prove them against a state root.
#pragma once

#include <cstdint>

#include "codec/encoding.h"
#include "ledger/records/amount.h"
#include "util/bytes.h"

namespace l1::ledger {

struct Params {
  Amount min_stake = 0;             // smallest stake that makes a new validator
  std::uint64_t unbonding = 0;      // ms that unstaked coins stay locked
  std::uint32_t max_missed_blocks = 0;
  std::uint32_t double_sign_slash = 0;  // hundredths of a percent of the stake
  std::uint32_t max_block_txs = 0;

  bool operator==(const Params&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.min_stake, self.unbonding, self.max_missed_blocks, self.double_sign_slash, self.max_block_txs);
  }

  Bytes encode() const;  // stops with "encode params" (cannot happen: fixed width)
};

// The chain a transaction must belong to and the rules it is checked under.
struct ChainContext {
  std::uint32_t chain_id = 0;
  Params params;
};

}  // namespace l1::ledger
