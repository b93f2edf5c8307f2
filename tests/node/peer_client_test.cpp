// Peer client against a real HTTP server on a loopback port: bodies, status
// texts, transport failures, unreadable JSON, and one client reused for
// requests of both kinds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "node/peer_client.h"

namespace l1::node {
namespace {

const std::string kBinary("\x00\x01\xff body", 8);

class PeerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBinary, "application/octet-stream");
    });
    server_.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"height":12,"peers":["a"]})", "application/json");
    });
    server_.Get("/not-json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>hello</html>", "text/html");
    });
    server_.Get("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("made", "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "application/octet-stream");
    });
    server_.Post("/refuse", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    server_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // Without it a kept-alive connection waits ~40 ms on delayed ACKs per answer.
    server_.set_tcp_nodelay(true);
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  std::string base_;
};

// A loopback port that nothing listens on (bound, then released).
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot bind a loopback port";
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(PeerClientTest, FetchAnswersTheBodyOfA200) {
  PeerClient client;
  auto body = client.fetch(base_ + "/bytes");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(std::string(body->begin(), body->end()), kBinary);
}

TEST_F(PeerClientTest, FetchStatusTexts) {
  PeerClient client;
  for (const char* path : {"/missing", "/created"}) {
    auto body = client.fetch(base_ + path);
    ASSERT_FALSE(body.ok()) << path;
    EXPECT_EQ(body.error(), base_ + path + (std::string(path) == "/missing" ? " answered 404" : " answered 201"));
  }
}

TEST_F(PeerClientTest, FetchJson) {
  PeerClient client;
  auto json = client.fetch_json(base_ + "/json");
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ((*json)["height"], 12);

  auto bad = client.fetch_json(base_ + "/not-json");
  ASSERT_FALSE(bad.ok());
  const std::string head = base_ + "/not-json sent an unreadable reply: ";
  EXPECT_EQ(bad.error().substr(0, head.size()), head);
  EXPECT_GT(bad.error().size(), head.size());

  auto missing = client.fetch_json(base_ + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), base_ + "/missing answered 404");
}

TEST_F(PeerClientTest, PostAnswersAnyStatusWithItsBody) {
  PeerClient client;
  auto refused = client.post(base_ + "/refuse", "application/octet-stream", as_bytes("x"));
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(std::string(refused->body.begin(), refused->body.end()), "no such thing");

  auto echoed = client.post(base_ + "/echo", "application/x-test", as_bytes(kBinary));
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(echoed->status, 200);
  EXPECT_EQ(std::string(echoed->body.begin(), echoed->body.end()), "application/x-test|" + kBinary);
}

TEST_F(PeerClientTest, PostOfEmptyAndLargeBodies) {
  PeerClient client;
  auto empty = client.post(base_ + "/echo", "application/octet-stream", {});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(std::string(empty->body.begin(), empty->body.end()), "application/octet-stream|");

  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + (i >> 12));
  auto echoed = client.post(base_ + "/echo", "application/octet-stream", as_bytes(large));
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(std::string(echoed->body.begin(), echoed->body.end()), "application/octet-stream|" + large);
}

TEST_F(PeerClientTest, OneClientServesGetsAndPostsInTurn) {
  PeerClient client;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.fetch(base_ + "/bytes").ok());
    ASSERT_TRUE(client.post(base_ + "/echo", "text/plain", as_bytes("hi")).ok());
  }
  // A GET after a POST is a GET again: the POST-only path is not found.
  auto body = client.fetch(base_ + "/echo");
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), base_ + "/echo answered 404");
  auto again = client.fetch(base_ + "/bytes");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(std::string(again->begin(), again->end()), kBinary);
}

TEST_F(PeerClientTest, ReusesItsConnection) {
  PeerClient client;
  auto first = client.fetch(base_ + "/port");
  auto second = client.fetch(base_ + "/port");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);  // same client port: same connection
}

TEST(PeerClient, UnreachablePeer) {
  PeerClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/status";
  auto body = client.fetch(url);
  ASSERT_FALSE(body.ok());
  const std::string head = "cannot reach " + url + " (";
  EXPECT_EQ(body.error().substr(0, head.size()), head);
  EXPECT_EQ(body.error().back(), ')');

  auto json = client.fetch_json(url);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().substr(0, head.size()), head);

  auto posted = client.post(url, "application/octet-stream", as_bytes("x"));
  ASSERT_FALSE(posted.ok());
  EXPECT_FALSE(posted.error().empty());
  EXPECT_NE(posted.error().rfind("cannot reach", 0), 0u);  // the failure's text alone
}

TEST(PeerClient, UnreadableReplyText) {
  EXPECT_EQ(unreadable_reply("http://p", "missing field"), "http://p sent an unreadable reply: missing field");
}

}  // namespace
}  // namespace l1::node
