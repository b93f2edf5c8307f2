// Whole load runs against a stand-in node on loopback: a pool with nonce
// order and a size limit, blocks every few milliseconds, receipts and status.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_map>

#include "crypto/account_keys.h"
#include "ledger/records/transaction.h"
#include "load/load_run.h"
#include "load/node_client.h"
#include "util/hex.h"

namespace l1::load {
namespace {

using nlohmann::json;

// The fake node reports this chain id in its status and refuses any posted transaction whose body
// carries another one.
constexpr std::uint32_t kChainId = 0x10000007;
// A refusal text distinct from the node's own, so tests can count exactly the refusals they
// caused.
constexpr char kTestRefusal[] = "refused by the test";

// pool_limit is the pool size at which posts are refused with kPoolFullText. block_txs is the most
// transactions one block commits. tx_count decides whether the status answer carries a committed
// total.
struct FakeConfig {
  std::size_t pool_limit = 1000;
  std::size_t block_txs = 40;
  bool tx_count = true;
  ledger::Amount founder_balance = 1'000'000'000'000;
  // Refuses the n-th transaction from a fresh account (counted from 1), or
  // every transaction when it is 0 and refuse_all is set.
  std::uint64_t refuse_nth = 0;
  bool refuse_all = false;
};

// Stands in for a node: admits a sender's transactions only in nonce order,
// with the policy revealed exactly on the first, and commits the pool in
// blocks of block_txs from a thread of its own.
class FakeNode {
 public:
  FakeNode(FakeConfig config, crypto::Address founder_address) : config_(config), founder_(founder_address) {
    // Sixteen worker threads, so posts from several lanes are served concurrently instead of
    // queueing behind one another.
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // A high keep-alive count keeps a run's many requests on the connections already open.
    server_.set_keep_alive_max_count(100'000);
    server_.set_tcp_nodelay(true);
    server_.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      json j = {{"chain_id", kChainId}, {"height", height_}, {"pending", pool_.size()}};
      if (config_.tx_count) j["tx_count"] = tx_count_;
      res.set_content(j.dump(), "application/json");
    });
    // Only the founder has a balance. next_nonce is the number of this address's admitted
    // transactions, and next_keys turns 1 once anything is admitted, because the first admitted
    // transaction carries the policy.
    server_.Get(R"(/api/account/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The route pattern matches exactly 64 hex digits, which is the length the 32-byte decode
      // takes.
      auto address = from_hex_fixed<32>(req.matches[1].str());
      // operator[] inserts a zero entry for an unseen address, so a fresh account reads next_nonce
      // 0.
      const std::uint64_t next = next_nonce_[*address];
      const bool is_founder = *address == founder_;
      json j = {{"address", req.matches[1].str()},
                {"balance", is_founder ? ledger::format_amount(config_.founder_balance) : std::string("0")},
                {"nonce", 0},
                {"keys", 0},
                {"next_nonce", next},
                {"next_keys", next > 0 ? 1 : 0}};
      res.set_content(j.dump(), "application/json");
    });
    // A receipt is found only after the block thread has committed that id. Its height is the
    // block that took it.
    server_.Get(R"(/api/receipt/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto it = committed_at_.find(req.matches[1].str());
      json j = it == committed_at_.end() ? json{{"found", false}}
                                         : json{{"found", true}, {"ok", true}, {"height", it->second}};
      res.set_content(j.dump(), "application/json");
    });
    server_.Post("/api/tx", [this](const httplib::Request& req, httplib::Response& res) {
      // Every refusal is a 400 with a JSON error text, which the runner tallies by text.
      auto refuse = [&](const std::string& text) {
        res.status = 400;
        res.set_content(json{{"error", text}}.dump(), "application/json");
      };
      // Decoding happens before the lock is taken, so slow parsing does not hold up other
      // requests.
      auto tx = ledger::Transaction::decode(as_bytes(req.body));
      if (!tx) return refuse("Transaction is not readable");
      std::lock_guard lock(mu_);
      // The checks run in this order: content type, full pool, chain, nonce, policy and fee, test
      // refusal. A full pool therefore refuses before the nonce is checked or advanced, so a
      // retried transaction keeps its nonce.
      if (req.get_header_value("Content-Type") != "application/octet-stream") return refuse("content type");
      if (pool_.size() >= config_.pool_limit) return refuse(std::string(kPoolFullText));
      if (tx->body.chain_id != kChainId) return refuse("wrong chain");
      std::uint64_t& next = next_nonce_[tx->body.from];
      // Every nonce gap is counted. The tests expect zero, which shows that the runner keeps each
      // sender's sequence through retries and across threads.
      if (tx->body.nonce != next) {
        ++out_of_order_;
        return refuse("nonce " + std::to_string(tx->body.nonce) + " but " + std::to_string(next) + " expected");
      }
      // A policy must be present on nonce 0 and absent after it, and max_fee must be at least the
      // encoded size.
      if (tx->witness.policy.has_value() != (next == 0) || tx->body.max_fee < tx->size()) {
        ++malformed_;
        return refuse("malformed");
      }
      // The founder's funding transfers are never counted or refused. from_accounts_ counts posts
      // from every other sender together, so refuse_nth picks a position in the overall order, not
      // one within a sender.
      if (tx->body.from != founder_) {
        ++from_accounts_;
        if (config_.refuse_all || from_accounts_ == config_.refuse_nth) return refuse(kTestRefusal);
      }
      // The nonce advances only on admission, so a refused transaction has to be resent with the
      // same nonce.
      ++next;
      ++admitted_;
      pool_.push_back(to_hex(tx->id()));
      res.set_content(json{{"id", pool_.back()}}.dump(), "application/json");
    });
    // Binding to any free loopback port lets several nodes run side by side without fixed ports.
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Every 15 ms, a non-empty pool becomes one block: the height rises by one, and up to
    // block_txs ids are taken from the front in admission order, each recorded with that height.
    blocks_ = std::thread([this] {
      while (!stopping_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        std::lock_guard lock(mu_);
        if (pool_.empty()) continue;
        ++height_;
        for (std::size_t n = 0; n < config_.block_txs && !pool_.empty(); ++n) {
          committed_at_.emplace(pool_.front(), height_);
          pool_.pop_front();
          ++tx_count_;
        }
      }
    });
  }

  // The block thread is stopped and joined first, then the server is stopped, so that listen
  // returns and its thread can be joined.
  ~FakeNode() {
    stopping_.store(true);
    blocks_.join();
    server_.stop();
    listener_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint64_t admitted() {
    std::lock_guard lock(mu_);
    return admitted_;
  }
  std::uint64_t out_of_order() {
    std::lock_guard lock(mu_);
    return out_of_order_;
  }
  std::uint64_t malformed() {
    std::lock_guard lock(mu_);
    return malformed_;
  }

 private:
  FakeConfig config_;
  crypto::Address founder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_, blocks_;
  std::atomic<bool> stopping_{false};

  std::mutex mu_;
  // The counters, pool, receipts and nonces are shared by the HTTP workers and the block thread,
  // and are only touched under mu_.
  std::uint64_t height_ = 0, tx_count_ = 0, admitted_ = 0, out_of_order_ = 0, malformed_ = 0, from_accounts_ = 0;
  std::deque<std::string> pool_;
  std::unordered_map<std::string, std::uint64_t> committed_at_;
  std::map<crypto::Address, std::uint64_t> next_nonce_;
};

class LoadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so dir afterwards holds the created folder's name.
    char dir[] = "/tmp/l1-load-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The runner reads the founder seed from this file, and the same seed gives the address the
    // fake node treats as the founder.
    const std::string hex = "7f0e1d2c3b4a59687f0e1d2c3b4a59687f0e1d2c3b4a59687f0e1d2c3b4a5968";
    founder_path_ = dir_ + "/founder-seed.txt";
    std::ofstream(founder_path_) << hex;
    crypto::Seed seed = *from_hex_fixed<32>(hex);
    founder_ = crypto::account_keys(seed, false).address;
  }
  // Removes the temporary folder and everything in it.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  LoadOptions options(const FakeNode& node, std::uint64_t accounts, std::uint64_t txs, std::uint64_t threads) {
    LoadOptions o;
    o.node = *parse_node_url(node.url());
    o.founder_path = founder_path_;
    o.accounts = accounts;
    o.txs = txs;
    o.threads = threads;
    // Each test's run finishes long before this limit; the limit only stops a run that hangs.
    o.seconds = 60;  // a bound; the runs end as soon as every transfer is committed
    return o;
  }

  std::string dir_;
  std::string founder_path_;
  crypto::Address founder_{};
};

TEST_F(LoadRun, EveryTransferCommittedThroughAFullPoolInNonceOrder) {
  FakeConfig config;
  // With 150 transfers and a pool of 30, posts are refused as pool-full and must be retried in
  // nonce order for the run to finish.
  config.pool_limit = 30;  // far below the load, so the pool fills and submissions are tried again
  FakeNode node(config, founder_);
  auto report = run_load(options(node, 6, 150, 4));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(node.out_of_order(), 0u);
  EXPECT_EQ(node.malformed(), 0u);
  // The six admissions beyond the 150 transfers are the founder's transfers, one per account.
  EXPECT_EQ(node.admitted(), 6u + 150u);
  EXPECT_EQ(report->accepted, 150u);
  EXPECT_EQ(report->committed, 150u);
  EXPECT_EQ(report->dropped, 0u);
  EXPECT_EQ(report->unsent, 0u);
  // Every submission, retries included, ends as either accepted or refused.
  EXPECT_EQ(report->submitted, report->accepted + report->refused);
  EXPECT_FALSE(report->latency_ms.empty());
  EXPECT_TRUE(std::is_sorted(report->latency_ms.begin(), report->latency_ms.end()));
  // Pool-full is the only refusal this configuration can cause.
  for (const auto& [text, count] : report->refusals) EXPECT_EQ(text, kPoolFullText);
}

TEST_F(LoadRun, WithoutACommitCountEveryReceiptIsLookedUp) {
  FakeConfig config;
  // Without tx_count in the status, the test expects one latency entry for each of the 40
  // transfers, one per receipt.
  config.tx_count = false;
  FakeNode node(config, founder_);
  LoadOptions o = options(node, 3, 40, 2);
  o.rate = 2000;
  auto report = run_load(o);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(node.out_of_order(), 0u);
  EXPECT_EQ(report->accepted, 40u);
  EXPECT_EQ(report->committed, 40u);
  EXPECT_EQ(report->latency_ms.size(), 40u);
  EXPECT_TRUE(report->refusals.empty());
}

TEST_F(LoadRun, ARefusalGivesUpTheRestOfThatSender) {
  FakeConfig config;
  // Only non-founder posts are counted. With the two senders taking turns, posts 1 to 4 are the
  // first two of each sender, so post 5 is sender 0's third.
  config.refuse_nth = 5;  // with one lane and two senders: sender 0's third transfer
  FakeNode node(config, founder_);
  auto report = run_load(options(node, 2, 20, 1));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(node.out_of_order(), 0u);
  EXPECT_EQ(report->accepted, 12u);  // sender 0's first two and all ten of sender 1
  EXPECT_EQ(report->dropped, 8u);    // the refused one and the seven after it
  EXPECT_EQ(report->committed, 12u);
  const std::vector<std::pair<std::string, std::uint64_t>> refusals = {{kTestRefusal, 1}};
  // The single test refusal is tallied once; the seven transfers dropped after it were never
  // posted.
  EXPECT_EQ(report->refusals, refusals);
}

TEST_F(LoadRun, AdmissionOnlyRunLooksUpNoReceipts) {
  FakeNode node(FakeConfig{}, founder_);
  LoadOptions o = options(node, 4, 60, 4);
  // With receipts off, the run measures admission only and never asks for a receipt.
  o.receipts = false;
  auto report = run_load(o);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_FALSE(report->receipts);
  EXPECT_EQ(report->accepted, 60u);
  EXPECT_TRUE(report->latency_ms.empty());
}

TEST_F(LoadRun, SetUpFailuresStopBeforeTheRun) {
  {
    FakeConfig config;
    // The founder balance is in base units, so 100'000 prints as 0.1 and one coin is a million
    // units.
    config.founder_balance = 100'000;  // a tenth of a coin: too little for 50 transfers
    FakeNode node(config, founder_);
    auto report = run_load(options(node, 5, 50, 2));
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "the founder holds 0.1 but the run needs 0.33005");
    // The balance check fails before anything is posted.
    EXPECT_EQ(node.admitted(), 0u);
  }
  {
    FakeConfig config;
    // The founder's transfers pass, so set-up succeeds. Each account's first transfer is then
    // refused, and the rest of that sender is dropped with it.
    config.refuse_all = true;
    FakeNode node(config, founder_);
    // The founder's own transfers pass; the accounts' would all be refused.
    auto report = run_load(options(node, 2, 4, 2));
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report->accepted, 0u);
    EXPECT_EQ(report->dropped, 4u);
  }
  {
    FakeNode node(FakeConfig{}, founder_);
    LoadOptions o = options(node, 1, 1, 1);
    // A seed path that does not exist fails with the OS error text.
    o.founder_path = dir_ + "/missing";
    auto report = run_load(o);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "cannot read " + dir_ + "/missing: No such file or directory");
  }
  {
    LoadOptions o;
    // Nothing listens on loopback port 1, so the status probe cannot connect and no fake node is
    // needed.
    o.node = *parse_node_url("http://127.0.0.1:1");
    o.founder_path = founder_path_;
    auto report = run_load(o);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "cannot reach http://127.0.0.1:1: GET /api/status: cannot connect");
  }
}

}  // namespace
}  // namespace l1::load
