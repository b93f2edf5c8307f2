// The HTTP server through real sockets on 127.0.0.1: headers, limits, the local flag,
// methods, keep-alive and the library's own refusals.
#include "api/server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "running_server.h"
#include "temp_folder.h"

namespace l1::api {
namespace {

using testing::body_json;
using testing::RawConnection;
using testing::RawResponse;
using testing::RunningServer;
using testing::split_responses;
using testing::TempFolder;

// The five common headers first, in their order, then only the framing headers (and for a
// file of the site, its two headers of its own).
void expect_common_headers(const RawResponse& response, std::string_view content_type, bool site = false) {
  // The common headers must come first and in exactly this order.
  const std::vector<std::pair<std::string, std::string>> common = {
      {"Content-Type", std::string(content_type)},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Cache-Control", "no-store"},
  };
  // An ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_GE(response.headers.size(), common.size());
  for (std::size_t i = 0; i < common.size(); ++i) EXPECT_EQ(response.headers[i], common[i]);
  // The set records each header after the common five, so any of them sent twice fails the check.
  std::set<std::string> framing;
  for (std::size_t i = common.size(); i < response.headers.size(); ++i) {
    const std::string& name = response.headers[i].first;
    const bool site_header = name == "X-Content-Type-Options" || name == "Content-Security-Policy";
    // After the common headers, only framing headers may appear, plus the two site headers for
    // site files. Any other header, such as Content-Encoding or Content-Range, fails this check.
    EXPECT_TRUE(name == "Content-Length" || name == "Connection" || name == "Keep-Alive" || (site && site_header))
        << name;
    EXPECT_TRUE(framing.insert(name).second) << name << " twice";
  }
}

// Sends the bytes, stops sending, and returns every answer until the server closes.
std::vector<RawResponse> exchange(std::uint16_t port, std::string_view request) {
  // Shutting the write side tells the server no more bytes will come. Reading until close then
  // collects every answer the server sent for exactly these bytes.
  RawConnection connection(port);
  EXPECT_TRUE(connection.connected());
  connection.send(request);
  connection.finish_sending();
  return split_responses(connection.read_all());
}

// Only the head is returned, so a test can follow it with a short, missing or different body.
std::string post_head(std::string_view path, std::size_t length) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// One chunk of chunked encoding: the size in hex, CRLF, the data and CRLF. For example, 4096 bytes
// gives the size line "1000".
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// OPTIONS is answered by the server itself for API paths, site paths and unknown paths alike, with
// 204, no body and no Content-Length. The handler is never called.
TEST(ServerTest, OptionsAnswersEmptyWithTheCommonHeaders) {
  RunningServer server;
  for (std::string path : {"/api/status", "/api/tx", "/index.html", "/nothing/here"}) {
    SCOPED_TRACE(path);
    auto responses =
        exchange(server.port(), "OPTIONS " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 204);
    EXPECT_EQ(responses[0].body, "");
    EXPECT_EQ(responses[0].header("Content-Length"), std::nullopt);
    expect_common_headers(responses[0], "text/plain");
  }
  EXPECT_EQ(server.calls(), 0);
}

TEST(ServerTest, EveryKindOfAnswerCarriesTheCommonHeaders) {
  TempFolder folder;
  folder.write("app.js", "let x = 1;");
  RunningServer server(folder.path());
  struct Case {
    std::string request;
    int status;
    std::string content_type;
    bool site;
  };
  // The four kinds of answer are the handler's JSON, a site file, a missing site file, and a
  // method the site does not serve. Only the two that go through the site's file lookup carry the
  // site headers.
  const Case cases[] = {
      {"GET /api/status HTTP/1.1\r\n", 200, "application/json", false},
      {"GET /app.js HTTP/1.1\r\n", 200, "text/javascript; charset=utf-8", true},
      {"GET /missing.js HTTP/1.1\r\n", 404, "application/json", true},
      {"DELETE /index.html HTTP/1.1\r\n", 404, "application/json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto responses = exchange(server.port(), c.request + "Host: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, c.status);
    expect_common_headers(responses[0], c.content_type, c.site);
    EXPECT_EQ(responses[0].header("X-Content-Type-Options").has_value(), c.site);
  }
}

// The site's files may not be framed by another page, and the page may talk only to this
// node and the node its config.js names; an edited config.js applies at once.
TEST(ServerTest, SiteFilesCarryNosniffAndAPolicyNamingTheConfiguredNode) {
  TempFolder folder;
  folder.write("index.html", "<p>wallet</p>");
  folder.write("config.js", "window.L1_NODE_URL = \"\";\n");
  RunningServer server(folder.path());
  // Each call fetches index.html again, so the second call sees the rewritten config.js.
  auto policy = [&server] {
    auto responses = exchange(server.port(), "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses.at(0).header("X-Content-Type-Options"), "nosniff");
    return responses.at(0).header("Content-Security-Policy").value_or("");
  };
  const std::string own = policy();
  EXPECT_NE(own.find("frame-ancestors 'none'"), std::string::npos) << own;
  // An empty node URL in config.js adds nothing after 'self'.
  EXPECT_TRUE(own.ends_with("connect-src 'self'")) << own;
  folder.write("config.js", "window.L1_NODE_URL = 'https://node.example:8443/';\n");
  const std::string other = policy();
  EXPECT_TRUE(other.ends_with("connect-src 'self' https://node.example:8443")) << other;
}

// Every path gets a 204'800-byte limit except the four exact paths, which get 8'388'608. A query
// string does not change the path matched, while an extra segment or slash does. A refused body
// never reaches the handler.
TEST(ServerTest, BodiesUpToThePathsLimitReachTheHandlerAndLargerOnesAre413) {
  RunningServer server;
  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    std::string path;
    std::size_t size;
    int status;
  };
  const Case cases[] = {
      {"/api/tx", 0, 200},
      {"/api/tx", 204'800, 200},
      {"/api/tx", 204'801, 413},
      {"/api/block", 8'388'608, 200},
      {"/api/block", 8'388'609, 413},
      {"/api/commit", 8'388'608, 200},
      {"/api/evidence", 8'388'608, 200},
      {"/api/consensus?x=1", 8'388'608, 200},
      {"/api/consensus/1/2", 204'801, 413},
      {"/api/blocks", 204'801, 413},
      {"/api/block/", 204'801, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    int calls = server.calls();
    auto result = client.Post(c.path, std::string(c.size, 'b'), "application/octet-stream");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(nlohmann::json::parse(result->body)["body_size"], c.size);
      EXPECT_EQ(server.calls(), calls + 1);
    } else {
      EXPECT_EQ(result->body, R"({"error":"Request too large"})");
      EXPECT_EQ(server.calls(), calls);
    }
  }
}

TEST(ServerTest, ABodyDeclaredTooLargeIsRefusedBeforeAnyOfItIsRead) {
  RunningServer server;
  // The "body" is a second request; it must be neither read nor answered.
  std::string smuggled = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  // The declared length is 8'388'609, one over the block limit, so the appended GET would be read
  // as body. A single 413 with Connection: close shows the server answered from the head alone.
  connection.send(post_head("/api/block", 8'388'609) + smuggled);
  auto responses = split_responses(connection.read_all());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 413);
  EXPECT_EQ(responses[0].body, R"({"error":"Request too large"})");
  EXPECT_EQ(responses[0].header("Connection"), "close");
  expect_common_headers(responses[0], "application/json");
  EXPECT_EQ(server.calls(), 0);
}

TEST(ServerTest, AChunkedBodyIsCutOffOnceItPassesTheLimit) {
  RunningServer server;
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  std::string request = "POST /api/tx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 50 chunks of 4096 bytes is 204'800 bytes, exactly the /api/tx limit. The one-byte chunk after
  // them crosses it.
  for (int i = 0; i < 50; ++i) request += chunk(std::string(4096, 'c'));  // exactly the limit
  request += chunk("d");
  // No final chunk: an answer can only come from a server that stopped at limit + 1.
  connection.send(request);
  auto responses = split_responses(connection.read_all());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 413);
  EXPECT_EQ(responses[0].body, R"({"error":"Request too large"})");
  EXPECT_EQ(server.calls(), 0);
}

TEST(ServerTest, AChunkedBodyOfExactlyTheLimitIsTakenWhole) {
  RunningServer server;
  std::string request =
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  request += chunk("first chunk;");
  for (int i = 0; i < 49; ++i) request += chunk(std::string(4096, 'c'));
  // 12 + 49 × 4096 = 200'716 bytes. The last chunk adds 4'084 more for exactly 204'800. body_head
  // is the first 32 bytes: "first chunk;" and then 20 c's.
  request += chunk(std::string(204'800 - 12 - 49 * 4096, 'e'));
  request += "0\r\n\r\n";
  auto responses = exchange(server.port(), request);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  nlohmann::json echo = body_json(responses[0]);
  EXPECT_EQ(echo["body_size"], 204'800);
  EXPECT_EQ(echo["body_head"], "first chunk;cccccccccccccccccccc");
}

TEST(ServerTest, BodiesThatCannotBeReadAre400AndEndTheConnection) {
  RunningServer server;
  // The cases are a body shorter than declared, a non-hex chunk size, a non-numeric
  // Content-Length, two Content-Lengths, Content-Length together with chunked, and a transfer
  // coding other than chunked. Each one ends the connection.
  const std::string cases[] = {
      post_head("/api/tx", 100) + "only part of it",  // the client stops sending
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nbad\r\n0\r\n\r\n",
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nContent-Length: 4x\r\n\r\nabcd",
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde",
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nabcd\r\n0\r\n\r\n",
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\nabcd",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    // The GET appended after each case would be answered if the connection went on. Exactly one
    // response shows it did not.
    auto responses = exchange(server.port(), request + "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 400);
    EXPECT_EQ(responses[0].body, R"({"error":"Could not read the request"})");
    EXPECT_EQ(responses[0].header("Connection"), "close");
  }
  EXPECT_EQ(server.calls(), 0);
}

TEST(ServerTest, TheLocalFlagNeedsLoopbackAndNoForwardingHeader) {
  RunningServer server;
  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    httplib::Headers headers;
    bool local;
  };
  // Any of these forwarding headers clears the local flag, whatever its value and whatever the
  // case of its name, even when the connection itself is loopback.
  const Case cases[] = {
      {{}, true},
      {{{"X-Forwarded-For", "203.0.113.7"}}, false},
      {{{"x-forwarded-for", "127.0.0.1"}}, false},
      {{{"Fly-Client-IP", "203.0.113.7"}}, false},
      {{{"FLY-CLIENT-IP", "127.0.0.1"}}, false},
      {{{"X-Real-IP", "203.0.113.7"}}, false},
  };
  for (const Case& c : cases) {
    auto result = client.Get("/api/node/stake-proof/x", c.headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(nlohmann::json::parse(result->body)["local"], c.local);
  }
}

// A forwarding header counts whatever its value; another web page or a name rebound to this
// computer is not the person running the node.
TEST(ServerTest, TheLocalFlagThroughRawHeaders) {
  RunningServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string headers;  // after the request line, before the blank line
    bool local;
  };
  // A request is local only with no Host, or one Host naming a loopback address with this server's
  // port. Any Origin must be http on a loopback host with the same port. A missing port, another
  // port, a lookalike name, a second Host, an "null" Origin or an https Origin makes it non-local.
  std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", true},
      {"Host: localhost:" + port + "\r\n", true},
      {"Host: LocalHost:" + port + "\r\n", true},
      {"Host: 127.8.9.10:" + port + "\r\n", true},
      {"Host: [::1]:" + port + "\r\n", true},
      {"", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://[::1]:" + port + "\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:1\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: https://localhost:" + port + "\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:" + port + ".evil.example\r\n", false},
      {"Host: evil.example:" + port + "\r\n", false},
      {"Host: localhost.evil.example:" + port + "\r\n", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: 127.0.0.1:1\r\n", false},
      {"Host: 10.0.0.1:" + port + "\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", false},
  };
  // Each forwarding header name is tried with an address, with an empty value and with a blank
  // value. All three clear the flag.
  for (std::string name : {"Forwarded", "X-Forwarded-For", "X-Real-IP", "Fly-Client-IP", "X-Client-IP",
                           "True-Client-IP", "CF-Connecting-IP", "x-real-ip"}) {
    cases.push_back({name + ": 203.0.113.7\r\n", false});
    cases.push_back({name + ":\r\n", false});
    cases.push_back({name + ": \r\n", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    auto responses = exchange(server.port(), "GET /api/node/stake-proof/x HTTP/1.1\r\n" + c.headers + "\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(body_json(responses[0])["local"], c.local);
  }
}

TEST(ServerTest, IsLocalKnowsLoopbackAddresses) {
  struct Case {
    std::string address;
    bool forwarded;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", false, true},
      {"127.5.5.5", false, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"0:0:0:0:0:0:0:1", false, true},
      {"127.0.0.1", true, false},
      {"::1", true, false},
      {"10.0.0.1", false, false},
      {"::2", false, false},
      {"::ffff:10.0.0.1", false, false},
      {"128.0.0.1", false, false},
      {"", false, false},
      {"localhost", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local(c.address, c.forwarded), c.local) << c.address << " forwarded " << c.forwarded;
  }
}

// The match is exact and case-sensitive: a trailing slash, an extra segment, "/api/Block" or a
// path without "/api" all get 204'800.
TEST(ServerTest, BodyLimitIsLargeOnlyForTheFourExactPaths) {
  for (std::string_view path : {"/api/block", "/api/commit", "/api/evidence", "/api/consensus"}) {
    EXPECT_EQ(body_limit(path), 8'388'608u) << path;
  }
  for (std::string_view path :
       {"/api/tx", "/api/block/", "/api/blocks", "/api/block/1/raw", "/api/Block", "/block"}) {
    EXPECT_EQ(body_limit(path), 204'800u) << path;
  }
}

// The server passes any method on an API path to the handler, including HEAD, TRACE and CONNECT.
// HEAD is answered without a body, so its echoed method is read from last_method instead.
TEST(ServerTest, EveryMethodOnAnApiPathReachesTheHandler) {
  RunningServer server;
  for (std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "TRACE", "CONNECT"}) {
    SCOPED_TRACE(method);
    int calls = server.calls();
    auto responses =
        exchange(server.port(), method + " /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(server.calls(), calls + 1);
    EXPECT_EQ(server.last_method(), method);
    if (method != "HEAD") {
      EXPECT_EQ(body_json(responses[0])["method"], method);
    }
  }
}

// Targets of about 8'000 and 60'000 characters are accepted, while one of 70'000 is refused
// further down. The path reaches the handler without "/api/" and with %0A still encoded.
TEST(ServerTest, LongPathsReachTheHandler) {
  RunningServer server;
  for (std::size_t size : {8'000, 60'000})
  for (std::string method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method + " " + std::to_string(size));
    std::string name(size, 'p');
    auto responses = exchange(
        server.port(), method + " /api/" + name + "%0A HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(body_json(responses[0])["path"], name + "%0A");
  }
}

// A GET's body is read by its Content-Length, so the next request on the connection starts right
// after "abc". The same limit then refuses a 204'801-byte body on GET, DELETE and HEAD.
TEST(ServerTest, ABodyOnAnyMethodIsReadWithinThePathsLimit) {
  RunningServer server;
  auto responses =
      exchange(server.port(), "GET /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" +
                                  std::string("GET /api/again HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(body_json(responses[0])["body_size"], 3);
  EXPECT_EQ(body_json(responses[0])["body_head"], "abc");
  EXPECT_EQ(body_json(responses[1])["path"], "again");
  for (std::string method : {"GET", "DELETE", "HEAD"}) {
    SCOPED_TRACE(method);
    int calls = server.calls();
    auto refused = exchange(server.port(), method + " /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 204801\r\n\r\n");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].status, 413);
    EXPECT_EQ(refused[0].header("Connection"), "close");
    EXPECT_EQ(server.calls(), calls);
  }
}

// A handler that throws is answered with 500 and the common headers, and the next connection is
// served normally. fail is atomic because the handler runs on a server worker thread.
TEST(ServerTest, AFailingHandlerIsAnsweredAndTheServerGoesOn) {
  std::atomic<bool> fail = true;
  RunningServer server(std::nullopt, [&fail](const RequestFacts&) {
    if (fail) throw std::runtime_error("handler broke");
    return json_answer({{"ok", true}});
  });
  auto broken = exchange(server.port(), "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].status, 500);
  EXPECT_EQ(broken[0].body, R"({"error":"Internal error"})");
  expect_common_headers(broken[0], "application/json");
  fail = false;
  auto fine = exchange(server.port(), "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(fine.size(), 1u);
  EXPECT_EQ(fine[0].body, R"({"ok":true})");
}

// Outside /api only GET reaches the site. Other methods get a JSON 404 without calling the
// handler, even with a body.
TEST(ServerTest, OtherMethodsOutsideTheApiAreNotFound) {
  RunningServer server;
  for (std::string method : {"POST", "PUT", "DELETE", "PATCH", "HEAD"}) {
    SCOPED_TRACE(method);
    auto responses =
        exchange(server.port(), method + " /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 404);
    if (method != "HEAD") {
      EXPECT_EQ(responses[0].body, R"({"error":"Not found"})");
    }
  }
  EXPECT_EQ(server.calls(), 0);
}

TEST(ServerTest, TheHandlerSeesTheRawPathAndQuery) {
  RunningServer server;
  struct Case {
    std::string target;
    std::string path;
    std::string query;
  };
  // The path is what follows "/api/" and the query is what follows the first '?', with further '?'
  // kept. Neither is percent-decoded, and an empty query after a bare '?' is "".
  const Case cases[] = {
      {"/api/status", "status", ""},
      {"/api/", "", ""},
      {"/api/dex/pair?base=a&quote=b", "dex/pair", "base=a&quote=b"},
      {"/api/search/a%2Fb%20c?q=%41", "search/a%2Fb%20c", "q=%41"},
      {"/api/x?", "x", ""},
      {"/api/dex/events?a=1?b=2", "dex/events", "a=1?b=2"},
      {"/api/x??", "x", "?"},
      {"/api//a/", "/a/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto responses =
        exchange(server.port(), "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    nlohmann::json echo = body_json(responses[0]);
    EXPECT_EQ(echo["path"], c.path);
    EXPECT_EQ(echo["query"], c.query);
  }
  // Not an API path once encoded: the site answers.
  auto responses =
      exchange(server.port(), "GET /%61pi/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // With no site folder, the site's answer is a JSON 404.
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 404);
  EXPECT_EQ(responses[0].body, R"({"error":"Not found"})");
}

TEST(ServerTest, ConnectionsStayOpenForMoreRequests) {
  RunningServer server;
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  // Four requests go out at once on one connection. All four are answered in order, and only the
  // last, which asks for close, ends the connection.
  connection.send("GET /api/one HTTP/1.1\r\nHost: x\r\n\r\n" + post_head("/api/two", 3) + "abc" +
                  "OPTIONS /api/three HTTP/1.1\r\nHost: x\r\n\r\n" +
                  "GET /api/four HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto responses = split_responses(connection.read_all());
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(body_json(responses[0])["path"], "one");
  EXPECT_EQ(body_json(responses[1])["path"], "two");
  EXPECT_EQ(body_json(responses[1])["body_size"], 3);
  EXPECT_EQ(responses[2].status, 204);
  EXPECT_EQ(body_json(responses[3])["path"], "four");
  // A kept-alive answer carries no Connection header. Only the answer that ends the connection
  // says "close".
  EXPECT_EQ(responses[0].header("Connection"), std::nullopt);
  EXPECT_EQ(responses[3].header("Connection"), "close");
}

TEST(ServerTest, TheLibrarysOwnRefusalsHaveTheJsonFormAndEndTheConnection) {
  RunningServer server;
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  // The refusals are an unreadable request line, an unknown HTTP version, an unknown method, a
  // 70'000-character target, whitespace before a header's colon, and a 70'000-byte header value.
  // Each becomes the same JSON 400 with the common headers.
  const Case cases[] = {
      {"NONSENSE\r\n\r\n", 400, R"({"error":"Could not read the request"})"},
      {"GET /api/x HTTP/9.9\r\n\r\n", 400, R"({"error":"Could not read the request"})"},
      {"BREW /api/x HTTP/1.1\r\n\r\n", 400, R"({"error":"Could not read the request"})"},
      {"GET /api/" + std::string(70'000, 'a') + " HTTP/1.1\r\n\r\n", 400, R"({"error":"Could not read the request"})"},
      {"GET /api/x HTTP/1.1\r\nX-Forwarded-For : 1.2.3.4\r\n\r\n", 400, R"({"error":"Could not read the request"})"},
      {"GET /api/x HTTP/1.1\r\nX-Forwarded-For\t: 1.2.3.4\r\n\r\n", 400, R"({"error":"Could not read the request"})"},
      {"GET /api/x HTTP/1.1\r\nX-Big: " + std::string(70'000, 'h') + "\r\n\r\n", 400,
       R"({"error":"Could not read the request"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    auto responses = exchange(server.port(), c.request + "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, c.status);
    EXPECT_EQ(responses[0].body, c.body);
    expect_common_headers(responses[0], "application/json");
  }
  EXPECT_EQ(server.calls(), 0);
}

// The client never sends the body here. The server must answer 413 from the head and close instead
// of sending 100 and waiting.
TEST(ServerTest, AnExpectContinueForABodyTooLargeIsRefusedAtOnce) {
  RunningServer server;
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  connection.send(
      "POST /api/tx HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 204801\r\n\r\n");
  auto responses = split_responses(connection.read_all());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 413);
  EXPECT_EQ(responses[0].body, R"({"error":"Request too large"})");
  expect_common_headers(responses[0], "application/json");
}

// Within the limit, the server sends a bare 100 with no headers before reading the body.
// split_responses reads it as a response without a body, so two answers arrive.
TEST(ServerTest, AnExpectContinueForABodyWithinTheLimitIsInvitedAndRead) {
  RunningServer server;
  auto responses = exchange(server.port(),
                            "POST /api/tx HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
                            "Connection: close\r\n\r\nabc");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].status, 100);
  EXPECT_TRUE(responses[0].headers.empty());
  EXPECT_EQ(responses[1].status, 200);
  EXPECT_EQ(body_json(responses[1])["body_size"], 3);
}

// Compression or a range would add Content-Encoding or Content-Range, which expect_common_headers
// refuses. The body must also still parse as the full echo.
TEST(ServerTest, AnswersAreNeitherCompressedNorCutToARange) {
  RunningServer server;
  auto responses = exchange(server.port(),
                            "GET /api/status HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\n"
                            "Range: bytes=0-3\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(body_json(responses[0])["path"], "status");
  expect_common_headers(responses[0], "application/json");
}

TEST(ServerTest, ListeningOnAPortInUseFails) {
  RunningServer first;
  Server second(ServerOptions{.host = "127.0.0.1", .port = first.port(), .site_folder = {}, .workers = 1},
                [](const RequestFacts&) { return Response{}; });
  Result<void, std::string> listening = second.listen();
  ASSERT_FALSE(listening);
  // The error names the port and then the system's text for the failed bind.
  EXPECT_EQ(listening.error(),
            "cannot listen on port " + std::to_string(first.port()) + ": Address already in use");
}

// A stop that comes before serve must make serve return at once, or the test never finishes. A
// second stop after serve must do no harm.
TEST(ServerTest, StopBeforeServeMakesServeReturn) {
  Server server(ServerOptions{.host = "127.0.0.1", .port = 0, .site_folder = {}, .workers = 2},
                [](const RequestFacts&) { return Response{}; });
  ASSERT_TRUE(server.listen());
  EXPECT_NE(server.port(), 0);
  server.stop();
  server.serve();
  server.stop();
}

TEST(ServerTest, TheSiteIgnoresTheQuery) {
  TempFolder folder;
  folder.write("app.js", "console.log(2);");
  RunningServer server(folder.path());
  httplib::Client client("127.0.0.1", server.port());
  // The query, and a doubled leading slash, still find app.js, which is served with its JavaScript
  // content type.
  for (std::string target : {"/app.js", "/app.js?v=2", "//app.js?v=2?w"}) {
    SCOPED_TRACE(target);
    auto result = client.Get(target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "console.log(2);");
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  }
}

// A server with the given options serving on its own thread until the end of the scope.
class ServingThread {
 public:
  // listen runs before the thread starts, so port() is known when the constructor returns. The
  // destructor stops the server before joining, since serve returns only after stop.
  ServingThread(ServerOptions options, ApiHandler api) : server_(std::move(options), std::move(api)) {
    EXPECT_TRUE(server_.listen());
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~ServingThread() {
    server_.stop();
    thread_.join();
  }
  Server& server() { return server_; }

 private:
  Server server_;
  std::thread thread_;
};

// One worker, so a single blocked handler occupies all the server's workers.
ServerOptions small_options() {
  ServerOptions options;
  options.host = "127.0.0.1";
  options.workers = 1;
  return options;
}

// With one worker held and a queue of one, a second request waits in the queue and a third is
// answered 503 at once.
TEST(ServerTest, AFullWorkQueueIsAnsweredBusyAtOnce) {
  std::mutex mu;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
  ServerOptions options = small_options();
  options.queue_limit = 1;
  // The handler counts itself under mu and then blocks until released. The test can therefore tell
  // when the only worker is taken.
  ServingThread serving(options, [&](const RequestFacts&) {
    std::unique_lock lock(mu);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return json_answer({{"ok", true}});
  });
  const std::uint16_t port = serving.server().port();
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
  // Qualified: std::exchange would be found too.
  auto first = std::async(std::launch::async, [&] { return api::exchange(port, request); });
  {
    std::unique_lock lock(mu);
    // The other two requests are sent only after the first holds the worker. Otherwise one of them
    // could take the worker instead.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 1; }));
  }
  // The worker is held: one of these two waits in the queue, the other finds it full.
  std::future<std::vector<RawResponse>> others[] = {
      std::async(std::launch::async, [&] { return api::exchange(port, request); }),
      std::async(std::launch::async, [&] { return api::exchange(port, request); })};
  // Both futures are polled every 5 ms, for up to 3'000 rounds. The first to finish must be the
  // refused one, since the queued one cannot finish while the worker is held.
  int answered = -1;
  for (int round = 0; round < 3'000 && answered < 0; ++round) {
    for (int i = 0; i < 2; ++i) {
      if (others[i].wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) answered = i;
    }
  }
  ASSERT_GE(answered, 0);
  std::vector<RawResponse> busy = others[answered].get();
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].status, 503);
  EXPECT_EQ(busy[0].body, R"({"error":"The node is busy; try again shortly"})");
  expect_common_headers(busy[0], "application/json");
  // The refusal is also counted in the server's busy_answers figure.
  EXPECT_EQ(serving.server().figures().busy_answers, 1u);
  {
    // released is set under the lock, so the waiting handler's predicate cannot miss it.
    std::lock_guard lock(mu);
    released = true;
  }
  changed.notify_all();
  // Once released, both the first request and the one that waited in the queue are answered 200.
  for (std::future<std::vector<RawResponse>>* waiting : {&first, &others[1 - answered]}) {
    std::vector<RawResponse> responses = waiting->get();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
  }
}

TEST(ServerTest, AnAnswerThatWaitsOnOtherNodesLeavesTheWorkerFree) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A Response with a later callable is finished outside the worker. The one worker can then
  // answer /api/status while /api/wait is still blocked on the promise.
  ServingThread serving(small_options(), [&](const RequestFacts& request) {
    if (request.path != "wait") return json_answer({{"ok", true}});
    Response waiting;
    // The shared_future is captured by value, so the callable keeps its own handle while the
    // handler returns.
    waiting.later = [released] {
      released.wait();
      return json_answer({{"waited", true}});
    };
    return waiting;
  });
  const std::uint16_t port = serving.server().port();
  auto waiting = std::async(std::launch::async, [&] {
    return api::exchange(port, "GET /api/wait HTTP/1.1\r\nHost: x\r\n\r\n");
  });
  // The one worker answers while the first request still waits.
  std::vector<RawResponse> other = api::exchange(port, "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].body, R"({"ok":true})");
  release.set_value();
  std::vector<RawResponse> waited = waiting.get();
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(waited[0].body, R"({"waited":true})");
  expect_common_headers(waited[0], "application/json");
}

// A connection from `source` (a loopback address) to the port; -1 when it cannot be made.
int connect_from(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status of one request on a new connection from `source`, or 0 when the server closed it.
int status_from(const char* source, std::uint16_t port) {
  // -1 means the connection could not be made at all. 0 means it was made but closed with no
  // answer, which is how an accept-time refusal shows.
  const int fd = connect_from(source, port);
  if (fd < 0) return -1;
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  auto responses = split_responses(bytes);
  return responses.empty() ? 0 : responses[0].status;
}

TEST(ServerTest, ConnectionsOverACapAreClosedAtAccept) {
  struct Case {
    bool per_address;  // else the total cap, which loopback peers count towards too
  };
  for (Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.per_address ? "per address" : "total");
    ServerOptions options = small_options();
    options.loopback_exempt = !c.per_address;
    options.max_per_address = 2;
    options.max_connections = c.per_address ? 100 : 2;
    ServingThread serving(options, [](const RequestFacts&) { return json_answer({{"ok", true}}); });
    const std::uint16_t port = serving.server().port();
    // Accepted in order: these two fill the cap.
    int held[] = {connect_from("127.0.0.1", port), connect_from("127.0.0.1", port)};
    EXPECT_EQ(status_from("127.0.0.1", port), 0);
    EXPECT_EQ(serving.server().figures().open_connections, 2u);
    EXPECT_EQ(status_from("127.0.0.2", port), c.per_address ? 200 : 0);
    EXPECT_EQ(serving.server().figures().refused_connections, c.per_address ? 1u : 2u);
    ::close(held[0]);
    int status = 0;
    for (int round = 0; round < 500 && status != 200; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = status_from("127.0.0.1", port);
    }
    EXPECT_EQ(status, 200) << "a closed connection frees its place";
    ::close(held[1]);
  }
}

}  // namespace
}  // namespace l1::api
