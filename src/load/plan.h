// What a load run sends, settled before anything is signed: one funding
// transfer from the founder to each fresh account, then the transfers among
// the accounts, split into lanes that each submitting thread sends in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ledger/records/amount.h"

namespace l1::load {

// Offered by every transfer of the run. The required fee is the encoded size,
// at most 5,375 bytes for a single-key transfer that reveals its policy.
inline constexpr ledger::Amount kTransferMaxFee = 6'000;
// Moved by each transfer among the accounts: the run is about the fees' work,
// not the amounts.
inline constexpr ledger::Amount kTransferAmount = 1;
// Sender index that stands for the founder.
inline constexpr std::uint32_t kFounder = UINT32_MAX;

struct PlannedTransfer {
  std::uint32_t from = 0;  // account index, or kFounder
  std::uint32_t to = 0;    // account index
  std::uint64_t nonce = 0;
  ledger::Amount amount = 0;
  bool reveal = false;  // the sender's first transaction carries its policy
};

// A run of transfers [begin, end) that one thread submits in order. Lanes
// share no sender, so each sender's nonces reach the node in order.
struct Lane {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct PlanInput {
  std::uint64_t accounts = 0;  // at least 1
  std::uint64_t txs = 0;
  std::uint64_t lanes = 0;  // at least 1
  std::uint64_t founder_nonce = 0;
  bool founder_reveals = false;  // the founder has no registered policy yet
};

struct Plan {
  std::vector<PlannedTransfer> funding;    // founder to account i, i in order
  std::vector<PlannedTransfer> transfers;  // lane after lane
  std::vector<Lane> lanes;                 // never empty ones
  ledger::Amount funding_total = 0;        // what the founder must hold: amounts and fees
};

// Account a sends the transfers numbered a, a + K, a + 2K, ... of the txs in
// total, with nonces 0, 1, 2, ..., each to another account (itself when K is
// 1), and is funded with exactly the amounts and the full fees it offers.
// Lanes take the accounts in turn (a mod lanes) and send their transfers
// round by round, so one sender's transfers are spread out in time. Fewer
// lanes come out when there are fewer accounts.
Plan make_plan(const PlanInput& input);

}  // namespace l1::load
