/*
 * Posts one lane's transfers to the node and hands the accepted ones to the receipt poller through
 * AcceptedQueue. submit_lane goes through the lane in plan order, optionally paced to a schedule.
 * It retries after a pause on a full pool or no answer, and after any other refusal marks the
 * sender given up, so that sender's later transfers are skipped and counted as dropped. Counters
 * and the refusal tally are shared by all lanes.
 */
#include "load/submitter.h"

#include <thread>

namespace l1::load {
namespace {

constexpr auto kPoolFullPause = std::chrono::milliseconds(20);
constexpr auto kNoAnswerPause = std::chrono::milliseconds(100);

}  // namespace

void AcceptedQueue::push(Accepted item) {
  MutexLock lock(mu_);
  items_.push_back(item);
}

// Swaps the vector out under the lock, so the caller gets everything pushed so far and pushers
// continue at once on an empty one.
std::vector<Accepted> AcceptedQueue::take() {
  std::vector<Accepted> out;
  MutexLock lock(mu_);
  out.swap(items_);
  return out;
}

Clock::time_point submit_lane(NodeClient& client, Lane lane, const LaneWork& work) {
  Clock::time_point last_answer = work.start;
  std::uint64_t scheduled = 0;
  for (std::size_t i = lane.begin; i < lane.end; ++i) {
    const PlannedTransfer& p = work.plan[i];
    // A sender refused for good cannot get its later nonces through, so they are counted as
    // dropped without a request.
    if ((*work.given_up)[p.from]) {
      work.counters->dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (work.interval) {
      // Only scheduled transfers take a slot, so a skipped one leaves no gap: with a 10 ms
      // interval, the third scheduled transfer is due at start + 20 ms. The sleep ends at the
      // deadline at the latest, and the loop below then returns.
      const Clock::time_point due = work.start + *work.interval * static_cast<std::int64_t>(scheduled++);
      std::this_thread::sleep_until(std::min(due, work.deadline));
    }
    while (true) {
      // Taken before the request, so latency runs from posting; each retry gets its own time.
      const Clock::time_point posted = Clock::now();
      // Checked on every retry too, so a pool that stays full cannot hold the lane past the
      // deadline.
      if (posted >= work.deadline) return last_answer;
      Submission s = client.submit(work.signed_txs[i].bytes, work.signed_txs[i].id);
      last_answer = Clock::now();
      work.counters->submitted.fetch_add(1, std::memory_order_relaxed);
      if (s.outcome == SubmitOutcome::kAccepted) {
        work.counters->accepted.fetch_add(1, std::memory_order_relaxed);
        work.accepted->push({i, posted});
        break;
      }
      work.counters->refused.fetch_add(1, std::memory_order_relaxed);
      work.refusals->add(s.text);
      if (s.outcome == SubmitOutcome::kNoAnswer) {
        std::this_thread::sleep_for(kNoAnswerPause);
      } else if (s.text == kPoolFullText) {
        std::this_thread::sleep_for(kPoolFullPause);
      } else {
        (*work.given_up)[p.from] = 1;
        work.counters->dropped.fetch_add(1, std::memory_order_relaxed);
        break;
      }
    }
  }
  return last_answer;
}

}  // namespace l1::load
