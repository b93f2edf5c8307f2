// Peer client against a real HTTP server on a loopback port: bodies, status
// texts, transport failures, unreadable JSON, one client reused for
// requests of both kinds, and peers that send more than any node would.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "node/peer_client.h"

namespace l1::node {
namespace {

// The length is given because the text starts with a NUL byte; built from the literal alone, the
// string would end at that byte and be empty.
const std::string kBinary("\x00\x01\xff body", 8);

// An in-process HTTP server on loopback: SetUp binds a free port, serves it on a background
// thread, and TearDown stops that thread.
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
    // A 201 is still reported as a failure by fetch, as FetchStatusTexts expects.
    server_.Get("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("made", "text/plain");
    });
    // Answers with the request's content type and body joined by "|", so one reply checks both.
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "application/octet-stream");
    });
    // A 404 with a body, so that post can be seen to return status and body instead of failing.
    server_.Post("/refuse", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    server_.Get("/feed-page", [](const httplib::Request&, httplib::Response& res) {
      // As long as the longest answer a node sends: a full transaction feed page.
      res.set_content(std::string(12 + 16'777'216 + 4 * 20'000, 'f'), "application/octet-stream");
    });
    // Answers the client's source port, which lets ReusesItsConnection tell whether two requests
    // shared one TCP connection.
    server_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // Without it a kept-alive connection waits ~40 ms on delayed ACKs per answer.
    server_.set_tcp_nodelay(true);
    // Binding here, before the thread starts, makes the port known so base_ is set when the tests
    // begin.
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // listen_after_bind returns only after stop, so stop must come before the join.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  std::string base_;
};

// A loopback port that nothing listens on (bound, then released).
int closed_port() {
  // Binding to port 0 lets the system pick a free loopback port. Reading it back and closing the
  // socket leaves a port that nothing listens on.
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
  // sin_port is in network byte order.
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
    // The text is the URL, " answered ", then the status, for a 201 as for a 404.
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
  // The prefix is fixed; the rest is the parser's own message, checked only to be non-empty.
  EXPECT_EQ(bad.error().substr(0, head.size()), head);
  EXPECT_GT(bad.error().size(), head.size());

  auto missing = client.fetch_json(base_ + "/missing");
  ASSERT_FALSE(missing.ok());
  // fetch_json reports a bad status the same way fetch does, without trying to parse the body.
  EXPECT_EQ(missing.error(), base_ + "/missing answered 404");
}

TEST_F(PeerClientTest, PostAnswersAnyStatusWithItsBody) {
  PeerClient client;
  // post succeeds on a 404 and hands back status and body.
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
  // With an empty body the content type still arrives, and nothing follows the "|".
  auto empty = client.post(base_ + "/echo", "application/octet-stream", {});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(std::string(empty->body.begin(), empty->body.end()), "application/octet-stream|");

  // A 3 MiB body whose bytes keep changing, including zeros, so any cut, loss or reordering would
  // show in the echo.
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + (i >> 12));
  auto echoed = client.post(base_ + "/echo", "application/octet-stream", as_bytes(large));
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(std::string(echoed->body.begin(), echoed->body.end()), "application/octet-stream|" + large);
}

TEST_F(PeerClientTest, TakesTheLongestAnswerANodeSends) {
  PeerClient client;
  auto body = client.fetch(base_ + "/feed-page");
  ASSERT_TRUE(body.ok()) << body.error();
  // 12 + 16,777,216 + 80,000 = 16,857,228 bytes, still below the 17 MiB (17,825,792) cap.
  EXPECT_EQ(body->size(), 12u + 16'777'216u + 4u * 20'000u);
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
  // The path is POST-only, so a 404 shows this request went out as a GET after the posts.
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
  // The server saw the same remote port twice, so the connection stayed open between requests.
  EXPECT_EQ(*first, *second);  // same client port: same connection
}

TEST(PeerClient, UnreachablePeer) {
  PeerClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/status";
  auto body = client.fetch(url);
  ASSERT_FALSE(body.ok());
  // The error is "cannot reach", the URL, then a reason in parentheses.
  const std::string head = "cannot reach " + url + " (";
  EXPECT_EQ(body.error().substr(0, head.size()), head);
  EXPECT_EQ(body.error().back(), ')');

  auto json = client.fetch_json(url);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().substr(0, head.size()), head);

  auto posted = client.post(url, "application/octet-stream", as_bytes("x"));
  ASSERT_FALSE(posted.ok());
  EXPECT_FALSE(posted.error().empty());
  // rfind at position 0 is 0 only when the text starts with "cannot reach"; post reports the
  // transport failure text without that prefix.
  EXPECT_NE(posted.error().rfind("cannot reach", 0), 0u);  // the failure's text alone
}

// A peer on a loopback port that answers every request with a body that
// does not end: chunks, or a length it announces far beyond the cap, until
// the client hangs up or kStreamEnd bytes are out.
class EndlessPeer {
 public:
  // 64 MiB, far past the 17 MiB cap, so a stream that stops well short of it shows the client hung
  // up.
  static constexpr std::size_t kStreamEnd = 64u << 20;

  explicit EndlessPeer(bool chunked) : chunked_(chunked) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessPeer() {
    // serve checks stop_ at least every 50 ms and answer checks it per piece, so the join does not
    // wait for a full stream.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  EndlessPeer(const EndlessPeer&) = delete;
  EndlessPeer& operator=(const EndlessPeer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t sent() const { return sent_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 50 ms timeout makes the loop recheck stop_ even when no client connects.
      if (::poll(&ready, 1, 50) != 1) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }
  void answer(int fd) {
    std::string head;
    char buffer[4096];
    // Reads only until the blank line that ends the request headers; a zero or failed recv means
    // the client left.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string reply_head = chunked_ ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                              "Transfer-Encoding: chunked\r\n\r\n"
                                            : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                              "Content-Length: 1073741824\r\n\r\n";
    if (!send_all(fd, reply_head)) return;
    const std::string piece(65'536, ' ');
    // "10000" is the chunk size in hexadecimal, 65,536, matching the piece.
    const std::string chunk = "10000\r\n" + piece + "\r\n";
    std::size_t body = 0;
    while (body < kStreamEnd && !stop_) {
      if (!send_all(fd, chunked_ ? chunk : piece)) return;
      body += piece.size();
      // Counts body bytes only, summed over every connection, and is read by the test thread,
      // hence atomic.
      sent_ += piece.size();
    }
  }
  // send may write only part of the data, so it loops. MSG_NOSIGNAL turns a closed connection into
  // an error return instead of SIGPIPE.
  static bool send_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  const bool chunked_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
};

TEST(PeerClient, RefusesRepliesLongerThanAnyNodeSends) {
  using Call = std::function<Result<std::size_t, std::string>(PeerClient&, const std::string&)>;
  const Call fetch = [](PeerClient& c, const std::string& url) -> Result<std::size_t, std::string> {
    auto r = c.fetch(url);
    if (!r) return Err{r.error()};
    return r->size();
  };
  const Call fetch_json = [](PeerClient& c, const std::string& url) -> Result<std::size_t, std::string> {
    auto r = c.fetch_json(url);
    if (!r) return Err{r.error()};
    return std::size_t{0};
  };
  const Call post = [](PeerClient& c, const std::string& url) -> Result<std::size_t, std::string> {
    auto r = c.post(url, "application/json", as_bytes("{}"));
    if (!r) return Err{r.error()};
    return r->body.size();
  };
  struct Case {
    const char* name;
    bool chunked;
    Call call;
  };
  const Case cases[] = {
      {"chunked fetch", true, fetch},
      {"chunked fetch_json", true, fetch_json},
      {"chunked post", true, post},
      {"announced fetch", false, fetch},
      {"announced post", false, post},
  };
  for (const Case& c : cases) {
    // A new peer and client for each case; the peer's destructor stops its thread when the
    // iteration ends.
    EndlessPeer peer(c.chunked);
    PeerClient client;
    const std::string url = peer.url("/api/status");
    auto result = c.call(client, url);
    // The streamed message is built only when the assertion fails, that is when the result holds a
    // size.
    ASSERT_FALSE(result.ok()) << c.name << " took " << *result << " bytes";
    EXPECT_EQ(result.error(), unreadable_reply(url, "the reply is longer than 17 MiB")) << c.name;
    // The client hung up near the cap instead of reading on.
    EXPECT_LT(peer.sent(), EndlessPeer::kStreamEnd / 2) << c.name;
  }
}

TEST(PeerClient, UnreadableReplyText) {
  // The URL, " sent an unreadable reply: ", then the reason.
  EXPECT_EQ(unreadable_reply("http://p", "missing field"), "http://p sent an unreadable reply: missing field");
}

}  // namespace
}  // namespace l1::node
