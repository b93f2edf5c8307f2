// The read API, explorer and exchange routes of a running one-validator node,
// through the real executable: status as blocks arrive, an account with a
// pooled first transaction, receipts, contracts, queries and the local flag.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_runner.h"
#include "cli/node_process.h"
#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "ledger/execution/contract.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "node/node_key.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::free_port;
using testing::NodeProcess;
using testing::read_file;

// Fixture that creates a fresh one-validator network with the real executable before each test,
// then loads the genesis, the founder's keys and the keys of a fresh account for signing. It also
// picks a free port for the node, and TearDown deletes the whole folder.
class ReadApiRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes apart, and remove_all
    // clears anything an earlier run with the same id left behind.
    base = fs::path(::testing::TempDir()) / ("l1-read-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // A status other than 0 fails the test at once, with the command's stderr attached.
    auto r = testing::run_node({"new-network", "--out", (base / "net").string(), "--validators", "1", "--addresses",
                                "http://127.0.0.1:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    folder = base / "net" / "node1";
    genesis = *ledger::parse_genesis_json(read_file(folder / "genesis.json"));
    founder.emplace(crypto::account_keys(**node::read_seed_file(base / "net" / "founder-seed.txt"), false));
    // An account from the fixed seed 9 has nothing on chain: the test's first account lookup
    // expects a zero balance and nonce.
    fresh.emplace(crypto::account_keys(crypto::Seed{9}, false));
    port = free_port();
  }
  void TearDown() override { fs::remove_all(base); }

  // Signs a transaction for the fixture's chain with a max_fee of 2,000,000. Only nonce 0 uses
  // RevealPolicy::kYes, so an account reveals keys with its first transaction, which is why
  // next_keys reads 1 once that transaction is pooled. The encoded bytes come back as a string so
  // they can be posted as a raw body.
  std::string sign(const crypto::AccountKeys& keys, std::uint64_t nonce, ledger::Action action) const {
    ledger::TxBody body;
    body.chain_id = genesis.chain_id;
    body.from = keys.address;
    body.nonce = nonce;
    body.max_fee = 2'000'000;
    body.action = std::move(action);
    const Bytes bytes = ledger::sign_transaction(std::move(body), keys,
                                                 nonce == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo)
                            .encode();
    return {bytes.begin(), bytes.end()};
  }

  // Opens a new client for each request. The Result is empty when no connection could be made,
  // which callers check before reading the body.
  httplib::Result get_raw(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    return client.Get(path, headers);
  }
  json get(const std::string& path) {
    auto r = get_raw(path);
    // A failed request gives null JSON rather than throwing, but a reply whose body is not JSON
    // makes json::parse throw.
    if (!r) return nullptr;
    return json::parse(r->body);
  }
  // Posts a transaction and waits for its receipt; answers the receipt lookup.
  json commit(const std::string& tx) {
    httplib::Client client("127.0.0.1", port);
    auto posted = client.Post("/api/tx", tx, "application/octet-stream");
    // A rejected or failed post gives null, so callers test is_object() instead of reading fields.
    if (!posted || posted->status != 200) return nullptr;
    const std::string id = json::parse(posted->body)["id"];
    // Polls every 50 ms for up to 30 s until the receipt reports found. At the 600 ms block pace
    // that is about a dozen lookups per block.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      json r = get("/api/receipt/" + id);
      if (r.is_object() && r["found"] == true) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  fs::path base;
  fs::path folder;
  ledger::Genesis genesis;
  std::optional<crypto::AccountKeys> founder;
  std::optional<crypto::AccountKeys> fresh;
  std::uint16_t port = 0;
};

TEST_F(ReadApiRun, AnswersAsTheChainGrows) {
  // The exchange the founder's second transaction will deploy.
  const crypto::Address exchange = ledger::contract_address(founder->address, 1);
  NodeProcess node({"run", "--data", folder.string(), "--port", std::to_string(port)}, base / "log",
                   {"RAVOX_CONTRACT=" + to_hex(exchange)});
  // Waits for the startup banner so that no request is sent before the server listens.
  ASSERT_TRUE(node.wait_for_output("On this computer:")) << node.out() << node.err();

  // Expected supply is every genesis allocation plus every validator's stake, decoded from the hex
  // validator records.
  std::uint64_t genesis_supply = 0;
  for (const auto& [address, amount] : genesis.allocations) genesis_supply += amount;
  auto records = codec::decode<std::vector<ledger::ValidatorRecord>>(*from_hex(genesis.validators));
  ASSERT_TRUE(records.ok());
  for (const auto& r : *records) genesis_supply += r.stake;

  json status = get("/api/status");
  EXPECT_EQ(status["height"], 0);
  EXPECT_EQ(status["tip"], to_hex(ledger::build_genesis(genesis)->hash));
  EXPECT_EQ(status["commit_sigs"], 0);
  // No average exists at height 0 or 1, because at least two blocks are needed for one interval.
  EXPECT_EQ(status["avg_block_ms"], nullptr);
  EXPECT_EQ(status["supply_units"], genesis_supply);
  EXPECT_EQ(status["burned"], "0");
  // nlohmann::json sorts object keys, so the dump is compared as exact text in alphabetical key
  // order.
  EXPECT_EQ(get("/api/account/" + to_hex(fresh->address)).dump(),
            R"({"address":")" + to_hex(fresh->address) +
                R"(","balance":"0","keys":0,"next_keys":0,"next_nonce":0,"nonce":0})");

  // Block 1: the founder funds a fresh account.
  const json funded = commit(sign(*founder, 0, ledger::Transfer{fresh->address, 5'000'000}));
  ASSERT_TRUE(funded.is_object()) << node.out();
  EXPECT_EQ(funded["height"], 1);
  status = get("/api/status");
  EXPECT_EQ(status["height"], 1);
  EXPECT_EQ(status["commit_sigs"], 1);
  EXPECT_EQ(status["avg_block_ms"], nullptr);
  EXPECT_EQ(status["tx_count"], 1);

  // Its first transaction waits in the pool for the pace of 600 ms.
  httplib::Client client("127.0.0.1", port);
  const std::string first = sign(*fresh, 0, ledger::Transfer{founder->address, 1});
  auto posted = client.Post("/api/tx", first, "application/octet-stream");
  ASSERT_EQ(posted->status, 200) << posted->body;
  const json pooled = get("/api/account/" + to_hex(fresh->address));
  EXPECT_EQ(pooled["balance"], "5");
  EXPECT_EQ(pooled["nonce"], 0);
  EXPECT_EQ(pooled["keys"], 0);
  // The next_ fields count the pooled transaction, while nonce and keys stay at the committed
  // values.
  EXPECT_EQ(pooled["next_nonce"], 1);
  EXPECT_EQ(pooled["next_keys"], 1);
  const std::string first_id = json::parse(posted->body)["id"];
  EXPECT_EQ(get("/api/tx/" + first_id).dump(), R"({"found":false,"pending":true})");

  // The exchange, in the block after; then the status averages the intervals.
  const std::string program = read_file(L1_CONTRACTS_DIR "/exchange.elf");
  const json deployed = commit(sign(*founder, 1, ledger::Deploy{Bytes(program.begin(), program.end()), {}, 0}));
  ASSERT_TRUE(deployed.is_object());
  EXPECT_EQ(deployed["ok"], true);
  EXPECT_EQ(deployed["created"], to_hex(exchange));
  // By the time the deploy has a receipt, the earlier pooled transfer has also been committed.
  EXPECT_EQ(get("/api/receipt/" + first_id)["found"], true);

  status = get("/api/status");
  const std::uint64_t tip = status["height"];
  ASSERT_GE(tip, 2u);
  const json newest = get("/api/blocks?limit=" + std::to_string(tip));
  ASSERT_EQ(newest.size(), tip);
  // Blocks are listed newest first, so front minus back spans the tip-1 intervals. For example,
  // times 1000, 1600 and 2200 at tip 3 give 1200 / 2 = 600.
  const std::uint64_t span = newest.front()["time_ms"].get<std::uint64_t>() - newest.back()["time_ms"].get<std::uint64_t>();
  EXPECT_EQ(status["avg_block_ms"], span / (tip - 1));
  EXPECT_EQ(status["supply_units"], genesis_supply) << "nothing burned";

  // Receipts, contracts and unbonding.
  EXPECT_EQ(get("/api/receipt/" + std::string(64, 'f')).dump(), R"({"found":false})");
  // Receipt ids must be exactly 64 hex characters: 63 or 65 get 400, while a well-formed unknown
  // id gets found false.
  for (std::size_t n : {63, 65}) EXPECT_EQ(get_raw("/api/receipt/" + std::string(n, 'a'))->status, 400);
  const json contract = get("/api/contract/" + to_hex(exchange));
  EXPECT_EQ(contract["exists"], true);
  EXPECT_EQ(contract["code_size"], fs::file_size(L1_CONTRACTS_DIR "/exchange.elf"));
  EXPECT_EQ(get("/api/contract/" + to_hex(fresh->address))["exists"], false);
  EXPECT_EQ(get_raw("/api/unbonding/" + to_hex(founder->address))->body, "[]");

  // A query with spaces around its input, and the exchange's own answers.
  auto queried = client.Post("/api/query", R"({"contract":")" + to_hex(exchange) + R"(","input":" 09 "})",
                             "application/json");
  ASSERT_EQ(queried->status, 200);
  const json summary = json::parse(queried->body);
  EXPECT_EQ(summary["ok"], true);
  // The output is hex, two characters per byte, so 176 characters is an 88-byte record.
  EXPECT_EQ(summary["output"].get<std::string>().size(), 2u * 88) << "the exchange record";
  const json totals = get("/api/dex/totals");
  EXPECT_EQ(totals.dump(), R"({"coins_locked":"0","contract":")" + to_hex(exchange) + R"(","height":)" +
                               std::to_string(tip) + R"(,"pools":0,"trades_24h":0,"volume_24h":"0"})");
  EXPECT_EQ(get("/api/dex/latest-block")["block"]["blockNumber"], tip);

  // The explorer finds the transactions.
  EXPECT_EQ(get("/api/search/" + first_id)["kind"], "transaction");
  EXPECT_EQ(get("/api/tx/" + first_id)["kind"], "Transfer");
  EXPECT_EQ(get("/api/transactions?limit=1")[0]["kind"], "New contract");

  // Every other route of the read API, the explorer and the exchange answers.
  const std::string founder_hex = to_hex(founder->address);
  // Each route with its expected status: a height past the tip, the exchange address as an asset
  // and the founder's address as a pair all answer 404.
  const std::vector<std::pair<std::string, int>> routes = {
      {"/api/node", 200},
      {"/api/validators", 200},
      {"/api/genesis", 200},
      {"/api/proof/" + founder_hex, 200},
      {"/api/blocks?limit=2", 200},
      {"/api/block/1", 200},
      {"/api/block/" + std::to_string(tip + 1), 404},
      {"/api/address/" + founder_hex, 200},
      {"/api/address/" + founder_hex + "/transactions?before=2", 200},
      {"/api/events?contract=" + to_hex(exchange), 200},
      {"/api/pending", 200},
      {"/api/fees", 200},
      {"/api/contracts", 200},
      {"/api/dex/asset?id=" + genesis.ticker, 200},
      {"/api/dex/asset?id=" + to_hex(exchange), 404},
      {"/api/dex/events?fromBlock=0&toBlock=5000", 200},
      {"/api/dex/pair?id=" + founder_hex, 404},
  };
  for (const auto& [path, expected] : routes) {
    auto r = get_raw(path);
    // ASSERT stops at the first route that gets no reply, since the checks below would dereference
    // an empty result.
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, expected) << path << ": " << r->body;
    // Error replies must be JSON too, not only successful ones.
    EXPECT_TRUE(json::accept(r->body)) << path;
  }
  EXPECT_EQ(get("/api/contracts")[0]["address"], to_hex(exchange));
  auto batch = client.Post("/api/queries", R"([{"contract":")" + to_hex(exchange) + R"(","input":"09"}])",
                           "application/json");
  ASSERT_EQ(batch->status, 200);
  EXPECT_EQ(json::parse(batch->body)[0]["output"], summary["output"]);

  // Only a direct local request gets a stake proof.
  const std::string proof_path = "/api/node/stake-proof/" + to_hex(founder->address);
  EXPECT_EQ(get_raw(proof_path)->status, 200);
  // A request carrying X-Forwarded-For is refused even though it arrives from the local machine.
  auto proxied = get_raw(proof_path, {{"X-Forwarded-For", "10.0.0.1"}});
  EXPECT_EQ(proxied->status, 403);
  EXPECT_EQ(proxied->body, R"({"error":"Only the person running this node can stake behind it"})");
}

}  // namespace
}  // namespace l1::cli
