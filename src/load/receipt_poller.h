// Watching the node while the load runs: its status on every step, and the
// receipts of a sample of the accepted transfers, to time their commits.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "load/node_client.h"
#include "load/report.h"
#include "load/signing.h"
#include "load/submitter.h"

namespace l1::load {

class ReceiptPoller {
 public:
  // base: the node's status just before the run; its tx_count, when
  // present, counts commits so that only a sample of receipts is needed.
  // Without `receipts` only the status is read.
  ReceiptPoller(NodeClient& client, std::span<const SignedTx> signed_txs, const NodeStatus& base, bool receipts,
                Counters& counters);

  // One round: read the status, file the newly accepted transfers, and look
  // up receipts when the tip has moved or a second has passed.
  void step(Clock::time_point now, const std::vector<Accepted>& accepted);

  // All of `accepted` transfers committed and every sampled receipt found.
  bool caught_up(std::uint64_t accepted) const;

  // Submit-to-commit times of the receipts found, in milliseconds, unsorted.
  const std::vector<double>& latency_ms() const { return latency_ms_; }
  std::uint64_t failed_receipts() const { return failed_receipts_; }
  // When the commit count last grew; the run's start when it never did.
  Clock::time_point last_commit() const { return last_commit_; }

 private:
  struct Waiting {
    std::size_t index = 0;  // into signed_txs
    Clock::time_point posted;
    std::uint64_t order = 0;  // acceptance order
    bool found = false;
  };

  void note_height(std::uint64_t height, Clock::time_point now);
  Clock::time_point commit_time(std::uint64_t height, Clock::time_point now);
  void set_committed(std::uint64_t committed, Clock::time_point at);
  void walk(Clock::time_point now);

  NodeClient& client_;
  std::span<const SignedTx> signed_txs_;
  NodeStatus base_;
  bool receipts_;
  Counters& counters_;

  std::map<std::uint64_t, Clock::time_point> height_seen_;  // height -> first seen
  std::uint64_t top_height_;
  std::uint64_t walked_height_;
  Clock::time_point last_walk_{};
  std::vector<Waiting> waiting_;
  std::uint64_t next_order_ = 0;
  std::uint64_t newest_found_ = 0;  // order of the newest found + 1; 0 before any
  std::uint64_t receipts_found_ = 0;
  std::uint64_t failed_receipts_ = 0;
  std::vector<double> latency_ms_;
  Clock::time_point last_commit_{};
};

}  // namespace l1::load
