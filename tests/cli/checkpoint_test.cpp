// Checkpoints and state sync through the real executable: a restart from a
// checkpoint answers exactly as a full replay, a crash while one is written
// never leaves a folder that cannot start, bad checkpoint files are ignored
// with their line, and a new node syncs the honest state past lying peers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/node_process.h"
#include "cli/test_chain.h"
#include "cli/test_network.h"
#include "node/checkpoint.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NodeProcess;
using testing::TestChain;
using testing::TestFolder;
using testing::TestNetwork;

// NodeProcess's status of a process that a signal ended.
constexpr int kBySignal = -1;

// Stays at status 0 with an empty body when no HTTP answer came, as get returns it for a refused
// connection or a timeout.
struct Answer {
  int status = 0;
  std::string body;
};

// A new client per call with a 10 s read timeout, so a node that is still starting gives status 0
// instead of an exception, and callers can simply poll again.
Answer get(std::uint16_t port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  auto got = client.Get(path);
  if (!got) return {};
  return {got->status, got->body};
}

// Gives a null json for any status other than 200; indexing that null with a member name later
// dumps as "null".
nlohmann::json status_of(std::uint16_t port) {
  const Answer a = get(port, "/api/status");
  return a.status == 200 ? nlohmann::json::parse(a.body) : nlohmann::json();
}

// Polls every 50 ms until the node reports at least `height` or `limit` runs out; the is_object
// check skips rounds where the node did not answer.
bool wait_for_height(std::uint16_t port, std::uint64_t height, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const nlohmann::json s = status_of(port);
    if (s.is_object() && s["height"].get<std::uint64_t>() >= height) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Another one-validator network, its genesis given `chain_id`, whose block
// log holds `blocks` empty blocks.
class OtherChain {
 public:
  // Copies the fresh network's genesis but overwrites chain_id, so a test can give this network
  // the main network's id. It then signs `blocks` records with this folder's validator secret and
  // writes them to blocks.bin in one piece.
  OtherChain(std::uint32_t chain_id, int blocks)
      : base_("-other"), port_(testing::free_port()), net_(base_.path(), {port_}) {
    ledger::Genesis genesis = net_.genesis();
    genesis.chain_id = chain_id;
    testing::write_file(folder() / "genesis.json", ledger::genesis_json(genesis));
    TestChain chain(folder() / "genesis.json", folder() / "validator-secret.hex");
    Bytes log;
    for (int i = 0; i < blocks; ++i) {
      const Bytes r = TestChain::record(chain.next());
      log.insert(log.end(), r.begin(), r.end());
    }
    testing::write_bytes(folder() / "blocks.bin", log);
  }

  // The data folder of the single validator of this network.
  fs::path folder() const { return net_.folder(1); }
  std::uint16_t port() const { return port_; }
  // Each call starts a new process over the same folder and port and hands ownership to the
  // caller.
  std::unique_ptr<NodeProcess> run(std::uint64_t checkpoint_every) const {
    return std::make_unique<NodeProcess>(
        std::vector<std::string>{"run", "--data", folder().string(), "--port", std::to_string(port_),
                                 "--checkpoint-every", std::to_string(checkpoint_every)},
        base_.path() / "logs");
  }

 private:
  // The members are initialized in this order, and net_ needs both the folder path and the port
  // before it can be built.
  TestFolder base_;
  std::uint16_t port_;
  TestNetwork net_;
};

// A one-validator network whose block log holds `blocks` blocks of founder
// transfers (two each), written before any node starts.
class Checkpoints : public ::testing::Test {
 protected:
  // Also called again by the crash test after it resets net_, to get a new network and chain in
  // the same base folder.
  void SetUp() override {
    net_ = std::make_unique<TestNetwork>(base_.path(), std::vector<std::uint16_t>{port_});
    chain_ = std::make_unique<TestChain>(folder() / "genesis.json", folder() / "validator-secret.hex",
                                         base_.path() / "net" / "founder-seed.txt");
  }

  fs::path folder() const { return net_->folder(1); }

  // Each record holds chain_->next(2) and is appended to blocks.bin, so chain_'s tip always
  // matches the file. It must run before the node that reads the log starts.
  void append_blocks(int count) {
    Bytes log;
    for (int i = 0; i < count; ++i) {
      const Bytes record = TestChain::record(chain_->next(2));
      log.insert(log.end(), record.begin(), record.end());
    }
    testing::write_bytes(folder() / "blocks.bin", log, /*append=*/true);
  }

  // The extra arguments come after the fixed data folder and port; env is handed to the process,
  // and logs names a subfolder of base_.
  std::unique_ptr<NodeProcess> run(std::vector<std::string> extra, std::vector<std::string> env = {},
                                   const std::string& logs = "logs") {
    std::vector<std::string> args{"run", "--data", folder().string(), "--port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<NodeProcess>(std::move(args), base_.path() / logs, std::move(env));
  }

  // The "On this computer:" line is the sign that the node is ready. EXPECT is used instead of
  // ASSERT, so the node is returned even when the line never came.
  std::unique_ptr<NodeProcess> serve(std::vector<std::string> extra = {}) {
    auto node = run(std::move(extra));
    EXPECT_TRUE(node->wait_for_output("On this computer:")) << node->out() << node->err();
    return node;
  }

  // Starts with checkpoints every `every` blocks and waits for the one the
  // tip is due for; answers its file.
  fs::path write_checkpoint(std::uint64_t every = 5) {
    auto node = serve({"--checkpoint-every", std::to_string(every)});
    // The line names the tip's height. After append_blocks(12) with every 5 it waits for
    // "Checkpoint at height 12 written", and the answered file is named for 12.
    const std::string line = "Checkpoint at height " + std::to_string(chain_->tip().height()) + " written";
    EXPECT_TRUE(node->wait_for_output(line)) << node->out() << node->err();
    node->kill(SIGTERM);
    return folder() / node::kCheckpointFolder / node::checkpoint_name(chain_->tip().height());
  }

  TestFolder base_;
  std::uint16_t port_ = testing::free_port();
  std::unique_ptr<TestNetwork> net_;
  std::unique_ptr<TestChain> chain_;
};

// Twelve blocks go into the checkpoint at height 12 and three more follow it, so the default start
// must load the checkpoint and replay blocks 13 to 15. Its answers must then equal those of a
// start that replays all fifteen blocks.
TEST_F(Checkpoints, ARestartFromACheckpointAnswersAsAFullReplay) {
  append_blocks(12);
  const fs::path file = write_checkpoint();
  ASSERT_TRUE(fs::exists(file));
  append_blocks(3);

  const std::string founder = to_hex(net_->founder().address);
  const std::vector<std::string> paths = {
      "/api/account/" + founder, "/api/blocks?limit=20", "/api/block/7",  "/api/block/14",
      "/api/address/" + founder, "/api/transactions",   "/api/fees",     "/api/validators",
      "/api/txs/0",              "/api/block/3/raw",    "/api/light/changes/0",
  };
  // One string per status member and per path, with the HTTP status and the body. Comparing the
  // two runs entry by entry points straight at the first answer that differs.
  auto answers = [&](const std::vector<std::string>& extra, const std::string& expected_line) {
    auto node = serve(extra);
    EXPECT_NE(node->out().find(expected_line), std::string::npos) << node->out();
    std::vector<std::string> out;
    nlohmann::json status = status_of(port_);
    for (const char* member : {"height", "tip", "state_root", "accounts", "tx_count", "supply_units"}) {
      out.push_back(std::string(member) + "=" + status[member].dump());
    }
    for (const std::string& path : paths) {
      const Answer a = get(port_, path);
      out.push_back(path + " " + std::to_string(a.status) + " " + a.body);
    }
    return out;
  };
  // The restart with extra arguments must report loading at block 15 from its full replay.
  const auto from_checkpoint = answers({}, "Loaded the checkpoint at block 12");
  const auto replayed = answers({"--replay-all"}, "Chain loaded at block 15 ");
  ASSERT_EQ(from_checkpoint.size(), replayed.size());
  for (std::size_t i = 0; i < replayed.size(); ++i) EXPECT_EQ(from_checkpoint[i], replayed[i]);
  // If neither run reached the node, both lists would hold "height=null" and compare equal, so
  // this rules that out.
  EXPECT_NE(from_checkpoint[0], "height=null");
}

// Each fault point kills the writer by a signal at a different step of writing the checkpoint at
// 12. The next start must still load block 12 and reach chain_'s state root.
TEST_F(Checkpoints, ACrashWhileOneIsWrittenLeavesAFolderThatStarts) {
  for (const char* point : {"checkpoint-before-rename", "checkpoint-after-rename", "checkpoint-removing-old"}) {
    SCOPED_TRACE(point);
    // The first round uses gtest's own SetUp; later rounds find net_ reset at the end of the
    // previous round and build a new network and chain.
    if (!net_) SetUp();
    append_blocks(6);
    // Six blocks with every 3, so this first file is the one for height 6.
    const fs::path first = write_checkpoint(3);
    // Two stale files for the writer to remove once the next one is in place.
    for (std::uint64_t h : {1, 2}) fs::copy_file(first, first.parent_path() / node::checkpoint_name(h));
    // The log now ends at block 12, the height at which the faulting node tries to write its next
    // checkpoint.
    append_blocks(6);
    {
      auto node = run({"--checkpoint-every", "3"}, {std::string("L1_FAULT_POINT=") + point});
      EXPECT_EQ(node->wait_exit(), kBySignal) << node->out() << node->err();
    }
    // A period of 100 means no new checkpoint is due at block 12 during this check.
    auto node = serve({"--checkpoint-every", "100"});
    EXPECT_NE(node->out().find("Chain loaded at block 12 "), std::string::npos) << node->out();
    EXPECT_EQ(status_of(port_)["state_root"], to_hex(chain_->tip().state().root()));
    node->kill(SIGKILL);
    // Removing the net folder gives the next round a new genesis and an empty block log; the logs
    // under base_ stay.
    net_.reset();
    fs::remove_all(base_.path() / "net");
  }
}

TEST_F(Checkpoints, BadCheckpointFilesAreIgnoredWithTheirLine) {
  append_blocks(10);
  const fs::path good = write_checkpoint();
  const std::string text = testing::read_file(good);
  const Bytes bytes(text.begin(), text.end());
  // A copy of the good file, put back before each case so that every case damages an intact file.
  const fs::path aside = base_.path() / "good.bin";
  fs::copy_file(good, aside);

  // A checkpoint of another chain with the same id, at the same height.
  const OtherChain other(net_->genesis().chain_id, 10);
  ASSERT_TRUE(other.run(5)->wait_for_output("Checkpoint at height 10 written"));
  const fs::path foreign = other.folder() / node::kCheckpointFolder / node::checkpoint_name(10);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* line;
  };
  // Each case damages the file in place, and the node must then name the file with the expected
  // reason and fall back to replaying all ten blocks without loading any checkpoint.
  const std::vector<Case> cases = {
      {"torn", [&](const fs::path& f) { fs::resize_file(f, bytes.size() - 100); }, "it is torn"},
      {"flipped byte",
       [&](const fs::path& f) {
         Bytes b = bytes;
         // Flips bit 4 of the byte at two thirds of the file; for a file of 3000 bytes that is
         // index 2000.
         b[b.size() * 2 / 3] ^= 0x10;
         testing::write_bytes(f, b);
       },
       "it is damaged"},
      {"another chain", [&](const fs::path& f) { fs::copy_file(foreign, f, fs::copy_options::overwrite_existing); },
       "it belongs to another chain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the intact checkpoint before this case damages it.
    fs::copy_file(aside, good, fs::copy_options::overwrite_existing);
    c.damage(good);
    auto node = serve({"--checkpoint-every", "0"});
    const std::string out = node->out();
    EXPECT_NE(out.find("Checkpoint " + good.string() + " is ignored: " + c.line), std::string::npos) << out;
    EXPECT_NE(out.find("Chain loaded at block 10 "), std::string::npos) << out;
    EXPECT_EQ(out.find("Loaded the checkpoint"), std::string::npos) << out;
  }

  // A block log that lost its last blocks (a restore from an old copy).
  fs::copy_file(aside, good, fs::copy_options::overwrite_existing);
  const std::string log = testing::read_file(folder() / "blocks.bin");
  // Walks the log's records, each a four-byte length, low byte first, followed by that many bytes.
  // If the first length bytes are 10 01 00 00, keep goes from 0 to 276. After eight records keep
  // is the byte length of blocks 1 to 8.
  std::size_t keep = 0;
  for (int i = 0; i < 8; ++i) {
    const auto n = static_cast<std::uint8_t>(log[keep]) | static_cast<std::uint8_t>(log[keep + 1]) << 8 |
                   static_cast<std::uint8_t>(log[keep + 2]) << 16 | static_cast<std::uint8_t>(log[keep + 3]) << 24;
    keep += 4 + n;
  }
  // The log now ends at block 8 while the checkpoint stays at 10, so the checkpoint must be
  // refused as ahead of the log.
  fs::resize_file(folder() / "blocks.bin", keep);
  auto node = serve({"--checkpoint-every", "0"});
  EXPECT_NE(node->out().find("is ignored: it is ahead of the block log (block 8)"), std::string::npos) << node->out();
  EXPECT_NE(node->out().find("Chain loaded at block 8 "), std::string::npos) << node->out();
}

TEST_F(Checkpoints, StateSyncPassesALyingPeerAndAnotherChainThenCatchesUp) {
  append_blocks(12);
  write_checkpoint();
  // A copy of the chain whose node flips a bit in the first chunk it serves.
  const fs::path copy = base_.path() / "copy";
  fs::create_directories(copy);
  for (const char* name : {"genesis.json", "blocks.bin", "index.bin"}) fs::copy_file(folder() / name, copy / name);
  fs::copy(folder() / node::kCheckpointFolder, copy / node::kCheckpointFolder);
  // Another network with the same chain id and a longer chain.
  const OtherChain other(net_->genesis().chain_id, 20);

  auto honest = serve({"--checkpoint-every", "5"});
  const std::uint16_t liar_port = testing::free_port();
  // L1_FAULT_POINT=checkpoint-chunk-flip makes this node corrupt the first chunk it serves, while
  // its offer still describes the true checkpoint.
  NodeProcess liar({"run", "--data", copy.string(), "--port", std::to_string(liar_port), "--checkpoint-every", "0"},
                   base_.path() / "liar", {"L1_FAULT_POINT=checkpoint-chunk-flip"});
  auto stranger = other.run(5);
  // The stranger's checkpoint at 20 is higher than the honest one at 12, so it would be preferred
  // if its chain were not checked.
  ASSERT_TRUE(stranger->wait_for_output("Checkpoint at height 20 written")) << stranger->out() << stranger->err();
  ASSERT_TRUE(liar.wait_for_output("On this computer:")) << liar.out() << liar.err();
  ASSERT_TRUE(wait_for_height(port_, 12));
  // Offers are hashed off the start-up path: wait until both are there.
  for (std::uint16_t p : {port_, liar_port}) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (get(p, "/api/sync/checkpoint").status != 200 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
  }

  const fs::path fresh = net_->bare_folder(base_.path() / "fresh");
  const std::uint16_t fresh_port = testing::free_port();
  const std::string liar_url = TestNetwork::url_of(liar_port), stranger_url = TestNetwork::url_of(other.port());
  // The liar and the stranger are listed before the honest node, so the joiner must drop both
  // before it syncs from net_->url(1).
  NodeProcess joiner({"run", "--data", fresh.string(), "--port", std::to_string(fresh_port), "--peers",
                      liar_url + "," + stranger_url + "," + net_->url(1)},
                     base_.path() / "joiner");
  ASSERT_TRUE(joiner.wait_for_output("On this computer:")) << joiner.out() << joiner.err();
  const std::string out = joiner.out();
  EXPECT_NE(out.find("Dropped " + stranger_url + " for state sync: it offers a checkpoint of another chain."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Dropped " + liar_url + " for state sync: it sent chunk 0 not matching its offer."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Synced the state at block 12 from " + net_->url(1)), std::string::npos) << out;
  EXPECT_EQ(status_of(fresh_port)["state_root"], to_hex(chain_->tip().state().root()));

  // Blocks after the synced height come the ordinary way; earlier ones are
  // not held.
  httplib::Client client("127.0.0.1", port_);
  // Twelve blocks of two founder transfers each used nonces 0 to 23, so 24 is the founder's next
  // nonce.
  auto posted = client.Post("/api/tx", testing::as_text(net_->transfer(net_->founder(), 24, net_->founder().address, 1, false)),
                            "application/octet-stream");
  ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "no answer");
  ASSERT_TRUE(wait_for_height(port_, 13));
  EXPECT_TRUE(wait_for_height(fresh_port, 13));
  EXPECT_EQ(status_of(fresh_port)["tip"], status_of(port_)["tip"]);
  EXPECT_EQ(status_of(fresh_port)["tx_count"], status_of(port_)["tx_count"]);
  // Block 5 lies below the synced height 12, so the joiner holds no block for it.
  EXPECT_EQ(get(fresh_port, "/api/block/5/raw").status, 404);
  EXPECT_EQ(get(fresh_port, "/api/block/13/raw").status, 200);
  EXPECT_EQ(get(fresh_port, "/api/block/13").status, 200);
  // The honest node has no block 99, so the joiner's answer for block 5 must equal its not-found
  // answer.
  EXPECT_EQ(get(fresh_port, "/api/block/5").body, get(port_, "/api/block/99").body);

  // A restart goes on from the synced state; without it the node cannot start.
  joiner.kill(SIGTERM);
  const std::vector<std::string> again{"run", "--data", fresh.string(), "--port", std::to_string(fresh_port)};
  {
    NodeProcess restarted(again, base_.path() / "restarted");
    ASSERT_TRUE(restarted.wait_for_output("On this computer:")) << restarted.out() << restarted.err();
    EXPECT_NE(restarted.out().find("Chain loaded at block 13 "), std::string::npos) << restarted.out();
  }
  // Without the synced base file, the log that begins at block 13 cannot be started from, and the
  // node must exit with status 1.
  fs::remove(fresh / node::kSyncedBaseFile);
  NodeProcess without_base(again, base_.path() / "without-base");
  EXPECT_EQ(without_base.wait_exit(), 1);
  EXPECT_NE(without_base.err().find("blocks.bin starts at block 13 but"), std::string::npos) << without_base.err();
}

}  // namespace
}  // namespace l1::cli
