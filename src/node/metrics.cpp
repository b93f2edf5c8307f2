/*
 * Renders the node's figures as Prometheus text: each metric gets a "# HELP" and "# TYPE" line
 * followed by its samples, so the helpers above the public functions only append lines to one
 * growing string. Histogram keeps per-bucket counts and writes them cumulatively. RunFigures
 * collects figures between scrapes under its own mutex: observe_chain and observe_request feed it,
 * and append_text writes it out. metrics_text reads the node state and the OutsideFigures at
 * scrape time and ends with the RunFigures text. readiness_inputs reads the process-wide
 * ReadinessFigures atomics, and readiness_reasons turns them into the reasons the node is not
 * ready.
 */
#include "node/metrics.h"

#include <algorithm>
#include <cstdio>

#include "ledger/records/tx_error.h"
#include "ledger/staking/registry.h"
#include "ledger/state/fixed_entries.h"
#include "node/driver.h"
#include "node/stop.h"
#include "util/hex.h"

namespace l1::node {
namespace {

// Every metric needs these two lines before its first sample, so labelled samples written in a
// loop must follow one call of this.
void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Empty labels drop the braces, giving "name value" rather than "name{} value".
void sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

// A whole metric with one unlabelled sample.
void figure(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::uint64_t value) {
  header(out, name, type, help);
  sample(out, name, "", std::to_string(value));
}

// The reason is written as given, without label_value escaping, so callers pass fixed names.
void labelled(std::string& out, std::string_view name, std::string_view reason, std::uint64_t value) {
  out.append(name).append("{reason=\"").append(reason).append("\"} ").append(std::to_string(value)).append("\n");
}

// %.9g keeps bucket bounds short: 0.0005 prints as "0.0005" and 1 as "1", and a very small value
// switches to exponent form. 32 bytes holds any such text.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Label values escape backslash, double quote and line feed.
std::string label_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out.append("\\n");
      continue;
    }
    out.push_back(c);
  }
  return out;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The first path segments of the router's table, and this node's own.
constexpr std::string_view kFamilies[] = {
    "account", "address", "block", "blocks", "commit", "consensus", "contract", "contracts", "dex", "events",
    "evidence", "faucet", "fees", "genesis", "health", "node", "pending", "proof", "queries", "query",
    "receipt", "search", "status", "transactions", "tx", "txs", "unbonding", "validators",
};

}  // namespace

// counts_ has one slot per bound plus a last slot for values above every bound, which is the +Inf
// bucket. The bounds must be ascending for lower_bound to work.
Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void Histogram::observe(double value) {
  // lower_bound finds the first bound at or above the value, so a value equal to a bound lands in
  // that bound's bucket. With bounds {1, 2}: 1 goes to slot 0, 1.5 to slot 1 and 3 to slot 2.
  const auto at = std::lower_bound(bounds_.begin(), bounds_.end(), value);
  ++counts_[static_cast<std::size_t>(at - bounds_.begin())];
  sum_ += value;
  ++count_;
}

// The stored counts are per bucket but the output is cumulative. Counts {1, 0, 2} print as 1, 1,
// 3, with the last line under le="+Inf" and equal to _count.
void Histogram::append(std::string& out, std::string_view name, std::string_view labels) const {
  const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    cumulative += counts_[i];
    const std::string le = i < bounds_.size() ? number(bounds_[i]) : "+Inf";
    sample(out, bucket, prefix + "le=\"" + le + "\"", std::to_string(cumulative));
  }
  sample(out, std::string(name) + "_sum", labels, number(sum_));
  sample(out, std::string(name) + "_count", labels, std::to_string(count_));
}

void PeerHeights::observe(std::size_t position, std::uint64_t height) {
  MutexLock hold(mu_);
  // Positions never observed stay empty optionals, which metrics_text skips.
  if (heights_.size() <= position) heights_.resize(position + 1);
  heights_[position] = height;
}

std::vector<std::optional<std::uint64_t>> PeerHeights::snapshot() const {
  MutexLock hold(mu_);
  return heights_;
}

// The first path segment, or the whole path when it has no slash. "tx/abc" gives "tx", "txs" gives
// "txs" and "foo/bar" gives "other".
std::string_view route_family(std::string_view api_path) {
  const std::string_view first = api_path.substr(0, api_path.find('/'));
  for (std::string_view family : kFamilies) {
    if (family == first) return family;
  }
  return "other";
}

RunFigures::RunFigures(std::uint64_t start_height)
    : observed_height_(start_height),
      block_interval_({0.5, 0.75, 1, 1.5, 2, 3, 5, 10, 30, 60, 300}),
      rounds_({1, 2, 3, 4, 5, 10}),
      proposal_to_commit_({0.05, 0.1, 0.25, 0.5, 1, 2, 3, 5, 10, 30}),
      block_txs_({0, 1, 5, 10, 50, 100, 500, 1000, 5000, 10000}) {}

// Takes mu_ and feeds the histograms once per block installed since the previous call. Heights at
// or below the index base have no summary and are skipped.
void RunFigures::observe_chain(const NodeState& node, Clock::time_point now, std::uint64_t wall_ms,
                               bool caught_up) {
  MutexLock hold(mu_);
  const ChainIndex& index = node.index;
  const std::uint64_t top = index.height();
  // True only when exactly one block arrived since the last call and its summary is present. After
  // a jump of several blocks, such as while catching up, no proposal-to-commit sample is taken.
  const bool one_new = top == observed_height_ + 1 && index.find_block(top) != nullptr;
  for (std::uint64_t h = std::max(observed_height_, index.base().height) + 1; h <= top; ++h) {
    const BlockSummary& block = index.block(h);
    // Rounds count from 0, so a block decided in round 0 is observed as 1 round.
    rounds_.observe(static_cast<double>(block.round) + 1);
    block_txs_.observe(block.tx_count);
    if (const BlockSummary* before = index.find_block(h - 1)) {
      // Header times that do not increase give a gap of 0 rather than wrapping the unsigned
      // subtraction.
      const std::uint64_t gap = block.time_ms > before->time_ms ? block.time_ms - before->time_ms : 0;
      block_interval_.observe(static_cast<double>(gap) / 1000);
    }
  }
  // Only a block decided live has a meaningful commit time: the tip's.
  if (one_new && caught_up) {
    // Estimates the wall-clock commit time by subtracting the time since node.last_block from
    // wall_ms. With wall_ms 10000 and 300 ms since the commit, committed is 9700; against a
    // proposal time of 9200 that records 0.5 s. A proposal time later than the estimate is
    // skipped.
    const auto since_commit = std::chrono::duration_cast<std::chrono::milliseconds>(now - node.last_block).count();
    const std::uint64_t proposed = index.block(top).time_ms;
    const std::uint64_t committed = wall_ms - static_cast<std::uint64_t>(std::max<std::int64_t>(since_commit, 0));
    if (committed >= proposed) proposal_to_commit_.observe(static_cast<double>(committed - proposed) / 1000);
  }
  // observed_height_ never moves down, so a lower tip reports no block twice.
  if (top > observed_height_) observed_height_ = top;
  // The set keeps each validator once, so evidence that is still held on later calls is not
  // counted again.
  for (const ledger::Evidence& item : node.evidence) {
    if (evidence_validators_.insert(item.validator).second) ++evidence_seen_;
  }
  observe_pool(node, now);
}

// The age restarts whenever a different transaction is at the front of the pool. This does not
// lock mu_; both callers already hold it.
void RunFigures::observe_pool(const NodeState& node, Clock::time_point now) {
  if (node.pool.empty()) {
    oldest_tx_.reset();
    return;
  }
  const Hash32& front = node.pool.entries().front().id;
  if (oldest_tx_ != front) {
    oldest_tx_ = front;
    oldest_since_ = now;
  }
}

void RunFigures::observe_request(std::string_view api_path, std::uint16_t status, double seconds) {
  // The family is computed before the lock is taken, which keeps the locked part short.
  const std::string family(route_family(api_path));
  MutexLock hold(mu_);
  ++requests_[{family, status}];
  auto found = request_seconds_.find(family);
  if (found == request_seconds_.end()) {
    // One histogram per family, made when the family's first request arrives.
    found = request_seconds_
                .emplace(family, Histogram({0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                            2.5, 5}))
                .first;
  }
  found->second.observe(seconds);
}

void RunFigures::append_text(std::string& out, const NodeState& node, Clock::time_point now) {
  MutexLock hold(mu_);
  // Refreshes the oldest-transaction tracking so the age reflects the pool at scrape time, not at
  // the last block.
  observe_pool(node, now);
  header(out, "l1_block_interval_seconds", "histogram",
         "Time between consecutive blocks committed since start, by their header times.");
  block_interval_.append(out, "l1_block_interval_seconds", "");
  header(out, "l1_rounds_per_height", "histogram", "Rounds it took to decide each block committed since start.");
  rounds_.append(out, "l1_rounds_per_height", "");
  header(out, "l1_proposal_to_commit_seconds", "histogram",
         "From a block's proposal time to its commit here, for blocks decided while at the tip.");
  proposal_to_commit_.append(out, "l1_proposal_to_commit_seconds", "");
  header(out, "l1_block_transactions", "histogram", "Transactions per block committed since start.");
  block_txs_.append(out, "l1_block_transactions", "");
  figure(out, "l1_evidence_seen_total", "counter", "Double-signing proofs this node has held, one per validator.",
         evidence_seen_);
  header(out, "l1_pool_oldest_age_seconds", "gauge",
         "How long the oldest transaction has waited in the pool (0 when empty).");
  sample(out, "l1_pool_oldest_age_seconds", "", number(oldest_tx_ ? seconds_between(oldest_since_, now) : 0));

  header(out, "l1_http_requests_total", "counter", "API requests answered, by route family and status.");
  for (const auto& [key, count] : requests_) {
    sample(out, "l1_http_requests_total",
           "family=\"" + key.first + "\",status=\"" + std::to_string(key.second) + "\"", std::to_string(count));
  }
  header(out, "l1_http_request_duration_seconds", "histogram",
         "Time to answer API requests (waiting for the node lock included), by route family.");
  for (const auto& [family, histogram] : request_seconds_) {
    histogram.append(out, "l1_http_request_duration_seconds", "family=\"" + family + "\"");
  }
}

std::string metrics_text(const NodeState& node, const OutsideFigures& outside) {
  std::string out;
  // Not a limit, only a reserve to save regrowing for a typical page.
  out.reserve(16384);
  // The machine must be running the height just after the tip; otherwise a round left from an
  // earlier height would be reported.
  const bool started = node.machine.running() && node.machine.height() == node.tip.height() + 1;
  figure(out, "l1_height", "gauge", "Height of the latest block.", node.tip.height());
  figure(out, "l1_round", "gauge", "Consensus round of the height being decided (0 when none is).",
         started ? node.machine.round() : 0);
  figure(out, "l1_pool_transactions", "gauge", "Transactions waiting in the pool.", node.pool.size());
  figure(out, "l1_pool_bytes", "gauge", "Encoded size of the waiting transactions.", node.pool.total_bytes());
  figure(out, "l1_pending_evidence", "gauge", "Double-signing proofs waiting for a block.", node.evidence.size());
  figure(out, "l1_peers", "gauge", "Peers in the peer list.", node.peers.size());
  figure(out, "l1_peers_reachable", "gauge", "Peers whose last synchronisation pass succeeded.",
         outside.peers_reachable);
  figure(out, "l1_blocks_committed_total", "counter", "Blocks committed since the node started.",
         node.tip.height() - outside.start_height);
  figure(out, "l1_transactions_admitted_total", "counter", "Transactions admitted to the pool.",
         node.submissions.admitted);
  figure(out, "l1_catch_up_lag_blocks", "gauge", "Blocks behind the best peer seen.", outside.catch_up_lag);

  constexpr std::string_view kRefused = "l1_transactions_refused_total";
  // Written by hand with the same text header() would produce, since the samples below use
  // labelled().
  out.append("# HELP l1_transactions_refused_total Transactions the pool refused, by reason.\n");
  out.append("# TYPE l1_transactions_refused_total counter\n");
  labelled(out, kRefused, "PoolFull", node.submissions.pool_full);
  labelled(out, kRefused, "TooLarge", node.submissions.too_large);
  // Walks every transaction error kind except kTooLarge, so each reason appears once.
  for (std::size_t k = 0; k < ledger::kTxErrorKinds; ++k) {
    const auto kind = static_cast<ledger::TxErrorKind>(k);
    // A transaction too large for the pool is counted above.
    if (kind == ledger::TxErrorKind::kTooLarge) continue;
    labelled(out, kRefused, ledger::tx_error_name(kind), node.submissions.refused[k]);
  }

  figure(out, "l1_ready", "gauge", "1 when the health route answers ready.",
         readiness_reasons(readiness_inputs(node)).empty() ? 1 : 0);
  figure(out, "l1_validator", "gauge", "1 while this node's key is in the active validator set.",
         is_validator(node) ? 1 : 0);

  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  const crypto::Address own = node.validator_key.address;
  std::uint64_t missed = 0;
  // Scans the whole registry for this node's address. The value stays 0 when the node has no
  // record.
  for (const ledger::ValidatorRecord& record : registry.validators) {
    if (record.key.address() == own) missed = record.missed;
  }
  figure(out, "l1_validator_missed_blocks", "gauge",
         "Blocks this node's validator has missed as the chain counts them (0 when it is none).", missed);
  figure(out, "l1_validator_missed_blocks_limit", "gauge",
         "Missed blocks that set a validator aside (the chain's max_missed_blocks).",
         node.tip.params().max_missed_blocks);

  header(out, "l1_validator_signed_last_commit", "gauge",
         "1 when the validator's precommit is in the latest block's commit, by validator address.");
  // The header is written even without a commit, leaving the metric with no samples.
  if (node.tip_commit) {
    const validators::ValidatorSet& set = node.tip_commit->set;
    std::vector<bool> signed_by(set.size(), false);
    for (const validators::CommitSig& sig : node.tip_commit->commit.signatures) {
      // A signature whose validator index is outside the set is ignored rather than indexed.
      if (sig.validator < signed_by.size()) signed_by[sig.validator] = true;
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
      sample(out, "l1_validator_signed_last_commit", "validator=\"" + to_hex(set[i].policy.address()) + "\"",
             signed_by[i] ? "1" : "0");
    }
  }

  header(out, "l1_peer_height", "gauge", "Height a peer reported on its last synchronisation pass, by peer.");
  // The lag samples are held back until every l1_peer_height sample is written, because each
  // metric's samples must sit together under its own header.
  std::string lags;
  // Stops at the shorter of the peer list and the reported heights. Peers with no report are left
  // out of both metrics.
  for (std::size_t i = 0; i < node.peers.size() && i < outside.peer_heights.size(); ++i) {
    const std::optional<std::uint64_t> height = outside.peer_heights[i];
    if (!height) continue;
    const std::string labels = "peer=\"" + label_value(node.peers[i]) + "\"";
    sample(out, "l1_peer_height", labels, std::to_string(*height));
    const std::uint64_t lag = *height > node.tip.height() ? *height - node.tip.height() : 0;
    lags.append("l1_peer_lag_blocks{").append(labels).append("} ").append(std::to_string(lag)).append("\n");
  }
  header(out, "l1_peer_lag_blocks", "gauge", "Blocks this node is behind a peer (0 when level or ahead), by peer.");
  out.append(lags);

  figure(out, "l1_http_open_connections", "gauge", "HTTP connections open on the node's port.",
         outside.http_open_connections);
  figure(out, "l1_http_refused_connections_total", "counter", "HTTP connections closed at accept (over the cap).",
         outside.http_refused_connections);
  figure(out, "l1_http_busy_answers_total", "counter", "Requests answered 503 because the node was busy.",
         outside.http_busy_answers);
  if (outside.run) outside.run->append_text(out, node, outside.now);
  return out;
}

ReadinessFigures& readiness_figures() {
  // A function-local static, made once on first use; the language makes that first initialisation
  // thread-safe.
  static ReadinessFigures figures;
  return figures;
}

std::vector<std::string> readiness_reasons(const ReadinessInputs& inputs) {
  std::vector<std::string> reasons;
  if (inputs.stopping) reasons.emplace_back("stopping");
  if (!inputs.started) reasons.emplace_back("starting");
  // A node with no peers at all is not held back for lacking a reachable one.
  if (inputs.peers > 0 && inputs.peers_reachable == 0) reasons.emplace_back("no reachable peer");
  // The lag must exceed kReadyLag; a lag exactly equal to it still counts as ready.
  if (inputs.catch_up_lag > kReadyLag) {
    reasons.push_back("catching up " + std::to_string(inputs.catch_up_lag) + " blocks");
  }
  if (inputs.validator_set_aside) reasons.emplace_back("validator set aside for missed blocks");
  return reasons;
}

ReadinessInputs readiness_inputs(const NodeState& node) {
  const ReadinessFigures& figures = readiness_figures();
  ReadinessInputs inputs;
  inputs.started = figures.started.load();
  inputs.stopping = stopping();
  inputs.peers = node.peers.size();
  inputs.peers_reachable = figures.peers_reachable.load();
  inputs.catch_up_lag = figures.catch_up_lag.load();
  // The registry is read only when the node is not an active validator. A jailed record for its
  // own address then marks it set aside.
  if (!is_validator(node)) {
    const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
    const crypto::Address own = node.validator_key.address;
    for (const ledger::ValidatorRecord& record : registry.validators) {
      if (record.jailed && record.key.address() == own) inputs.validator_set_aside = true;
    }
  }
  return inputs;
}

}  // namespace l1::node
