// `run` end to end: start-up errors, the chain replayed from blocks.bin, the
// node-to-node routes, a restarted network and the folder lock, through the
// real executable on loopback ports.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/command_runner.h"
#include "cli/node_process.h"
#include "cli/test_chain.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::NodeProcess;
using testing::read_file;
using testing::TestChain;

// Replaces the file's bytes, or with `append` adds them at its end; the tests use it to build
// blocks.bin one record at a time and to write a tampered copy back whole.
void write_bytes(const fs::path& path, const Bytes& bytes, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets its own folder under the gtest temporary directory, so a node's files, logs and
// folder lock never carry over between tests.
class NodeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of this binary apart, and the test name keeps tests
    // within one run apart.
    base = fs::path(::testing::TempDir()) / ("l1-run-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run that died before TearDown may have left under the same name.
    fs::remove_all(base);
    fs::create_directories(base);
  }
  // Local NodeProcess objects are destroyed when the test body ends, before this runs, so each
  // child is already killed and reaped when its files are removed.
  void TearDown() override { fs::remove_all(base); }

  // A one-validator network; answers the validator's folder.
  fs::path make_network(const std::string& name = "net") {
    // The address given for the single validator is port 1 on loopback; every test passes its own
    // --port to `run`.
    auto r = testing::run_node({"new-network", "--out", (base / name).string(), "--validators", "1", "--addresses",
                                "http://127.0.0.1:1"});
    // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
    // returns a value; the folder path is returned either way.
    EXPECT_EQ(r.status, 0) << r.err;
    // The new network holds one folder per validator, and with one validator that folder is node1.
    return base / name / "node1";
  }

  // Starts `run` on the folder and waits until it serves.
  std::unique_ptr<NodeProcess> start(const fs::path& folder, std::uint16_t port, std::vector<std::string> extra = {},
                                     std::vector<std::string> env = {}) {
    // The port is always passed as a flag; NodeProcess removes PORT from the child's environment
    // unless a test gives it.
    std::vector<std::string> args{"run", "--data", folder.string(), "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    // Logs go to a folder named after the port, so two nodes in one test write separate files; a
    // restart on the same port reuses the folder, and NodeProcess empties its files first.
    auto node = std::make_unique<NodeProcess>(args, base / ("log-" + std::to_string(port)), env);
    // The banner with this port and its newline is the sign that the node serves. On a timeout or
    // an early exit the node is still returned, so the checks after it fail with output printed
    // instead of crashing.
    EXPECT_TRUE(node->wait_for_output("On this computer:  http://localhost:" + std::to_string(port) + "\n"))
        << node->out() << node->err();
    return node;
  }

  // Runs `run` expecting it to stop; answers its standard error.
  std::string start_error(std::vector<std::string> args, std::vector<std::string> env = {}, int status = 1) {
    // Callers pass only the arguments after the subcommand.
    args.insert(args.begin(), "run");
    // Every error run shares one log folder; NodeProcess empties both files before the fork, so
    // the standard error read back belongs to this run alone.
    NodeProcess node(args, base / "log-error", env);
    // nullopt means the node was still running after 60 s, which fails the comparison below; the
    // destructor then kills it.
    const std::optional<int> code = node.wait_exit();
    // Start-up errors exit with 1; the port parsing cases below pass 2.
    EXPECT_EQ(code, status) << node.out() << node.err();
    return node.err();
  }

  fs::path base;
};

TEST_F(NodeRun, StartUpErrorsAreReportedWithTheirTexts) {
  const fs::path node1 = make_network();
  // This folder is never created; the first case expects the no-genesis error for it.
  const fs::path empty = base / "empty";
  // Two loopback ports that nothing listens on, so fetching genesis from either peer fails; the
  // expected text names p2, the later of the two.
  const std::string p1 = "http://127.0.0.1:" + std::to_string(free_port());
  const std::string p2 = "http://127.0.0.1:" + std::to_string(free_port());

  EXPECT_EQ(start_error({"--data", empty.string()}),
            "error: this folder has no genesis.json and no peers to get one from\n");
  // rfind(prefix, 0) == 0 is a starts-with check; the transport error that follows in parentheses
  // can vary, so only the prefix is compared.
  EXPECT_EQ(start_error({"--data", empty.string(), "--peers", p1 + "," + p2}).rfind("error: cannot reach " + p2 + "/api/genesis (", 0),
            0u);
  // 63 characters, one short of the 64 the node requires.
  EXPECT_EQ(start_error({"--data", node1.string()}, {"L1_VALIDATOR_SECRET=" + std::string(63, 'a')}),
            "error: L1_VALIDATOR_SECRET must hold 64 hex characters\n");
  // The expected text ends with the system's description of a missing file.
  EXPECT_EQ(start_error({"--data", node1.string(), "--genesis", (base / "missing.json").string()}),
            "error: cannot read " + (base / "missing.json").string() + ": No such file or directory\n");

  {
    // Sixty-four hex characters that are well formed but are not the faucet's key; the file is
    // removed at once so later cases run without it.
    std::ofstream(node1 / "faucet-secret.hex") << std::string(64, '1');
    EXPECT_EQ(start_error({"--data", node1.string()}),
              "error: faucet-secret.hex does not match the faucet in genesis.json\n");
    fs::remove(node1 / "faucet-secret.hex");
  }
  {
    // The real secret is saved and written back afterwards, so the cases after this one see the
    // original file.
    const std::string saved = read_file(node1 / "validator-secret.hex");
    std::ofstream(node1 / "validator-secret.hex") << "abc";
    EXPECT_EQ(start_error({"--data", node1.string()}),
              "error: " + (node1 / "validator-secret.hex").string() + " must hold 64 hex characters\n");
    std::ofstream(node1 / "validator-secret.hex") << saved;
  }

  // Out of the 16-bit range, negative, empty and trailing letters: each is rejected with status 2
  // and the same message prefix.
  for (const char* bad : {"65536", "-1", "", "80a"}) {
    EXPECT_EQ(start_error({"--data", node1.string(), "--port", bad}, {}, 2).rfind("port must be a number: ", 0), 0u)
        << bad;
  }
  // A port given through PORT goes through the same check; the third character of "8o80" is a
  // letter.
  EXPECT_EQ(start_error({"--data", node1.string()}, {"PORT=8o80"}, 2).rfind("port must be a number: ", 0), 0u);
}

TEST_F(NodeRun, ServesAFreshChainAndRefusesASecondNodeOnItsFolder) {
  const fs::path node1 = make_network();
  const std::uint16_t port = free_port();
  // A seed with white space around it is still the seed.
  const std::string seed = read_file(node1 / "validator-secret.hex");
  auto node = start(node1, port, {}, {"L1_VALIDATOR_SECRET=  " + seed + " \n"});
  // Only the first line of standard output is compared; the node is a validator because the seed
  // matches, and has 0 peers because no --peers was given.
  EXPECT_EQ(node->out().substr(0, node->out().find('\n')), "Chain loaded at block 0 (this node is a validator, 0 peers).");

  httplib::Client client("127.0.0.1", port);
  // Without this, httplib could rewrite request paths, and cases such as "/api/block/+1/raw" would
  // not reach the server as written.
  client.set_url_encode(false);  // paths go out exactly as written
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  const auto json = nlohmann::json::parse(status->body);
  // Built from the same genesis so the test can compute the hash the node must report as its tip.
  const TestChain chain(node1 / "genesis.json", node1 / "validator-secret.hex");
  EXPECT_EQ(json["height"], 0);
  EXPECT_EQ(json["tip"], to_hex(chain.genesis_hash()));
  EXPECT_EQ(json["commit_sigs"], 0);
  // With no blocks there is no interval to average, so the field is null.
  EXPECT_TRUE(json["avg_block_ms"].is_null());
  EXPECT_EQ(json["role"], "validator");
  EXPECT_EQ(json["validator_index"], 0);

  auto genesis = client.Get("/api/genesis");
  ASSERT_TRUE(genesis);
  // The served genesis equals the file parsed with its key order kept and dumped compactly, so
  // only the file's whitespace may differ.
  EXPECT_EQ(genesis->body, nlohmann::ordered_json::parse(read_file(node1 / "genesis.json")).dump());

  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  // PUT on a known path and a trailing slash both count as unknown API paths, and paths outside
  // /api give "Not found". "-1" fails the number check while "+1" passes it and then finds no
  // block, and block 0 has no raw form.
  const Case cases[] = {
      {"GET", "/api/nothing", 404, R"({"error":"Unknown API path"})"},
      {"PUT", "/api/status", 404, R"({"error":"Unknown API path"})"},
      {"GET", "/api/status/", 404, R"({"error":"Unknown API path"})"},
      {"POST", "/index.html", 404, R"({"error":"Not found"})"},
      {"GET", "/api/block/abc/raw", 400, R"({"error":"Block height must be a number"})"},
      {"GET", "/api/block/-1/raw", 400, R"({"error":"Block height must be a number"})"},
      {"GET", "/api/block/0/raw", 404, R"({"error":"No such block"})"},
      {"GET", "/api/block/+1/raw", 404, R"({"error":"No such block"})"},
      {"GET", "/api/consensus/1/x", 400, R"({"error":"Bad consensus request"})"},
      {"GET", "/api/commit", 404, R"({"error":"No blocks yet"})"},
      {"POST", "/api/block", 400, R"({"error":"block is not readable"})"},
      {"POST", "/api/commit", 400, R"({"error":"Commit is not readable"})"},
      {"POST", "/api/evidence", 400, R"({"error":"Evidence is not readable"})"},
      {"POST", "/api/consensus", 400, R"({"error":"Messages are not readable"})"},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    // One byte that none of the POST routes can decode, so each answers its own "not readable"
    // text.
    if (std::string(c.method) == "POST") request.body = "x";
    auto r = client.send(request);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r->body, c.body) << c.method << " " << c.path;
  }
  // Messages of any height but the next: an empty list.
  auto messages = client.Get("/api/consensus/5/0");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->body, std::string(4, '\0'));
  EXPECT_EQ(messages->get_header_value("Content-Type"), "application/octet-stream");

  // A second node on the same data folder, started while the first still runs, must exit with 1
  // and the lock message.
  NodeProcess second({"run", "--data", node1.string(), "--port", std::to_string(free_port())}, base / "second");
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.err(), "error: another node is already running on " + node1.string() + "\n");
}

// With --https the same port also speaks TLS, with a certificate made in the data folder once
// (key owner-only) and reused; without it no certificate is made and TLS is not spoken.
TEST_F(NodeRun, HttpsBesidePlainHttpWithACertificateMadeOnce) {
  const fs::path node1 = make_network();
  const fs::path key = node1 / "tls-key.pem";
  const fs::path certificate = node1 / "tls-certificate.pem";
  // The fingerprint is 32 colon-separated pairs of upper-case hex digits, one per byte of a
  // SHA-256 digest, followed by ")" and a newline; group 1 captures it.
  const std::regex printed("certificate SHA-256 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\\)\n");
  // 0 stands for no HTTP answer at all, for instance when the TLS handshake fails.
  auto status_over = [](httplib::Client& client) {
    auto r = client.Get("/api/status");
    return r ? r->status : 0;
  };
  std::string fingerprint;
  std::string kept;
  // Run 0 makes the certificate and run 1 must reuse it. Both runs must print the same fingerprint
  // and leave the same file bytes, and only run 0 prints "Made a new TLS certificate".
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::uint16_t port = free_port();
    auto node = start(node1, port, {"--https"});
    // start() waits only for the serving banner; this waits for the certificate line as well
    // before the output is searched.
    ASSERT_TRUE(node->wait_for_output("certificate SHA-256")) << node->out();
    std::smatch found;
    const std::string out = node->out();
    ASSERT_TRUE(std::regex_search(out, found, printed)) << out;
    EXPECT_EQ(out.find("Made a new TLS certificate") != std::string::npos, run == 0) << out;
    if (run == 0) {
      fingerprint = found[1];
      kept = read_file(certificate);
    }
    EXPECT_EQ(found[1], fingerprint);
    EXPECT_EQ(read_file(certificate), kept);
    // Masking with perms::all drops the special bits, so the key's mode must be exactly owner read
    // and write.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    httplib::Client secure("https://127.0.0.1:" + std::to_string(port));
    // A certificate the node made for itself cannot pass normal verification, so it is switched
    // off; the fingerprint checks above cover its identity.
    secure.enable_server_certificate_verification(false);
    EXPECT_EQ(status_over(secure), 200);
    // The same port keeps answering plain HTTP while TLS is on.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(status_over(plain), 200);
  }
  // Without both files and without --https, the next run must print nothing about a certificate,
  // make no files and refuse the TLS client.
  fs::remove(key);
  fs::remove(certificate);
  const std::uint16_t port = free_port();
  auto node = start(node1, port);
  EXPECT_EQ(node->out().find("certificate"), std::string::npos) << node->out();
  httplib::Client plain("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(status_over(plain), 200);
  httplib::Client secure("https://127.0.0.1:" + std::to_string(port));
  secure.enable_server_certificate_verification(false);
  EXPECT_EQ(status_over(secure), 0);
  EXPECT_FALSE(fs::exists(key));
  EXPECT_FALSE(fs::exists(certificate));
}

TEST_F(NodeRun, ReplaysItsBlockLogAndTakesBlocksFromPeers) {
  const fs::path node1 = make_network();
  // The extra path is the founder's seed file written by new-network.
  TestChain chain(node1 / "genesis.json", node1 / "validator-secret.hex", base / "net" / "founder-seed.txt");
  std::vector<Bytes> payloads;
  // chain.next(i) makes a block with i transactions, which the tx_count check below adds up.
  for (int i = 0; i < 3; ++i) payloads.push_back(chain.next(i));
  // Each payload is framed as a record and appended, so the log holds blocks 1 to 3.
  for (const Bytes& p : payloads) write_bytes(node1 / "blocks.bin", TestChain::record(p), true);

  const std::uint16_t port = free_port();
  {
    auto node = start(node1, port);
    // The trailing space keeps block 3 from matching a height such as 30.
    EXPECT_NE(node->out().find("Chain loaded at block 3 "), std::string::npos);
    httplib::Client client("127.0.0.1", port);
    auto raw = client.Get("/api/block/1/raw");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, std::string(payloads[0].begin(), payloads[0].end()));
    EXPECT_EQ(client.Get("/api/block/4/raw")->status, 404);

    // A fourth block with two transactions, sent over HTTP. The identical bytes posted a second
    // time get 400 because height 4 is already held.
    const Bytes fourth = chain.next(2);
    auto posted = client.Post("/api/block", std::string(fourth.begin(), fourth.end()), "application/octet-stream");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->body, R"({"height":4})");
    auto again = client.Post("/api/block", std::string(fourth.begin(), fourth.end()), "application/octet-stream");
    EXPECT_EQ(again->status, 400);

    const auto status = nlohmann::json::parse(client.Get("/api/status")->body);
    EXPECT_EQ(status["height"], 4);
    EXPECT_EQ(status["tip"], to_hex(chain.tip().hash()));
    // Transactions in blocks 1 to 4: 0 + 1 + 2 + 2 = 5.
    EXPECT_EQ(status["tx_count"], 0 + 1 + 2 + 2);
    // One validator, so the tip's commit carries one signature.
    EXPECT_EQ(status["commit_sigs"], 1);
    EXPECT_EQ(status["avg_block_ms"], 1000);
    auto commit = client.Get("/api/commit");
    ASSERT_EQ(commit->status, 200);
    // The first eight bytes hold 4 in little-endian order, the tip's height.
    EXPECT_EQ(commit->body.substr(0, 8), std::string("\x04\0\0\0\0\0\0\0", 8));
  }

  // A torn last record is cut and the chain resumes at the block before it.
  const auto complete = fs::file_size(node1 / "blocks.bin");
  const Bytes fifth = TestChain::record(chain.next());
  // Only the first half of a fifth record is appended, as a crash in mid-write would leave it.
  write_bytes(node1 / "blocks.bin", Bytes(fifth.begin(), fifth.begin() + fifth.size() / 2), true);
  {
    auto node = start(node1, port);
    EXPECT_NE(node->out().find("Chain loaded at block 4 "), std::string::npos);
    EXPECT_EQ(fs::file_size(node1 / "blocks.bin"), complete);
  }

  // A complete record that does not validate stops start-up and is left alone.
  Bytes log = [&] {
    const std::string text = read_file(node1 / "blocks.bin");
    return Bytes(text.begin(), text.end());
  }();
  // The first record is a 4-byte length followed by the first payload, so the second record starts
  // right after them.
  const std::size_t second_record = 4 + payloads[0].size();
  // The second record's 4-byte length is skipped, then 4 + 4 + 8 + 32 bytes of its block, landing
  // 56 bytes into the record; flipping the low bit there leaves a record that parses but fails
  // validation.
  log[second_record + 4 + 4 + 4 + 8 + 32] ^= 1;  // the second block's timestamp
  write_bytes(node1 / "blocks.bin", log);
  // Block 2 is the record tampered with, and start-up exits with 1.
  EXPECT_EQ(start_error({"--data", node1.string(), "--port", std::to_string(port)}).rfind("error: stored block 2 failed validation: ", 0), 0u);
  // Unlike a torn tail, a complete record that fails validation is not cut off.
  EXPECT_EQ(fs::file_size(node1 / "blocks.bin"), log.size());
}

TEST_F(NodeRun, AGivenGenesisSetsTheOldChainAside) {
  const fs::path node1 = make_network();
  // A second network whose genesis differs from node1's.
  const fs::path other = make_network("other");
  TestChain chain(node1 / "genesis.json", node1 / "validator-secret.hex");
  write_bytes(node1 / "blocks.bin", TestChain::record(chain.next()));
  const std::uint16_t port = free_port();
  {
    // Passing the folder's own genesis keeps the chain at block 1 and prints no restart line.
    auto node = start(node1, port, {"--genesis", (node1 / "genesis.json").string()});
    EXPECT_NE(node->out().find("Chain loaded at block 1 "), std::string::npos);
    EXPECT_EQ(node->out().find("restarted"), std::string::npos);
  }
  {
    // Another network's genesis moves the old files aside into a previous-chain- folder and starts
    // over at block 0.
    auto node = start(node1, port, {"--genesis", (other / "genesis.json").string()});
    const std::string out = node->out();
    const std::string prefix = "The network restarted from a new beginning. The old chain's files are in " +
                               (node1 / "previous-chain-").string();
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    EXPECT_NE(out.find("Chain loaded at block 0 (not validating yet, 0 peers)."), std::string::npos);
    // The folder runs from where node1's path first appears in the output up to the ".\n" that
    // ends that sentence.
    const fs::path aside = out.substr(out.find(node1.string()), out.find(".\n") - out.find(node1.string()));
    EXPECT_TRUE(fs::exists(aside / "genesis.json"));
    EXPECT_TRUE(fs::exists(aside / "blocks.bin"));
    // wal.bin was written by the first run in this test, since the test never writes one itself.
    EXPECT_TRUE(fs::exists(aside / "wal.bin"));
    // The given genesis replaces the folder's own.
    EXPECT_EQ(read_file(node1 / "genesis.json"), read_file(other / "genesis.json"));
  }
}

}  // namespace
}  // namespace l1::cli
