// The body of one submitting thread: posts its lane's transfers over its own
// keep-alive connection, on schedule or back to back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "load/node_client.h"
#include "load/plan.h"
#include "load/report.h"
#include "load/signing.h"
#include "util/mutex.h"

namespace l1::load {

using Clock = std::chrono::steady_clock;

// A transfer the node took, with the moment it was posted.
struct Accepted {
  std::size_t index = 0;  // into the plan's transfers
  Clock::time_point posted;
};

// Handed from the submitting threads to the receipt poller.
class AcceptedQueue {
 public:
  void push(Accepted item) L1_EXCLUDES(mu_);
  // Everything pushed since the last take, in push order.
  std::vector<Accepted> take() L1_EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::vector<Accepted> items_ L1_GUARDED_BY(mu_);
};

struct LaneWork {
  std::span<const PlannedTransfer> plan;
  std::span<const SignedTx> signed_txs;  // signed_txs[i] is plan[i]
  Clock::time_point start;
  Clock::time_point deadline;           // nothing is posted from then on
  std::optional<Clock::duration> interval;  // between this lane's transfers; none: back to back
  Counters* counters = nullptr;
  RefusalTally* refusals = nullptr;
  AcceptedQueue* accepted = nullptr;
  // One flag per account: a transfer of it was refused for good, so its
  // later nonces cannot pass. Lanes own disjoint accounts.
  std::vector<std::uint8_t>* given_up = nullptr;
};

// Posts lane's transfers in order. A full pool and a missing answer are
// tried again after a pause; any other refusal gives up the sender's
// remaining transfers. Returns when the lane is done or the deadline comes,
// with the time of the last answer.
Clock::time_point submit_lane(NodeClient& client, Lane lane, const LaneWork& work);

}  // namespace l1::load
