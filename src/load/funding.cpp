/*
 * Submits the funding transfers in order, then waits until the last one is committed and returns
 * its block height. One deadline covers both phases.
 */
#include "load/funding.h"

#include <thread>

namespace l1::load {

Result<std::uint64_t, std::string> fund_accounts(NodeClient& client, std::span<const SignedTx> funding,
                                                 std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  const std::string too_slow = "the funding transfers were not committed within " +
                               std::to_string(limit.count()) + " s";
  for (const SignedTx& tx : funding) {
    while (true) {
      Submission s = client.submit(tx.bytes, tx.id);
      if (s.outcome == SubmitOutcome::kAccepted) break;
      if (s.outcome == SubmitOutcome::kNoAnswer) return Err{"funding: " + s.text};
      // Only a full pool is retried, every 100 ms; any other refusal ends funding at once.
      if (s.text != kPoolFullText) return Err{"the node refused a funding transfer: " + s.text};
      if (Clock::now() >= deadline) return Err{too_slow};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // With no transfers there is nothing to wait for, so height 0 is returned.
  if (funding.empty()) return std::uint64_t{0};
  while (true) {
    // Only the last transfer's receipt is polled, every 200 ms, until it is found or the deadline
    // passes.
    auto r = client.receipt(funding.back().id);
    if (!r) return Err{"funding: " + r.error()};
    if (r->found) {
      if (!r->ok) return Err{std::string("a funding transfer failed in its block")};
      return r->height;
    }
    if (Clock::now() >= deadline) return Err{too_slow};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace l1::load
