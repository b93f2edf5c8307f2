// HTTPS beside plain HTTP on one port: the certificate made once and reused, and the server's
// limits holding for TLS connections as for plain ones.
#include "api/tls_files.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/server.h"
#include "temp_folder.h"

namespace l1::api {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Reads the whole file as binary; a file that cannot be opened reads as an empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fingerprint is 32 bytes in colon-separated hex: 32 × 2 digits plus 31 colons makes 95
// characters. Masked with perms::all, the key's mode must be exactly owner read and write.
TEST(TlsFilesTest, MadeOnceOwnerOnlyThenReusedAndRemadeWhenBroken) {
  TempFolder folder;
  auto first = tls_files(folder.path());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->fingerprint.size(), 32u * 3 - 1);
  EXPECT_EQ(fs::status(first->key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string key = contents(first->key);
  const std::string certificate = contents(first->certificate);
  EXPECT_NE(key.find("PRIVATE KEY"), std::string::npos);

  // A second call on the same folder must reuse the pair: created is false and both files keep the
  // same bytes.
  auto again = tls_files(folder.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->fingerprint, first->fingerprint);
  EXPECT_EQ(contents(again->key), key);
  EXPECT_EQ(contents(again->certificate), certificate);

  // A certificate that does not read, or a key of another pair, is replaced by a new pair.
  TempFolder other;
  // The key from another folder belongs to a different certificate, so writing it here leaves a
  // pair whose halves do not match.
  ASSERT_TRUE(tls_files(other.path()));
  const std::pair<std::string_view, std::string> breaks[] = {
      {kTlsCertificateFile, "not a certificate"},
      {kTlsKeyFile, contents(other.path() / kTlsKeyFile)},
  };
  std::string previous = first->fingerprint;
  // The breaks are applied in turn on top of the pair just remade, so each fingerprint is compared
  // with the one before it.
  for (const auto& [file, bytes] : breaks) {
    SCOPED_TRACE(file);
    folder.write(file, bytes);
    auto remade = tls_files(folder.path());
    ASSERT_TRUE(remade) << remade.error();
    EXPECT_TRUE(remade->created);
    EXPECT_NE(remade->fingerprint, previous);
    previous = remade->fingerprint;
  }
}

// The error names the key file's path, and the prefix match lets the system's reason follow it.
TEST(TlsFilesTest, AFolderThatCannotBeWrittenIsAnError) {
  auto made = tls_files("/nonexistent-folder/for-l1-tests");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().rfind("cannot write /nonexistent-folder/for-l1-tests/tls-key.pem: ", 0), 0u) << made.error();
}

// Binds loopback on port 0 so the system picks a free port, which port() reads back. The handler
// echoes the path, body size and local flag as JSON, so tests can see what the server passed on.
class TlsServer {
 public:
  explicit TlsServer(std::optional<TlsSetting> tls)
      : server_(ServerOptions{
                    .host = "127.0.0.1", .port = 0, .site_folder = std::nullopt, .workers = 2, .tls = std::move(tls)},
                [](const RequestFacts& facts) {
                  return json_answer({{"path", facts.path}, {"body_size", facts.body.size()}, {"local", facts.local}});
                }) {}
  // stop() must come first; otherwise serve() never returns and join blocks forever.
  ~TlsServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Result<void, std::string> listen() {
    auto listening = server_.listen();
    // The serving thread starts only after a successful listen, so a failed listen leaves nothing
    // for the destructor to join.
    if (listening) thread_ = std::thread([this] { server_.serve(); });
    return listening;
  }
  std::uint16_t port() const { return server_.port(); }

 private:
  Server server_;
  std::thread thread_;
};

TEST(TlsServerTest, OnePortAnswersTlsAndPlainHttpWithTheSameLimits) {
  TempFolder folder;
  auto files = tls_files(folder.path());
  ASSERT_TRUE(files) << files.error();
  TlsServer server(TlsSetting{.certificate_file = files->certificate, .key_file = files->key});
  ASSERT_TRUE(server.listen());
  const std::string port = std::to_string(server.port());

  // Both clients share one port, so the server must tell a TLS handshake from plain HTTP.
  // Verification is off because tls_files made the certificate itself.
  httplib::Client secure("https://127.0.0.1:" + port);
  secure.enable_server_certificate_verification(false);
  httplib::Client plain("http://127.0.0.1:" + port);
  for (httplib::Client* client : {&secure, &plain}) {
    auto answer = client->Get("/api/status");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    // The body limit holds over TLS too: exactly the limit is read, one byte more is 413.
    auto within = client->Post("/api/tx", std::string(204'800, 'x'), "application/octet-stream");
    ASSERT_TRUE(within);
    EXPECT_EQ(within->status, 200);
    // 204'800 bytes is 200 × 1024, and body_size shows the whole body reached the handler.
    EXPECT_EQ(nlohmann::json::parse(within->body)["body_size"], 204'800);
    auto over = client->Post("/api/tx", std::string(204'801, 'x'), "application/octet-stream");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
  }
  // A page served over TLS by this computer is the person running the node.
  httplib::Headers own_page{{"Origin", "https://localhost:" + port}, {"Host", "localhost:" + port}};
  auto local = secure.Get("/api/status", own_page);
  ASSERT_TRUE(local);
  EXPECT_EQ(nlohmann::json::parse(local->body)["local"], true);
}

TEST(TlsServerTest, WithoutTlsAHandshakeIsRefusedAndAMissingCertificateStopsListening) {
  TlsServer plain_only(std::nullopt);
  ASSERT_TRUE(plain_only.listen());
  httplib::Client secure("https://127.0.0.1:" + std::to_string(plain_only.port()));
  secure.enable_server_certificate_verification(false);
  // A TLS handshake to a plain-only server fails, so Get returns no result.
  EXPECT_FALSE(secure.Get("/api/status"));

  TempFolder folder;
  TlsServer missing(TlsSetting{.certificate_file = folder.path() / "none.pem", .key_file = folder.path() / "none.key"});
  auto listening = missing.listen();
  // A certificate that cannot be loaded makes listen fail with the error prefix, and no serving
  // thread is started.
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error().rfind("cannot use the TLS certificate: ", 0), 0u) << listening.error();
}

}  // namespace
}  // namespace l1::api
