// The node's figures in the Prometheus text format, for the optional
// metrics port, and the readiness that the health route and the metrics
// share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/auth_policy.h"
#include "node/node_state.h"
#include "util/mutex.h"

namespace l1::node {

// A cumulative histogram: counts per upper bound, with the +Inf bucket,
// the sum and the count.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void observe(double value);
  // `name`_bucket{labels,le="..."}, `name`_sum and `name`_count lines;
  // `labels` is empty or `key="value",...` without braces.
  void append(std::string& out, std::string_view name, std::string_view labels) const;
  std::uint64_t count() const { return count_; }

 private:
  std::vector<double> bounds_;
  std::vector<std::uint64_t> counts_;  // per bound, not cumulative; the last is +Inf
  double sum_ = 0;
  std::uint64_t count_ = 0;
};

// The heights the peer threads last saw at each peer, by peer position.
class PeerHeights {
 public:
  void observe(std::size_t position, std::uint64_t height) L1_EXCLUDES(mu_);
  std::vector<std::optional<std::uint64_t>> snapshot() const L1_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::vector<std::optional<std::uint64_t>> heights_ L1_GUARDED_BY(mu_);
};

// The bounded label for an API path (after "/api/"): its first segment when
// the router knows it, else "other".
std::string_view route_family(std::string_view api_path);

// What the node sees pass by while it runs and the node state does not
// keep: blocks committed since start, the pool's oldest entry, evidence,
// and the HTTP traffic. Safe from any thread.
class RunFigures {
 public:
  explicit RunFigures(std::uint64_t start_height);

  // The consensus thread, on each pass, with the node lock held: takes in
  // the blocks committed since the last pass. `caught_up`: the node is at
  // its peers' tip, so a new tip block was decided just now, not fetched.
  void observe_chain(const NodeState& node, Clock::time_point now, std::uint64_t wall_ms, bool caught_up)
      L1_EXCLUDES(mu_);
  // One answered API request, timed around its handler.
  void observe_request(std::string_view api_path, std::uint16_t status, double seconds) L1_EXCLUDES(mu_);

  // The families' text; `now` ages the pool's oldest entry.
  void append_text(std::string& out, const NodeState& node, Clock::time_point now) L1_EXCLUDES(mu_);

 private:
  void observe_pool(const NodeState& node, Clock::time_point now) L1_REQUIRES(mu_);

  Mutex mu_;
  std::uint64_t observed_height_ L1_GUARDED_BY(mu_);
  Histogram block_interval_ L1_GUARDED_BY(mu_);
  Histogram rounds_ L1_GUARDED_BY(mu_);
  Histogram proposal_to_commit_ L1_GUARDED_BY(mu_);
  Histogram block_txs_ L1_GUARDED_BY(mu_);
  std::set<crypto::Address> evidence_validators_ L1_GUARDED_BY(mu_);
  std::uint64_t evidence_seen_ L1_GUARDED_BY(mu_) = 0;
  std::optional<Hash32> oldest_tx_ L1_GUARDED_BY(mu_);
  Clock::time_point oldest_since_ L1_GUARDED_BY(mu_);
  std::map<std::pair<std::string, std::uint16_t>, std::uint64_t> requests_ L1_GUARDED_BY(mu_);
  std::map<std::string, Histogram> request_seconds_ L1_GUARDED_BY(mu_);
};

// Figures the node state does not hold itself.
struct OutsideFigures {
  std::uint64_t start_height = 0;  // the tip when the node started
  std::uint64_t peers_reachable = 0;
  std::uint64_t catch_up_lag = 0;  // blocks behind the best peer
  std::uint64_t http_open_connections = 0;
  std::uint64_t http_refused_connections = 0;
  std::uint64_t http_busy_answers = 0;
  std::vector<std::optional<std::uint64_t>> peer_heights;  // by peer position
  RunFigures* run = nullptr;
  Clock::time_point now{};
};

// Height, round, pool size, peers, blocks committed since start-up,
// transactions admitted and refused by reason, catch-up lag, readiness,
// validator signing and missed blocks, per-peer lag, and what `run` adds.
std::string metrics_text(const NodeState& node, const OutsideFigures& outside);

// What readiness needs beyond the node state; one per process, kept
// current by node start and its consensus thread.
struct ReadinessFigures {
  std::atomic<bool> started{false};  // start-up finished and every thread runs
  std::atomic<std::uint64_t> peers_reachable{0};
  std::atomic<std::uint64_t> catch_up_lag{0};
};
ReadinessFigures& readiness_figures();

// A node this many blocks behind its best peer still counts as at the tip:
// a peer may be a block or two ahead for a moment.
inline constexpr std::uint64_t kReadyLag = 2;

struct ReadinessInputs {
  bool started = false;
  bool stopping = false;
  std::size_t peers = 0;
  std::uint64_t peers_reachable = 0;
  std::uint64_t catch_up_lag = 0;
  bool validator_set_aside = false;  // this node's validator is registered but jailed
};

// Why the node is not ready, in a fixed order; empty when it is.
std::vector<std::string> readiness_reasons(const ReadinessInputs& inputs);
// The inputs as they stand: the node state, readiness_figures() and the stop flag.
ReadinessInputs readiness_inputs(const NodeState& node);

}  // namespace l1::node
