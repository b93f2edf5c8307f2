/*
 * Builds the run's plan from counts alone: the transfers are spread over K accounts, each account
 * gets one funding transfer from the founder with consecutive founder nonces, and lanes are filled
 * sender by sender so no two lanes share a sender. Only the founder's nonce and reveal flag come
 * from the chain.
 */
#include "load/plan.h"

#include <algorithm>

#include "util/fatal.h"

namespace l1::load {

Plan make_plan(const PlanInput& input) {
  // Keeping accounts at most UINT32_MAX - 1 keeps every account index below kFounder.
  if (input.accounts == 0 || input.lanes == 0 || input.accounts > UINT32_MAX - 1) fatal("load plan input");
  const std::uint64_t k = input.accounts;
  const std::uint64_t lane_count = std::min(input.lanes, k);
  Plan plan;

  // Transfers of account a: the count, its funding, then its nonces in order.
  std::vector<std::uint64_t> sends(k);
  // 10 transfers over 3 accounts give 4, 3, 3.
  for (std::uint64_t a = 0; a < k; ++a) sends[a] = input.txs / k + (a < input.txs % k ? 1 : 0);

  plan.funding.reserve(k);
  for (std::uint64_t a = 0; a < k; ++a) {
    PlannedTransfer f;
    f.from = kFounder;
    f.to = static_cast<std::uint32_t>(a);
    f.nonce = input.founder_nonce + a;
    // A sender of 4 transfers is funded 4 × 6,001 = 24,004; the founder's total also covers each
    // funding transfer's own 6,000 fee.
    f.amount = sends[a] * (kTransferMaxFee + kTransferAmount);
    f.reveal = input.founder_reveals && a == 0;
    plan.funding.push_back(f);
    plan.funding_total += f.amount + kTransferMaxFee;
  }

  plan.transfers.reserve(input.txs);
  for (std::uint64_t lane = 0; lane < lane_count; ++lane) {
    Lane bounds;
    bounds.begin = plan.transfers.size();
    // sends never grows with a, and lane is the lane's smallest account, so its count bounds every
    // round.
    const std::uint64_t rounds = sends[lane];  // the lane's first account sends the most
    for (std::uint64_t round = 0; round < rounds; ++round) {
      for (std::uint64_t a = lane; a < k; a += lane_count) {
        if (round >= sends[a]) continue;
        PlannedTransfer t;
        t.from = static_cast<std::uint32_t>(a);
        // The recipient rotates past the sender: with K = 3, account 0 sends to 1, 2, 1, ...; with
        // K = 1 the modulus is 1 and the account sends to itself.
        t.to = static_cast<std::uint32_t>((a + 1 + round % std::max<std::uint64_t>(k - 1, 1)) % k);
        t.nonce = round;
        t.amount = kTransferAmount;
        t.reveal = round == 0;
        plan.transfers.push_back(t);
      }
    }
    bounds.end = plan.transfers.size();
    // A lane whose first account sends nothing stays empty and is left out.
    if (bounds.end > bounds.begin) plan.lanes.push_back(bounds);
  }
  return plan;
}

}  // namespace l1::load
