// The faucet routes on a node opened in the test process, with the clock in
// the test's hand: the 30-second rule and its wait, consecutive nonces,
// the refusals, and passing a request on to peers that may hold the key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "cli/fake_peer.h"
#include "cli/test_network.h"
#include "node/faucet.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePeer;
using testing::open_node;
using testing::TestFolder;
using testing::TestNetwork;

const node::Clock::time_point kStart = node::Clock::now();

std::string request_for(const std::string& address_text) {
  return nlohmann::json{{"address", address_text}}.dump();
}

std::string address_text(std::uint8_t fill) {
  crypto::Address a{};
  a.fill(fill);
  return to_hex(a);
}

class Faucet : public ::testing::Test {
 protected:
  // A one-validator network whose genesis names a faucet with `balance`.
  std::unique_ptr<node::Node> faucet_node(std::uint64_t balance) {
    net.emplace(base.path(), std::vector<std::uint16_t>{1});
    net->add_faucet(balance);
    return open_node(net->folder(1));
  }

  api::RouteOutcome post(node::Node& node, std::string_view path, const std::string& body,
                         node::Clock::duration at, bool passed_on = false) {
    const api::RequestFacts facts{
        .method = "POST", .path = path, .query = "", .body = body, .local = false, .passed_on = passed_on};
    MutexLock hold(node.lock());
    return api::route_api(node.state(), facts, kStart + at);
  }

  TestFolder base;
  std::optional<TestNetwork> net;
};

TEST_F(Faucet, ServesAnAddressOncePer30SecondsAndSaysHowLongToWait) {
  auto node = faucet_node(1'000'000'000'000);
  const std::string first = address_text(0x11);
  auto granted = post(*node, "faucet", request_for(first), 0s);
  ASSERT_EQ(granted.response.status, 200) << granted.response.body;
  EXPECT_TRUE(granted.relay) << "the grant travels to the peers like a posted transaction";
  const std::string id = nlohmann::json::parse(granted.response.body)["id"];
  EXPECT_EQ(id.size(), 64u);

  const auto too_soon = [](int seconds) {
    return R"({"error":"This address just received test coins. Try again in )" + std::to_string(seconds) +
           R"( seconds."})";
  };
  const std::vector<std::pair<node::Clock::duration, int>> waits = {
      {5s, 26}, {5500ms, 25}, {10s, 21}, {10500ms, 20}, {29999ms, 1}, {30s, 1}};
  for (const auto& [at, seconds] : waits) {
    auto refused = post(*node, "faucet/direct", request_for(first), at);
    EXPECT_EQ(refused.response.status, 429);
    EXPECT_EQ(refused.response.body, too_soon(seconds)) << std::chrono::duration<double>(at).count();
  }

  // Another address in between, written in upper case with blanks around it.
  std::string upper = address_text(0xab);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(post(*node, "faucet", request_for("  " + upper + "\t"), 10s).response.status, 200);
  EXPECT_EQ(post(*node, "faucet", request_for(first), 31s).response.status, 200) << "served again after 30 s";

  // Three grants wait in one pool with consecutive nonces; only the first
  // reveals the faucet's policy.
  MutexLock hold(node->lock());
  const auto& entries = node->state().pool.entries();
  ASSERT_EQ(entries.size(), 3u);
  for (std::uint64_t n = 0; n < 3; ++n) {
    EXPECT_EQ(entries[n].tx.body.nonce, n);
    EXPECT_EQ(entries[n].tx.body.from, net->faucet().address);
    EXPECT_EQ(entries[n].tx.body.max_fee, node::kFaucetMaxFee);
    EXPECT_EQ(entries[n].tx.witness.policy.has_value(), n == 0);
    const auto& transfer = std::get<ledger::Transfer>(entries[n].tx.body.action);
    EXPECT_EQ(transfer.amount, node::kFaucetGrant);
  }
  EXPECT_EQ(to_hex(entries[0].id), id);
}

TEST_F(Faucet, RefusesBadRequestsAndAFaucetThatCannotPay) {
  auto node = faucet_node(0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"({"error":"Bad request"})"},
      {"[1]", R"({"error":"Bad request"})"},
      {R"({"address":7})", R"({"error":"Bad request"})"},
      {R"({"to":"00"})", R"({"error":"Bad request"})"},
      {request_for("abc"), R"({"error":"Address must be 64 hex characters"})"},
      {request_for(address_text(0x22) + "0"), R"({"error":"Address must be 64 hex characters"})"},
  };
  for (const auto& [body, answer] : cases) {
    auto refused = post(*node, "faucet", body, 0s);
    EXPECT_EQ(refused.response.status, 400) << body;
    EXPECT_EQ(refused.response.body, answer) << body;
  }
  const std::string poor = R"({"error":"The faucet could not send right now. Try again shortly."})";
  for (auto at : {0s, 1s}) {
    auto refused = post(*node, "faucet", request_for(address_text(0x33)), at);
    EXPECT_EQ(refused.response.status, 503) << "an unpaid grant is not remembered";
    EXPECT_EQ(refused.response.body, poor);
    EXPECT_FALSE(refused.relay);
  }
}

TEST_F(Faucet, ANodeWithoutTheKeyPassesRequestsOnOnlyWhenTheNetworkHasAFaucet) {
  auto with = faucet_node(1'000'000'000'000);
  with.reset();
  const std::vector<std::string> peers = {"http://127.0.0.1:9", "http://127.0.0.1:10"};
  auto node = open_node(net->bare_folder(base.path() / "other"), peers);
  const std::string body = request_for(address_text(0x44));

  auto direct = post(*node, "faucet/direct", body, 0s);
  EXPECT_EQ(direct.response.status, 404);
  EXPECT_EQ(direct.response.body, R"({"error":"This node does not hold a faucet"})");
  EXPECT_FALSE(direct.faucet_forward);

  auto passed = post(*node, "faucet", body, 0s);
  ASSERT_TRUE(passed.faucet_forward);
  EXPECT_EQ(passed.faucet_forward->peers, peers);
  EXPECT_EQ(testing::as_text(passed.faucet_forward->body), body);
  EXPECT_FALSE(passed.faucet_forward->direct_only);
  auto again = post(*node, "faucet", body, 0s, true);
  ASSERT_TRUE(again.faucet_forward);
  EXPECT_TRUE(again.faucet_forward->direct_only) << "a request passed on once is passed on only directly";

  TestFolder other("-plain");
  TestNetwork plain(other.path(), {1});
  auto no_faucet = open_node(plain.bare_folder(other.path() / "node"), peers);
  auto none = post(*no_faucet, "faucet", body, 0s);
  EXPECT_EQ(none.response.status, 404);
  EXPECT_EQ(none.response.body, R"({"error":"This node does not hold a faucet"})");
  EXPECT_FALSE(none.faucet_forward) << "no peer is asked on a network without a faucet";
}

TEST(FaucetForward, TakesTheFirstPeerAnswerOtherThan404) {
  FakePeer without;  // answers 404 to both
  without.on_post("/api/faucet/direct", {404, R"({"error":"This node does not hold a faucet"})"});
  without.on_post("/api/faucet", {404, R"({"error":"This node does not hold a faucet"})"});
  FakePeer relaying;  // no key, but passes plain requests on
  relaying.on_post("/api/faucet/direct", {404, R"({"error":"This node does not hold a faucet"})"});
  relaying.on_post("/api/faucet", {429, R"({"error":"wait"})", "application/json"});
  FakePeer holder;
  holder.on_post("/api/faucet/direct", {200, R"({"id":"ab"})", "application/json"});
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::free_port());
  const std::string body = request_for(address_text(0x55));
  const Bytes bytes(body.begin(), body.end());

  api::Response answer = api::answer_faucet_forward({{unreachable, without.url(), holder.url()}, bytes, false});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":"ab"})");
  EXPECT_EQ(answer.content_type, "application/json");
  ASSERT_EQ(without.posted().size(), 2u);
  EXPECT_EQ(without.posted()[0].path, "/api/faucet/direct");
  EXPECT_EQ(without.posted()[1].path, "/api/faucet");
  EXPECT_EQ(without.posted()[0].body, body);
  EXPECT_EQ(without.posted()[1].passed_on, "1");

  answer = api::answer_faucet_forward({{relaying.url(), holder.url()}, bytes, false});
  EXPECT_EQ(answer.status, 429) << "a refusal other than 404 ends the search";
  EXPECT_EQ(answer.body, R"({"error":"wait"})");

  answer = api::answer_faucet_forward({{relaying.url(), without.url()}, bytes, true});
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"No reachable node holds the faucet"})");
  EXPECT_EQ(relaying.posted_to("/api/faucet").size(), 1u) << "only the earlier plain request";
}

}  // namespace
}  // namespace l1::cli
