/*
 * Drives one load run in two phases. prepare works over one connection that ends when it returns:
 * it reads the node's status and the founder's account, builds the plan, checks the founder's
 * balance, signs and commits the funding, signs every transfer ahead of time and takes a base
 * status. measure then starts one thread per lane, each with its own NodeClient, and a watcher
 * thread that hands accepted ids to the ReceiptPoller, while the calling thread prints a line per
 * second. The lanes, the watcher and the printer share the counters, the refusal tally, the
 * accepted queue and the given_up flags, which live in measure's frame until every thread is
 * joined.
 */
#include "load/load_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "load/console.h"
#include "load/founder.h"
#include "load/funding.h"
#include "load/node_client.h"
#include "load/plan.h"
#include "load/receipt_poller.h"
#include "load/signing.h"
#include "load/submitter.h"
#include "util/hex.h"

namespace l1::load {
namespace {

// How long fund_accounts may wait for the funding to commit before prepare fails.
constexpr auto kFundingLimit = std::chrono::seconds(120);
// How long receipts are still awaited once submitting has stopped.
constexpr auto kDrainLimit = std::chrono::seconds(20);
// Pause between the watcher's rounds; each round hands the poller the ids accepted since the
// previous one.
constexpr auto kPollEvery = std::chrono::milliseconds(100);

// Fractional seconds between the two points, clamped so an earlier `to` reads as 0.0 rather than
// negative.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

// One decimal place, e.g. 12.345 gives "12.3".
std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// The measured part: lanes submitting, the poller watching, this thread
// printing a line per second until the poller is done.
LoadReport measure(const LoadOptions& options, const Plan& plan, std::span<const SignedTx> signed_txs,
                   std::size_t account_count, const NodeStatus& base) {
  Counters counters;
  RefusalTally refusals;
  AcceptedQueue accepted_queue;
  // One flag byte per account index, shared with every lane through LaneWork.
  std::vector<std::uint8_t> given_up(account_count, 0);

  const Clock::time_point start = Clock::now();
  LaneWork work;
  work.plan = plan.transfers;
  work.signed_txs = signed_txs;
  work.start = start;
  work.deadline = start + std::chrono::seconds(options.seconds);
  // With a rate, each lane gets an interval of lanes / rate seconds, so the lanes together aim for
  // the total rate: 8 lanes at 400 tx/s give 0.02 s per lane. With max the interval keeps its
  // default.
  if (options.rate) {
    work.interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(plan.lanes.size()) / *options.rate));
  }
  work.counters = &counters;
  work.refusals = &refusals;
  work.accepted = &accepted_queue;
  work.given_up = &given_up;

  // Each lane writes only its own slot, and the slots are read only after the joins, so no lock is
  // needed.
  std::vector<Clock::time_point> lane_ends(plan.lanes.size(), start);
  // Counts lanes whose submit_lane has not yet returned; the watcher reads it to learn that
  // submitting has stopped.
  std::atomic<std::size_t> lanes_running{plan.lanes.size()};
  std::vector<std::thread> lanes;
  for (std::size_t l = 0; l < plan.lanes.size(); ++l) {
    // Everything is captured by reference except l, so these locals must outlive the threads; each
    // lane opens its own NodeClient because a client is not shared between threads.
    lanes.emplace_back([&, l] {
      NodeClient client(options.node.text());
      lane_ends[l] = submit_lane(client, plan.lanes[l], work);
      lanes_running.fetch_sub(1);
    });
  }

  std::atomic<bool> watching_done{false};
  NodeClient poll_client(options.node.text());
  // Used only by the watcher until it is joined, then read here for the report.
  ReceiptPoller poller(poll_client, signed_txs, base, options.receipts, counters);
  std::thread watcher([&] {
    std::optional<Clock::time_point> drain_deadline;
    while (true) {
      const Clock::time_point now = Clock::now();
      // Read before taking the queue, so once this sees zero lanes, the same round still takes
      // every id the lanes queued before finishing.
      const bool submitting = lanes_running.load() > 0;
      poller.step(now, accepted_queue.take());
      if (!submitting) {
        // Set once, on the first round that sees no lane running; receipts are then awaited for at
        // most kDrainLimit more.
        if (!drain_deadline) drain_deadline = now + kDrainLimit;
        // With --no-receipts the watcher leaves on that first round; otherwise it stays until the
        // poller has caught up with every accepted transfer or the drain time is up.
        if (!options.receipts || poller.caught_up(counters.accepted.load()) || now >= *drain_deadline) break;
      }
      std::this_thread::sleep_for(kPollEvery);
    }
    watching_done.store(true);
  });

  print_line(second_header());
  std::uint64_t second = 0;
  // Cumulative counts as of the previous line, so each line shows per-second differences:
  // submitted at 1,500 and then 2,700 prints 1,200.
  std::uint64_t seen[4] = {0, 0, 0, 0};
  auto print_second = [&] {
    const std::uint64_t now_counts[4] = {counters.submitted.load(), counters.accepted.load(), counters.refused.load(),
                                         counters.committed.load()};
    print_line(second_line(++second, now_counts[0] - seen[0], now_counts[1] - seen[1], now_counts[2] - seen[2],
                           now_counts[3] - seen[3], counters.pending.load(), counters.height.load()));
    std::copy(now_counts, now_counts + 4, seen);
  };
  // Advanced from start rather than from the wake-up time, so lines do not drift with the 50 ms
  // sleeps.
  Clock::time_point next_line = start + std::chrono::seconds(1);
  while (!watching_done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Clock::now() >= next_line) {
      print_second();
      next_line += std::chrono::seconds(1);
    }
  }
  print_second();  // the part-second at the end
  // The watcher ends only after the lane count has reached zero, so by now every lane has finished
  // its work and these joins return promptly.
  for (std::thread& t : lanes) t.join();
  watcher.join();

  LoadReport report;
  report.submitted = counters.submitted.load();
  report.accepted = counters.accepted.load();
  report.refused = counters.refused.load();
  report.dropped = counters.dropped.load();
  // Whatever was planned but neither accepted nor dropped, refused transfers included: 20,000
  // planned, 15,000 accepted and 200 dropped give 4,800.
  report.unsent = plan.transfers.size() - report.accepted - report.dropped;
  report.committed = counters.committed.load();
  report.failed_receipts = poller.failed_receipts();
  report.receipts = options.receipts;
  // Submission time is that of the slowest lane.
  report.submit_seconds = seconds_between(start, *std::max_element(lane_ends.begin(), lane_ends.end()));
  report.commit_seconds = seconds_between(start, poller.last_commit());
  report.latency_ms = poller.latency_ms();
  std::sort(report.latency_ms.begin(), report.latency_ms.end());
  report.refusals = refusals.by_count();
  return report;
}

// Everything before the measured part, over one connection that is closed
// again so that it holds none of the node's workers during the run.
struct Prepared {
  Plan plan;
  // options.accounts capped at options.txs.
  std::size_t account_count = 0;
  std::vector<SignedTx> signed_txs;
  // Status taken after the funding; the poller counts the run's commits from it.
  NodeStatus base;
};

// The order matters: the first status supplies the chain id, the founder's account supplies the
// starting nonce and the reveal flag, and the plan's total is checked against the balance before
// anything is signed or sent.
Result<Prepared, std::string> prepare(const LoadOptions& options) {
  const std::string url = options.node.text();
  NodeClient client(url);
  auto status = client.status();
  if (!status) return Err{"cannot reach " + url + ": " + status.error()};
  auto founder = read_founder(options.founder_path);
  if (!founder) return Err{founder.error()};
  auto founder_view = client.account(founder->address);
  if (!founder_view) return Err{"cannot read the founder's account: " + founder_view.error()};

  // No more accounts than transfers, so each account sends at least one: --accounts 1000 with
  // --txs 300 gives 300 accounts.
  const std::size_t account_count = std::min(options.accounts, options.txs);
  auto accounts = fresh_accounts(account_count);
  if (!accounts) return Err{accounts.error()};
  PlanInput input;
  input.accounts = account_count;
  input.txs = options.txs;
  input.lanes = options.threads;
  input.founder_nonce = founder_view->next_nonce;
  // next_keys 0 means the founder's next transaction must carry its policy, so only the first
  // funding transfer reveals it.
  input.founder_reveals = founder_view->next_keys == 0;
  Prepared prepared;
  prepared.account_count = account_count;
  prepared.plan = make_plan(input);
  const Plan& plan = prepared.plan;
  // Failing here reports both amounts before any signing or funding work is spent.
  if (founder_view->balance < plan.funding_total) {
    return Err{"the founder holds " + ledger::format_amount(founder_view->balance) + " but the run needs " +
               ledger::format_amount(plan.funding_total)};
  }

  print_line("Node " + url + ": chain " + std::to_string(status->chain_id) + ", height " +
             std::to_string(status->height) + ", " + std::to_string(status->pending) + " waiting.");
  print_line("Funding " + std::to_string(account_count) + " accounts from " + to_hex(founder->address) + "...");
  const Clock::time_point funding_start = Clock::now();
  std::vector<SignedTx> funding;
  {
    // The counter is handed to both Progress and sign_transfers; both end with this block, before
    // the funding is sent.
    std::atomic<std::size_t> done{0};
    Progress progress("Signing the funding", plan.funding.size(), done);
    funding = sign_transfers(plan.funding, status->chain_id, *founder, *accounts, done);
  }
  // Returns the height of the block holding the last funding transfer, or an error if the funding
  // is refused, fails or misses kFundingLimit.
  auto funded_at = fund_accounts(client, funding, kFundingLimit);
  if (!funded_at) return Err{funded_at.error()};
  print_line("Funded by block " + std::to_string(*funded_at) + " in " +
             one_decimal(seconds_between(funding_start, Clock::now())) + " s.");

  const Clock::time_point signing_start = Clock::now();
  std::vector<SignedTx>& signed_txs = prepared.signed_txs;
  {
    std::atomic<std::size_t> done{0};
    Progress progress("Signing", plan.transfers.size(), done);
    // Every transfer is signed here, so signing time stays out of the measured part.
    signed_txs = sign_transfers(plan.transfers, status->chain_id, *founder, *accounts, done);
  }
  const double signing_seconds = seconds_between(signing_start, Clock::now());
  print_line("Signed " + std::to_string(signed_txs.size()) + " transfers in " + one_decimal(signing_seconds) +
             " s; " + std::to_string(plan.lanes.size()) + " threads submit them " +
             (options.rate ? "at " + one_decimal(*options.rate) + " tx/s" : std::string("as fast as the node takes them")) +
             (options.receipts ? ", receipts polled." : ", no receipts."));

  // The count of commits starts after the funding and anything else before.
  auto base = client.status();
  if (!base) return Err{"cannot reach " + url + ": " + base.error()};
  prepared.base = *base;
  return prepared;
}

}  // namespace

// prepare's connection is closed by the time measure opens the lanes' connections.
Result<LoadReport, std::string> run_load(const LoadOptions& options) {
  auto prepared = prepare(options);
  if (!prepared) return Err{prepared.error()};
  return measure(options, prepared->plan, prepared->signed_txs, prepared->account_count, prepared->base);
}

int load_main(std::span<const std::string> args) {
  auto options = parse_options(args);
  // parse_options reports --help as the error "help", so that case is checked first: it prints the
  // usage to standard output and exits 0.
  if (!options && options.error() == "help") {
    print_line(kUsage);
    return 0;
  }
  if (!options) {
    print_error_line("error: " + options.error());
    print_error_line(kUsage);
    return kExitUsage;
  }
  auto report = run_load(*options);
  if (!report) {
    print_error_line("error: " + report.error());
    return kExitSetup;
  }
  print_line("");
  for (const std::string& line : summary_lines(*report)) print_line(line);
  return 0;
}

}  // namespace l1::load
