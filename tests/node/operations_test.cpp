// Readiness reasons, the histogram text and the JSON log line: the pieces
// of what operators read, on their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "node/console_line.h"
#include "node/metrics.h"

namespace l1::node {
namespace {

TEST(Readiness, ReasonsFollowTheFigures) {
  struct Case {
    const char* name;
    ReadinessInputs inputs;
    std::vector<std::string> reasons;
  };
  // Started with no peers has no reason, so "no reachable peer" appears only when peers is above
  // zero and none answers.
  const ReadinessInputs ready{.started = true};
  const std::vector<Case> cases = {
      {"lone validator", ready, {}},
      {"peers, one reachable, level", {.started = true, .peers = 3, .peers_reachable = 1}, {}},
      {"a block or two behind is at the tip", {.started = true, .peers = 1, .peers_reachable = 1, .catch_up_lag = 2}, {}},
      {"behind", {.started = true, .peers = 1, .peers_reachable = 1, .catch_up_lag = 3}, {"catching up 3 blocks"}},
      {"no peer answers", {.started = true, .peers = 2}, {"no reachable peer"}},
      {"starting", {}, {"starting"}},
      {"set aside", {.started = true, .validator_set_aside = true}, {"validator set aside for missed blocks"}},
      {"stopping and behind",
       {.started = true, .stopping = true, .peers = 1, .peers_reachable = 0, .catch_up_lag = 40},
       {"stopping", "no reachable peer", "catching up 40 blocks"}},
  };
  // Reasons come in a fixed order (stopping, then peers, then lag), as the last case shows. A lag
  // of 2 gives none and 3 gives "catching up 3 blocks".
  for (const Case& c : cases) EXPECT_EQ(readiness_reasons(c.inputs), c.reasons) << c.name;
}

TEST(Histogram, CumulativeBucketsSumAndCount) {
  // Bounds are inclusive. 0.1 and 0.5 give 2 at le 0.5, 0.7 gives 3 at le 1, and le 2 stays at 3.
  // 3.0 falls only under +Inf, giving 4. The sum is 0.1+0.5+0.7+3.0 = 4.3.
  Histogram h({0.5, 1, 2});
  for (double v : {0.1, 0.5, 0.7, 3.0}) h.observe(v);
  std::string out;
  // The given labels come first inside the braces and le is added after them. The sum and count
  // lines carry the labels alone.
  h.append(out, "x_seconds", "family=\"tx\"");
  EXPECT_EQ(out,
            "x_seconds_bucket{family=\"tx\",le=\"0.5\"} 2\n"
            "x_seconds_bucket{family=\"tx\",le=\"1\"} 3\n"
            "x_seconds_bucket{family=\"tx\",le=\"2\"} 3\n"
            "x_seconds_bucket{family=\"tx\",le=\"+Inf\"} 4\n"
            "x_seconds_sum{family=\"tx\"} 4.3\n"
            "x_seconds_count{family=\"tx\"} 4\n");
}

TEST(RouteFamily, FirstSegmentOfKnownRoutesElseOther) {
  EXPECT_EQ(route_family("tx/relay"), "tx");
  EXPECT_EQ(route_family("block/12/raw"), "block");
  EXPECT_EQ(route_family("health"), "health");
  // A first segment that is not a known route, and an empty path, both fall into "other".
  EXPECT_EQ(route_family("made-up/1"), "other");
  EXPECT_EQ(route_family(""), "other");
}

TEST(JsonLogLine, SortedMembersUtcMillisecondsAndEscapedText) {
  // 2026-01-02T03:04:05.006Z
  const std::string line = json_log_line("error", "a \"quoted\"\tline", 1767323045006);
  // Members are in name order (level, text, time). The time keeps the three millisecond digits of
  // 1767323045006, and the quote and tab are escaped as \" and \t.
  EXPECT_EQ(line, R"({"level":"error","text":"a \"quoted\"\tline","time":"2026-01-02T03:04:05.006Z"})");
  // Parsing the line back gives the original text, so the escaping loses nothing.
  EXPECT_EQ(nlohmann::json::parse(line)["text"], "a \"quoted\"\tline");
}

}  // namespace
}  // namespace l1::node
