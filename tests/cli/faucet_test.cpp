// The faucet routes on a node opened in the test process, with the clock in
// the test's hand: the 30-second rule and its wait, consecutive nonces,
// the refusals, and passing a request on to peers that may hold the key.
// Then through a running node: the rule per client, the budget per minute,
// and a stalled peer that must not hold up the node.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// Each test gives post() an offset that is added to this fixed point. The routes therefore see the
// times the test chooses, not the wall clock.
const node::Clock::time_point kStart = node::Clock::now();

std::string request_for(const std::string& address_text) {
  return nlohmann::json{{"address", address_text}}.dump();
}

// Builds an address with every byte set to fill, written in hex. Different fill values give
// different addresses.
std::string address_text(std::uint8_t fill) {
  crypto::Address a{};
  a.fill(fill);
  return to_hex(a);
}

// Calls the API routes in the test process on an opened node. No HTTP server is involved.
class Faucet : public ::testing::Test {
 protected:
  // A one-validator network whose genesis names a faucet with `balance`.
  std::unique_ptr<node::Node> faucet_node(std::uint64_t balance) {
    net.emplace(base.path(), std::vector<std::uint16_t>{1});
    net->add_faucet(balance);
    return open_node(net->folder(1));
  }

  // Builds the facts of a local request and routes it at kStart + at. With passed_on set, the
  // request reads as one that another node has already passed on.
  api::RouteOutcome post(node::Node& node, std::string_view path, const std::string& body,
                         node::Clock::duration at, bool passed_on = false) {
    // Asked from this computer: the rule per client does not apply.
    const api::RequestFacts facts{.method = "POST",
                                  .path = path,
                                  .query = "",
                                  .body = body,
                                  .local = true,
                                  .passed_on = passed_on,
                                  .client = "127.0.0.1",
                                  .client_loopback = true};
    // Holds the node's lock while route_api reads and changes the node's state.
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
  // The id is expected as 64 characters of text.
  EXPECT_EQ(id.size(), 64u);

  const auto too_soon = [](int seconds) {
    return R"({"error":"This address just received test coins. Try again in )" + std::to_string(seconds) +
           R"( seconds."})";
  };
  // Each pair is a time after the first grant and the wait the refusal must name. The numbers fit
  // the whole seconds left, plus one. At 5 s, 25 s are left, so it says 26. At 5.5 s, 24.5 s are
  // left, so it says 25. At 30 s itself it is still refused and says 1; the next grant in this
  // test comes at 31 s.
  const std::vector<std::pair<node::Clock::duration, int>> waits = {
      {5s, 26}, {5500ms, 25}, {10s, 21}, {10500ms, 20}, {29999ms, 1}, {30s, 1}};
  for (const auto& [at, seconds] : waits) {
    // The direct route is held to the same 30-second rule as the plain one.
    auto refused = post(*node, "faucet/direct", request_for(first), at);
    EXPECT_EQ(refused.response.status, 429);
    EXPECT_EQ(refused.response.body, too_soon(seconds)) << std::chrono::duration<double>(at).count();
  }

  // Another address in between, written in upper case with blanks around it.
  std::string upper = address_text(0xab);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // This is a different address, so its grant at 10 s is not held back by the first address's
  // wait. The surrounding blanks and upper case are accepted.
  EXPECT_EQ(post(*node, "faucet", request_for("  " + upper + "\t"), 10s).response.status, 200);
  EXPECT_EQ(post(*node, "faucet", request_for(first), 31s).response.status, 200) << "served again after 30 s";

  // Three grants wait in one pool with consecutive nonces; only the first
  // reveals the faucet's policy.
  MutexLock hold(node->lock());
  // The pool holds the grants in the order they were made: first, then upper, then first again at
  // 31 s.
  const auto& entries = node->state().pool.entries();
  ASSERT_EQ(entries.size(), 3u);
  for (std::uint64_t n = 0; n < 3; ++n) {
    EXPECT_EQ(entries[n].tx.body.nonce, n);
    EXPECT_EQ(entries[n].tx.body.from, net->faucet().address);
    EXPECT_EQ(entries[n].tx.body.max_fee, node::kFaucetMaxFee);
    // Of the three grants, only nonce 0 carries the faucet's policy.
    EXPECT_EQ(entries[n].tx.witness.policy.has_value(), n == 0);
    const auto& transfer = std::get<ledger::Transfer>(entries[n].tx.body.action);
    EXPECT_EQ(transfer.amount, node::kFaucetGrant);
  }
  EXPECT_EQ(to_hex(entries[0].id), id);
}

TEST_F(Faucet, RefusesBadRequestsAndAFaucetThatCannotPay) {
  // A faucet with a zero balance, so every well-formed request fails to pay.
  auto node = faucet_node(0);
  // The first four cases are an empty body, a JSON array, a non-string address and a missing
  // address member; all get the same reply. The last two have the wrong length.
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
  // The request at 1 s would get 429 if the failed grant at 0 s had been remembered.
  for (auto at : {0s, 1s}) {
    auto refused = post(*node, "faucet", request_for(address_text(0x33)), at);
    EXPECT_EQ(refused.response.status, 503) << "an unpaid grant is not remembered";
    EXPECT_EQ(refused.response.body, poor);
    // Nothing was granted, so there is nothing to relay.
    EXPECT_FALSE(refused.relay);
  }
}

TEST_F(Faucet, ANodeWithoutTheKeyPassesRequestsOnOnlyWhenTheNetworkHasAFaucet) {
  auto with = faucet_node(1'000'000'000'000);
  // Closing the faucet node leaves only the network's genesis, which names the faucet. The second
  // node is opened from a bare folder of that network and has no faucet key.
  with.reset();
  // Routing only returns what to forward; nothing here contacts these ports.
  const std::vector<std::string> peers = {"http://127.0.0.1:9", "http://127.0.0.1:10"};
  auto node = open_node(net->bare_folder(base.path() / "other"), peers);
  const std::string body = request_for(address_text(0x44));

  // The direct route never forwards. A node without the key answers it with 404 itself.
  auto direct = post(*node, "faucet/direct", body, 0s);
  EXPECT_EQ(direct.response.status, 404);
  EXPECT_EQ(direct.response.body, R"({"error":"This node does not hold a faucet"})");
  EXPECT_FALSE(direct.faucet_forward);

  // The plain route leaves the answer to the caller: it returns the peers and the unchanged body
  // to pass on.
  auto passed = post(*node, "faucet", body, 0s);
  ASSERT_TRUE(passed.faucet_forward);
  EXPECT_EQ(passed.faucet_forward->peers, peers);
  EXPECT_EQ(testing::as_text(passed.faucet_forward->body), body);
  EXPECT_FALSE(passed.faucet_forward->direct_only);
  // Passed on a second time, the request goes only to faucet/direct on peers, which, as shown
  // above, never forwards further.
  auto again = post(*node, "faucet", body, 0s, true);
  ASSERT_TRUE(again.faucet_forward);
  EXPECT_TRUE(again.faucet_forward->direct_only) << "a request passed on once is passed on only directly";

  TestFolder other("-plain");
  // Built without add_faucet, so its genesis names no faucet.
  TestNetwork plain(other.path(), {1});
  auto no_faucet = open_node(plain.bare_folder(other.path() / "node"), peers);
  auto none = post(*no_faucet, "faucet", body, 0s);
  EXPECT_EQ(none.response.status, 404);
  EXPECT_EQ(none.response.body, R"({"error":"This node does not hold a faucet"})");
  EXPECT_FALSE(none.faucet_forward) << "no peer is asked on a network without a faucet";
}

// Each call gives the peers in order, the body, whether to ask only faucet/direct, and the asker
// to send as X-Forwarded-For.
TEST(FaucetForward, TakesTheFirstPeerAnswerOtherThan404) {
  FakePeer without;  // answers 404 to both
  without.on_post("/api/faucet/direct", {404, R"({"error":"This node does not hold a faucet"})"});
  without.on_post("/api/faucet", {404, R"({"error":"This node does not hold a faucet"})"});
  FakePeer relaying;  // no key, but passes plain requests on
  relaying.on_post("/api/faucet/direct", {404, R"({"error":"This node does not hold a faucet"})"});
  relaying.on_post("/api/faucet", {429, R"({"error":"wait"})", "application/json"});
  FakePeer holder;
  holder.on_post("/api/faucet/direct", {200, R"({"id":"ab"})", "application/json"});
  // A free port with nothing listening, so the connection fails and the search moves on.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::free_port());
  const std::string body = request_for(address_text(0x55));
  const Bytes bytes(body.begin(), body.end());

  // The unreachable peer is skipped. "without" answers 404 to both its direct and its plain
  // request. "holder" answers 200 on direct, and that answer is returned unchanged.
  api::Response answer =
      api::answer_faucet_forward({{unreachable, without.url(), holder.url()}, bytes, false, "203.0.113.5"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":"ab"})");
  EXPECT_EQ(answer.content_type, "application/json");
  // Each peer is asked on direct first and then plain. The plain request carries L1-Passed-On: 1.
  ASSERT_EQ(without.posted().size(), 2u);
  EXPECT_EQ(without.posted()[0].path, "/api/faucet/direct");
  EXPECT_EQ(without.posted()[1].path, "/api/faucet");
  EXPECT_EQ(without.posted()[0].body, body);
  EXPECT_EQ(without.posted()[1].passed_on, "1");
  EXPECT_EQ(holder.posted()[0].forwarded_for, "203.0.113.5") << "the peer's rule per client sees the asker";

  // "relaying" answers 404 on direct, then 429 on plain, so holder is never asked.
  answer = api::answer_faucet_forward({{relaying.url(), holder.url()}, bytes, false, ""});
  EXPECT_EQ(answer.status, 429) << "a refusal other than 404 ends the search";
  EXPECT_EQ(answer.body, R"({"error":"wait"})");

  EXPECT_EQ(relaying.posted()[0].forwarded_for, "") << "no one to name for a request from this computer";

  // With direct_only set, both peers answer 404 on direct and no plain request is sent, so the
  // search ends with 503.
  answer = api::answer_faucet_forward({{relaying.url(), without.url()}, bytes, true, ""});
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"No reachable node holds the faucet"})");
  EXPECT_EQ(relaying.posted_to("/api/faucet").size(), 1u) << "only the earlier plain request";
}

// A loopback port that accepts connections and never answers.
class StalledPeer {
 public:
  // Accepts each connection and keeps it open without reading or writing, so a client's request
  // stays unanswered until the client's own time limit ends it.
  StalledPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding to port zero lets the system pick a port, and getsockname reads back which one.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 50 ms poll lets the loop see stop_ at least that often, which bounds how long the
        // destructor waits for the join.
        if (::poll(&ready, 1, 50) != 1) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        // Open descriptors keep the connections alive. They are closed only after the thread has
        // been joined.
        if (fd >= 0) held_.push_back(fd);
      }
    });
  }
  ~StalledPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;  // the accepting thread's alone until it is joined
};

// Tests the faucet through a real node process listening on a free port.
class FaucetRun : public ::testing::Test {
 protected:
  // A one-validator network with a funded faucet on validator 1.
  void SetUp() override {
    net.emplace(base.path(), std::vector<std::uint16_t>{testing::free_port()});
    net->add_faucet(1'000'000'000'000);
  }

  // Posts a grant request for the address built from fill. An empty forwarded_for sends no
  // X-Forwarded-For, so the request comes from this computer. limit bounds both the connect and
  // the read; past it the Result is empty.
  static httplib::Result ask(std::uint16_t port, std::uint8_t fill, const std::string& forwarded_for,
                             std::chrono::seconds limit = 10s) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(limit);
    client.set_read_timeout(limit);
    httplib::Headers headers;
    if (!forwarded_for.empty()) headers.emplace("X-Forwarded-For", forwarded_for);
    return client.Post("/api/faucet", headers, request_for(address_text(fill)), "application/json");
  }

  TestFolder base;
  std::optional<TestNetwork> net;
};

TEST_F(FaucetRun, HoldsEachClientToOneGrantPer30SecondsAndTheNodeToItsBudget) {
  // A budget of four grants per minute for this node.
  auto node = net->start(1, base.path() / "log", {"L1_FAUCET_PER_MINUTE=4"});
  ASSERT_TRUE(node->wait_for_output("On this computer:")) << node->out() << node->err();

  const std::string client_wait = "You just received test coins. Try again in ";
  const std::string address_wait = "This address just received test coins. Try again in ";
  const std::string spent = "The faucet could not send right now. Try again shortly.";
  struct Step {
    std::uint8_t address;
    std::string forwarded_for;  // empty: asked from this computer
    int status;
    std::string message;  // the start of the error text
  };
  // Steps 1, 3, 5 and 6 are the four grants. Step 2 shares step 1's client: it is the first entry
  // of its X-Forwarded-For that matches. Step 7 reuses step 1's address from this computer and is
  // held by the address rule. Steps 8 and 9 exceed the budget, which applies to every client
  // alike.
  const std::vector<Step> steps = {
      {0x61, "203.0.113.5", 200, ""},
      {0x62, "203.0.113.5, 10.0.0.1", 429, client_wait},
      {0x63, "2001:db8:1:2::7", 200, ""},
      {0x64, "2001:db8:1:2::8", 429, client_wait},  // the same /64
      {0x65, "", 200, ""},
      {0x66, "", 200, ""},  // this computer is not held to the rule per client
      {0x61, "", 429, address_wait},
      {0x67, "", 503, spent},  // four grants this minute
      {0x68, "198.51.100.9", 503, spent},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    auto r = ask(net->port(1), step.address, step.forwarded_for);
    ASSERT_TRUE(r) << "step " << i;
    EXPECT_EQ(r->status, step.status) << "step " << i << ": " << r->body;
    if (step.status == 200) continue;
    const std::string message = nlohmann::json::parse(r->body)["error"];
    // Only the start of the text is compared, because the number of seconds varies with timing.
    EXPECT_EQ(message.substr(0, step.message.size()), step.message) << "step " << i;
  }

  // The first process must end before another runs on the same data folder.
  node.reset();
  // A value that is not a number stops start-up with exit code 1.
  auto refused = net->start(1, base.path() / "log-bad", {"L1_FAUCET_PER_MINUTE=lots"});
  EXPECT_EQ(refused->wait_exit(), 1);
  EXPECT_EQ(refused->err(), "error: L1_FAUCET_PER_MINUTE must be a whole number up to 100000\n");
}

TEST_F(FaucetRun, AStalledPeerDoesNotHoldUpOtherRequests) {
  StalledPeer stalled;
  const std::uint16_t port = testing::free_port();
  // The node runs from a bare folder with no faucet key and with only the stalled peer as a peer,
  // so every faucet request is passed on to it.
  const fs::path folder = net->bare_folder(base.path() / "other");
  testing::NodeProcess node({"run", "--data", folder.string(), "--port", std::to_string(port), "--peers", stalled.url()},
                            base.path() / "log");
  ASSERT_TRUE(node.wait_for_output("On this computer:")) << node.out() << node.err();

  // Forty concurrent requests. Those the node passes on wait on the stalled peer past the 3 s
  // limit, and their answers stay empty. Those beyond the bound come back as 503.
  constexpr int kRequests = 40;
  std::vector<std::string> answers(kRequests);
  std::vector<std::thread> askers;
  for (int i = 0; i < kRequests; ++i) {
    askers.emplace_back([&, i] {
      // Pass-ons that wait on the stalled peer outlast this limit; they go unanswered.
      auto r = ask(port, static_cast<std::uint8_t>(i), "", 3s);
      // Each thread writes only its own index, so the threads never write the same string.
      if (r) answers[i] = std::to_string(r->status) + " " + r->body;
    });
  }
  for (std::thread& t : askers) t.join();

  // The pass-ons still wait on the stalled peer, and the node answers.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10s);
  // Asked after every asker has given up, while the passed-on requests are still held by the
  // stalled peer.
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status) << "GET /api/status was not answered";
  EXPECT_EQ(status->status, 200);
  const std::string refused = R"(503 {"error":"No reachable node holds the faucet"})";
  int answered = 0;
  for (const std::string& a : answers) {
    if (a.empty()) continue;
    ++answered;
    EXPECT_EQ(a, refused) << "past the bound a request is refused at once";
  }
  // At least one request must have been refused at once, which shows the bound applies.
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace l1::cli
