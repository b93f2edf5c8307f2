// What a load run counts and how it is shown: the totals the threads share,
// refusals by text, the per-second line and the closing summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/mutex.h"

namespace l1::load {

// Totals since the run began, written by the submitting threads and the
// receipt poller, read by the reporter.
struct Counters {
  std::atomic<std::uint64_t> submitted{0};  // requests posted, retries included
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refused{0};    // refusal answers, retried ones included
  std::atomic<std::uint64_t> dropped{0};    // transfers given up: refused, or their sender was
  std::atomic<std::uint64_t> committed{0};
  std::atomic<std::uint64_t> pending{0};    // the node's pool, last seen
  std::atomic<std::uint64_t> height{0};     // the node's tip, last seen
};

// Refusals counted by the node's text; safe from any number of threads.
class RefusalTally {
 public:
  void add(const std::string& text) L1_EXCLUDES(mu_);
  // Most frequent first, ties by text.
  std::vector<std::pair<std::string, std::uint64_t>> by_count() const L1_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::map<std::string, std::uint64_t> counts_ L1_GUARDED_BY(mu_);
};

// Nearest-rank percentile, p in (0, 100], of samples sorted ascending; 0 for
// no samples.
double percentile(std::span<const double> sorted, double p);

struct LoadReport {
  std::uint64_t submitted = 0;
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;
  std::uint64_t dropped = 0;
  std::uint64_t unsent = 0;  // still waiting in their lanes when the time ran out
  std::uint64_t committed = 0;
  std::uint64_t failed_receipts = 0;  // committed with a failed receipt
  bool receipts = true;               // committed and latency were measured
  double submit_seconds = 0;          // first submission to the last answer
  double commit_seconds = 0;          // first submission to the last commit seen
  std::vector<double> latency_ms;     // submit to commit, sorted ascending
  std::vector<std::pair<std::string, std::uint64_t>> refusals;
};

std::string second_header();
// One second of the run: counts within that second, pool and height as last
// seen.
std::string second_line(std::uint64_t second, std::uint64_t submitted, std::uint64_t accepted,
                        std::uint64_t refused, std::uint64_t committed, std::uint64_t pending,
                        std::uint64_t height);

std::vector<std::string> summary_lines(const LoadReport& report);

}  // namespace l1::load
