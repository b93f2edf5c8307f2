// The figures of a load run's summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/report.h"

namespace l1::load {
namespace {

// The expected values follow the nearest-rank rule: the rank is p percent of the sample count,
// rounded up and never below 1. For {1, 2, 30}, p 34 gives 1.02, so rank 2 and value 2; p 90 gives
// 2.7, so rank 3 and value 30. For 1..100, p 0.5 gives 0.5, so rank 1 and value 1.
TEST(LoadReport, PercentilesByNearestRank) {
  const std::vector<double> hundred = [] {
    std::vector<double> v;
    for (int i = 1; i <= 100; ++i) v.push_back(i);
    return v;
  }();
  const std::vector<double> one = {7};
  const std::vector<double> three = {1, 2, 30};
  // Each case points at one of the shared sample vectors above, so they are built once and stay
  // alive for the whole loop.
  struct Case {
    const std::vector<double>* samples;
    double p;
    double expected;
  };
  const Case cases[] = {
      {&hundred, 50, 50}, {&hundred, 90, 90}, {&hundred, 99, 99}, {&hundred, 100, 100}, {&hundred, 0.5, 1},
      {&one, 50, 7},      {&one, 99, 7},      {&three, 50, 2},    {&three, 90, 30},     {&three, 34, 2},
  };
  // Streaming p into the failure message shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(percentile(*c.samples, c.p), c.expected) << c.p;
  // An empty sample set yields 0 instead of failing.
  EXPECT_EQ(percentile({}, 50), 0);
}

TEST(LoadReport, RefusalsMostFrequentFirst) {
  RefusalTally tally;
  // Texts are added one at a time, so the tally has to merge repeats itself.
  for (const char* text : {"b", "a", "c", "b", "c", "c", "d"}) tally.add(text);
  // Highest count first: c was added three times and b twice. The two texts seen once are expected
  // as a then d, which is both their order of first appearance and their text order.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"c", 3}, {"b", 2}, {"a", 1}, {"d", 1}};
  EXPECT_EQ(tally.by_count(), expected);
}

TEST(LoadReport, SummaryGivesRatesLatencyAndRefusals) {
  LoadReport r;
  r.submitted = 1100;
  r.accepted = 1000;
  r.refused = 100;
  r.committed = 1000;
  r.submit_seconds = 2;
  r.commit_seconds = 4;
  r.latency_ms = {100, 200, 300, 400};
  r.refusals = {{"the node has too many transactions waiting; try again shortly", 100}};
  // Worked figures: 1000 accepted over 2 s is 500.0 tx/s, and 1000 committed over 4 s is 250.0
  // tx/s. Of the four latencies, p50 is rank 2 (200 ms), and p90 and p99 both round up to rank 4
  // (400 ms).
  const std::vector<std::string> expected = {
      "submitted   1100 requests: 1000 accepted, 100 refused (a full pool is tried again)",
      "admission   500.0 tx/s accepted over 2.00 s of submitting",
      "committed   250.0 tx/s: 1000 of 1000 accepted in 4.00 s from the first submission",
      "latency     p50 200 ms, p90 400 ms, p99 400 ms, submit to commit, over 4 receipts",
      "refusals",
      "       100  the node has too many transactions waiting; try again shortly",
  };
  EXPECT_EQ(summary_lines(r), expected);

  // Turning receipts off removes the committed and latency lines. Nonzero dropped and unsent
  // counts add a not-sent line right after the first line, and an emptied refusal list prints as
  // none.
  r.receipts = false;
  r.refusals.clear();
  r.dropped = 3;
  r.unsent = 5;
  const std::vector<std::string> admission_only = {
      "submitted   1100 requests: 1000 accepted, 100 refused (a full pool is tried again)",
      "not sent    3 transfers given up after a refusal, 5 left when the time ran out",
      "admission   500.0 tx/s accepted over 2.00 s of submitting",
      "refusals    none",
  };
  EXPECT_EQ(summary_lines(r), admission_only);
}

}  // namespace
}  // namespace l1::load
