// What an operator relies on, through the real executable: the health
// route, a metrics answer that holds every name the dashboard graphs, a
// clean stop on SIGTERM and SIGINT under load, and JSON log lines.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_network.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestFolder;
using testing::TestNetwork;

// A status of 0 with an empty body stands for no HTTP answer.
struct Answer {
  int status = 0;
  std::string body;
};

// A new client for each call; the 5-second read timeout turns a hung node into a failed call
// instead of a stuck test.
Answer get(std::uint16_t port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  auto r = client.Get(path);
  // A connection failure or timeout gives the default Answer, status 0.
  if (!r) return {};
  return {r->status, r->body};
}

// Polls until `done` accepts an answer or 30 s pass; answers the last one.
template <class Done>
Answer poll(std::uint16_t port, const std::string& path, Done done) {
  // The loop runs at least once and returns the last answer even on a timeout, so callers can
  // print what the node last said.
  Answer last;
  const auto end = std::chrono::steady_clock::now() + 30s;
  do {
    last = get(port, path);
    if (done(last)) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return last;
}

// A sample line starts with the name followed by a space (no labels) or '{' (labels). So
// "l1_ready" does not match a line of "l1_ready_total", and "# HELP" or "# TYPE" lines never
// match. A name given with its labels, as below, must be followed by the space before the value.
bool has_sample(const std::string& metrics, const std::string& name) {
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name, 0) == 0 && line.size() > name.size() && (line[name.size()] == ' ' || line[name.size()] == '{')) {
      return true;
    }
  }
  return false;
}

// The records of a log of 4-byte little-endian lengths, each followed by
// that many bytes; nothing when the file ends inside a record.
std::optional<std::size_t> whole_records(const fs::path& file) {
  const std::string bytes = testing::read_file(file);
  std::size_t at = 0;
  std::size_t count = 0;
  // The loop ends when fewer than 4 bytes remain, too few for a length.
  while (at + 4 <= bytes.size()) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    // p[3] is widened before shifting by 24, because an int shifted that far cannot hold top-byte
    // values of 128 or more.
    const std::size_t length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
    // A length that runs past the end means the last record is torn.
    if (at + 4 + length > bytes.size()) return std::nullopt;
    at += 4 + length;
    ++count;
  }
  // One to three bytes left over, a torn length, also count as torn. For example, an 8-byte file
  // whose first length is 2 holds one record ending at 6, leaves 2 bytes and gives nullopt.
  if (at != bytes.size()) return std::nullopt;
  return count;
}

TEST(Health, ALoneValidatorIsReady) {
  TestFolder base;
  // A network of one validator, so with no peers it is ready at once.
  TestNetwork net(base.path(), {testing::free_port()});
  auto node = net.start(1, base.path() / "log");
  ASSERT_TRUE(node->wait_for_output("On this computer:")) << node->err();
  // The banner has appeared, so this waits only for the first HTTP answer of any status.
  const Answer health = poll(net.port(1), "/api/health", [](const Answer& a) { return a.status != 0; });
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_EQ(health.body,
            R"({"catch_up_lag":0,"height":0,"peers":0,"peers_reachable":0,"ready":true,"reasons":[],"validator":true})");
}

TEST(Health, APeerThatNeverAnswersMakesTheNodeUnready) {
  TestFolder base;
  // Validator 2 never starts: its address is a free loopback port.
  TestNetwork net(base.path(), {testing::free_port(), testing::free_port()});
  auto node = net.start(1, base.path() / "log");
  // Waiting for the peer failure line first means the health answer already reflects the failed
  // peer.
  ASSERT_TRUE(node->wait_for_output("Peer problem:")) << node->out();
  const Answer health = get(net.port(1), "/api/health");
  EXPECT_EQ(health.status, 503) << health.body;
  const auto body = nlohmann::json::parse(health.body);
  EXPECT_EQ(body["ready"], false);
  EXPECT_EQ(body["reasons"], nlohmann::json::array({"no reachable peer"}));
  EXPECT_EQ(body["peers"], 1);
}

// Every metric name the dashboard's queries use is in a live answer of a
// node that has peers, blocks and API traffic.
TEST(Dashboard, EveryNameItGraphsIsServed) {
  // The dashboard file is found two directories above L1_TEST_DATA_DIR, under packaging.
  const fs::path file = fs::path(L1_TEST_DATA_DIR).parent_path().parent_path() / "packaging" / "grafana-dashboard.json";
  const auto dashboard = nlohmann::json::parse(testing::read_file(file));
  std::set<std::string> names;
  // The \b keeps names from being matched inside a longer identifier; every l1_ name in any panel
  // target's expression is collected once.
  const std::regex metric(R"(\bl1_[a-z0-9_]+)");
  for (const auto& panel : dashboard.at("panels")) {
    for (const auto& target : panel.at("targets")) {
      const std::string expr = target.at("expr");
      for (std::sregex_iterator it(expr.begin(), expr.end(), metric), end; it != end; ++it) names.insert(it->str());
    }
  }
  // Guards against the parse finding almost nothing, which would make the check below pass
  // trivially.
  ASSERT_GT(names.size(), 20u);

  TestFolder base;
  TestNetwork net(base.path(), {testing::free_port(), testing::free_port()});
  const std::uint16_t metrics = testing::free_port();
  // Only node 1 serves metrics, on its own port named by L1_METRICS_PORT.
  auto first = net.start(1, base.path() / "log1", {"L1_METRICS_PORT=" + std::to_string(metrics)});
  auto second = net.start(2, base.path() / "log2");
  ASSERT_TRUE(first->wait_for_output("On this computer:")) << first->err();
  httplib::Client client("127.0.0.1", net.port(1));
  // A transfer of 1 from the founder to itself with nonce 0; the last argument is true for the
  // first transaction, as in the other tests here.
  const Bytes tx = net.transfer(net.founder(), 0, net.founder().address, 1, true);
  // This POST is what the tx family's status-200 request count below must show.
  ASSERT_EQ(client.Post("/api/tx", testing::as_text(tx), "application/octet-stream")->status, 200);
  // Health 200 means node 1 has reached node 2, so peer metrics can take values.
  EXPECT_EQ(poll(net.port(1), "/api/health", [](const Answer& a) { return a.status == 200; }).status, 200);

  // Polls until two samples that need consensus and peer exchange appear, then checks every
  // dashboard name against that one answer.
  const Answer answer = poll(metrics, "/metrics", [](const Answer& a) {
    return has_sample(a.body, "l1_validator_signed_last_commit") && has_sample(a.body, "l1_peer_lag_blocks");
  });
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!has_sample(answer.body, name)) missing.push_back(name);
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing) << "\n" << answer.body;
  EXPECT_TRUE(has_sample(answer.body, "l1_http_requests_total{family=\"tx\",status=\"200\"}")) << answer.body;
  EXPECT_TRUE(has_sample(answer.body, "l1_ready")) << answer.body;
}

// SIGTERM while transfers stream in and blocks are appended: status 0 with
// the one line, both logs end on a whole record, and the restart resumes
// at the same height; SIGINT stops the restarted node the same way.
TEST(CleanStop, SigtermUnderLoadLeavesWholeLogs) {
  TestFolder base;
  TestNetwork net(base.path(), {testing::free_port()});
  auto node = net.start(1, base.path() / "log");
  ASSERT_TRUE(node->wait_for_output("On this computer:")) << node->err();
  httplib::Client client("127.0.0.1", net.port(1));
  std::uint64_t seen_height = 0;
  // Paced, so that blocks come while transfers still stream in.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (std::uint64_t nonce = 0; seen_height < 3 && std::chrono::steady_clock::now() < give_up; ++nonce) {
    // A 2 ms pause per transfer, so blocks are made while transfers keep coming in.
    std::this_thread::sleep_for(2ms);
    // Each transfer takes the next nonce, and only nonce 0 passes true.
    const Bytes tx = net.transfer(net.founder(), nonce, net.founder().address, 1, nonce == 0);
    auto posted = client.Post("/api/tx", testing::as_text(tx), "application/octet-stream");
    ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "no answer");
    // The height is read on every tenth transfer, starting with the first, to keep the extra
    // requests few.
    if (nonce % 10 == 0) seen_height = nlohmann::json::parse(get(net.port(1), "/api/status").body)["height"];
  }
  ASSERT_GE(seen_height, 3u) << "blocks are being made";
  ::kill(node->pid(), SIGTERM);
  // Exit status 0 within 20 s; the signal is sent directly, so NodeProcess has not reaped the
  // child and wait_exit can still see its status.
  EXPECT_EQ(node->wait_exit(20s), 0) << node->err();
  EXPECT_TRUE(node->out().ends_with("Stopped.\n")) << node->out();

  const std::optional<std::size_t> blocks = whole_records(net.folder(1) / "blocks.bin");
  ASSERT_TRUE(blocks.has_value()) << "blocks.bin ends inside a record";
  // Every block seen before the signal must be in the log as a whole record.
  EXPECT_GE(*blocks, seen_height);
  EXPECT_TRUE(whole_records(net.folder(1) / "wal.bin").has_value()) << "wal.bin ends inside a record";

  auto again = net.start(1, base.path() / "log-again");
  ASSERT_TRUE(again->wait_for_output("On this computer:")) << again->err();
  // The restart must resume at exactly the number of records left in blocks.bin.
  EXPECT_NE(again->out().find("Chain loaded at block " + std::to_string(*blocks) + " "), std::string::npos)
      << again->out();
  ::kill(again->pid(), SIGINT);
  // SIGINT must end the restarted node with the same status and last line.
  EXPECT_EQ(again->wait_exit(20s), 0) << again->err();
  EXPECT_TRUE(again->out().ends_with("Stopped.\n")) << again->out();
}

TEST(LogFormat, JsonLinesOnRequest) {
  TestFolder base;
  TestNetwork net(base.path(), {testing::free_port()});
  // The node is started directly rather than through TestNetwork so that --log-format can be
  // passed.
  testing::NodeProcess node({"run", "--data", net.folder(1).string(), "--port", std::to_string(net.port(1)),
                             "--log-format", "json"},
                            base.path() / "log");
  ASSERT_TRUE(node.wait_for_output("On this computer:")) << node.err();
  // Every standard output line must parse as a JSON object with exactly level, time and text.
  std::istringstream lines(node.out());
  std::vector<std::string> texts;
  for (std::string line; std::getline(lines, line);) {
    const auto object = nlohmann::json::parse(line);
    ASSERT_EQ(object.size(), 3u) << line;
    EXPECT_EQ(object.at("level"), "info") << line;
    // A UTC time with milliseconds.
    EXPECT_TRUE(std::regex_match(object.at("time").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << line;
    texts.push_back(object.at("text"));
  }
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "Chain loaded at block 0 (this node is a validator, 0 peers).");
  // The raw text fixes the key order: level first, then text.
  EXPECT_TRUE(node.out().starts_with(R"({"level":"info","text":"Chain loaded at block 0)")) << node.out();
}

TEST(LogFormat, EnvironmentSettingAndErrorsAtErrorLevel) {
  TestFolder base;
  const fs::path empty = base.path() / "empty";
  // The format comes from L1_LOG_FORMAT this time, and the run fails for want of genesis.
  testing::NodeProcess failing({"run", "--data", empty.string(), "--port", std::to_string(testing::free_port())},
                               base.path() / "log", {"L1_LOG_FORMAT=json"});
  EXPECT_EQ(failing.wait_exit(), 1);
  // The whole standard error parses as one object, so the error is written as a single JSON line.
  const auto object = nlohmann::json::parse(failing.err());
  EXPECT_EQ(object.at("level"), "error");
  // Unlike the plain form checked in node_run_test, the JSON text has no trailing newline.
  EXPECT_EQ(object.at("text"), "error: this folder has no genesis.json and no peers to get one from");

  // An unknown format is reported in plain text on standard error.
  testing::NodeProcess wrong({"run", "--data", empty.string(), "--log-format", "xml"}, base.path() / "log-wrong");
  EXPECT_NE(wrong.wait_exit(), 0);
  EXPECT_EQ(wrong.err(), "log format must be plain or json\n");
}

}  // namespace
}  // namespace l1::cli
