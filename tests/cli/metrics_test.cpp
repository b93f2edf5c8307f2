// The optional metrics port: Prometheus text on its own port only, with
// the figures moving as the node works.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "cli/test_network.h"

namespace l1::cli {
namespace {

using namespace std::chrono_literals;
using testing::TestFolder;
using testing::TestNetwork;

// Returns the body, or an empty string when the connection fails. *status is written only when
// there is an answer.
std::string fetch(std::uint16_t port, const std::string& path, int* status = nullptr) {
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get(path);
  if (!r) return {};
  if (status) *status = r->status;
  return r->body;
}

// Prefixing "\n" lets the first line match, and the trailing "\n" requires a whole line:
// "l1_height 1" does not match "l1_height 10".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, ServedOnTheirOwnPortAndFollowTheNode) {
  TestFolder base;
  const std::uint16_t port = testing::free_port();
  const std::uint16_t metrics = testing::free_port();
  TestNetwork net(base.path(), {port});
  // L1_METRICS_PORT opens the separate metrics port.
  auto node = net.start(1, base.path() / "log", {"L1_METRICS_PORT=" + std::to_string(metrics)});
  ASSERT_TRUE(node->wait_for_output("On this computer:")) << node->err();

  int status = 0;
  const std::string first = fetch(metrics, "/metrics", &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(has_line(first, "# TYPE l1_height gauge")) << first;
  EXPECT_TRUE(has_line(first, "l1_height 0")) << first;
  EXPECT_TRUE(has_line(first, "l1_peers 0")) << first;
  EXPECT_TRUE(has_line(first, "l1_transactions_refused_total{reason=\"Nonce\"} 0")) << first;
  // A path the main port serves gets 404 on the metrics port.
  fetch(metrics, "/api/status", &status);
  EXPECT_EQ(status, 404) << "the metrics port serves nothing else";
  EXPECT_EQ(fetch(port, "/metrics").find("l1_height"), std::string::npos) << "the main port is unchanged";

  httplib::Client client("127.0.0.1", port);
  const Bytes tx = net.transfer(net.founder(), 0, net.founder().address, 1, true);
  ASSERT_EQ(client.Post("/api/tx", testing::as_text(tx), "application/octet-stream")->status, 200);
  // Nonce 5 skips nonces 1 to 4. It is refused with 400, and the refusal is counted under reason
  // "Nonce".
  const Bytes gap = net.transfer(net.founder(), 5, net.founder().address, 1, false);
  ASSERT_EQ(client.Post("/api/tx", testing::as_text(gap), "application/octet-stream")->status, 400);
  std::string later;
  // Polls every 50 ms for up to 30 s until a block has been committed.
  const auto end = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(50ms);
    later = fetch(metrics, "/metrics");
  } while (!has_line(later, "l1_height 1") && std::chrono::steady_clock::now() < end);
  EXPECT_TRUE(has_line(later, "l1_height 1")) << later;
  EXPECT_TRUE(has_line(later, "l1_blocks_committed_total 1")) << later;
  EXPECT_TRUE(has_line(later, "l1_transactions_admitted_total 1")) << later;
  EXPECT_TRUE(has_line(later, "l1_transactions_refused_total{reason=\"Nonce\"} 1")) << later;
  // The admitted transaction left the pool when it was committed.
  EXPECT_TRUE(has_line(later, "l1_pool_transactions 0")) << later;
}

TEST(Metrics, ABadPortStopsStartUp) {
  TestFolder base;
  TestNetwork net(base.path(), {testing::free_port()});
  // A port that is not a number stops start-up with exit code 1.
  auto node = net.start(1, base.path() / "log", {"L1_METRICS_PORT=http"});
  EXPECT_EQ(node->wait_exit(), 1);
  EXPECT_NE(node->err().find("L1_METRICS_PORT must be a port number"), std::string::npos) << node->err();
}

}  // namespace
}  // namespace l1::cli
