// Follower mode (no arguments) through a copy of the executable with its own
// network.txt and HOME: the banner, the peer line, the legacy folder, joining
// a live node, and the Return wait after a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/command_runner.h"
#include "cli/node_process.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::NodeProcess;

// Gives each test its own folder under TempDir, named by process id and test name. A copy of the
// node executable goes in bin, where network.txt is written beside it. HOME points at base/home,
// so the node's data folder lands inside the test folder.
class Follower : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(::testing::TempDir()) / ("l1-follow-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name.
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    fs::create_directories(base / "home");
    exe = base / "bin" / "l1-node";
    fs::copy_file(L1_NODE_EXE, exe);
  }
  void TearDown() override { fs::remove_all(base); }

  std::unique_ptr<NodeProcess> follow(const std::string& network_txt) {
    std::ofstream(base / "bin" / "network.txt") << network_txt;
    // No arguments selects follower mode. HOME is the only variable added to the environment.
    return std::make_unique<NodeProcess>(std::vector<std::string>{}, base / "log", std::vector<std::string>{"HOME=" + (base / "home").string()},
                                         exe.string());
  }

  fs::path base;
  fs::path exe;
};

TEST_F(Follower, UnreachablePeersEndInTheReturnWait) {
  const std::string p1 = "http://127.0.0.1:" + std::to_string(free_port());
  const std::string p2 = "http://127.0.0.1:" + std::to_string(free_port());
  fs::create_directories(base / "home" / ".tamsi-node");
  std::ofstream(base / "home" / ".tamsi-node" / "marker") << "old";

  // The expected output shows blank lines skipped, the first non-blank line split on commas with
  // blanks trimmed, and the later line ignored.
  auto node = follow("\n   \n  " + p1 + " , " + p2 + " \nhttp://ignored\n");
  EXPECT_EQ(node->wait_exit(), 0) << node->out() << node->err();
  const std::string expected_start = "Ravo node\nJoining " + p1 + ", " + p2 +
                                     "\nKeep this window open. Closing it stops your node.\n\n\nCould not start: cannot reach " +
                                     p2 + "/api/genesis (";
  EXPECT_EQ(node->out().rfind(expected_start, 0), 0u) << node->out();
  // 23 is the length of "Press Return to close." with its newline.
  EXPECT_EQ(node->out().substr(node->out().size() - 23), "Press Return to close.\n");
  // The legacy folder became the data folder.
  EXPECT_TRUE(fs::exists(base / "home" / ".ravo-node" / "marker"));
  EXPECT_FALSE(fs::exists(base / "home" / ".tamsi-node"));
}

TEST_F(Follower, JoinsALiveNodeWithItsGenesis) {
  // Creates a one-validator network, whose node1 folder is then run as the validator the follower
  // joins.
  auto made = testing::run_node({"new-network", "--out", (base / "net").string(), "--validators", "1", "--addresses",
                                 "http://127.0.0.1:1"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::uint16_t port = free_port();
  NodeProcess validator({"run", "--data", (base / "net" / "node1").string(), "--port", std::to_string(port)},
                        base / "validator-log");
  ASSERT_TRUE(validator.wait_for_output("On this computer:"));

  auto node = follow("http://127.0.0.1:" + std::to_string(port) + "\n");
  // The follower is expected to announce port 80.
  ASSERT_TRUE(node->wait_for_output("On this computer:  http://localhost:80")) << node->out() << node->err();
  EXPECT_NE(node->out().find("Chain loaded at block 0 (not validating yet, 1 peer).\n"), std::string::npos);
  // The genesis the follower fetched must match the validator's byte for byte.
  std::ifstream ours(base / "home" / ".ravo-node" / "genesis.json");
  std::ifstream theirs(base / "net" / "node1" / "genesis.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ours), {}),
            std::string(std::istreambuf_iterator<char>(theirs), {}));
}

}  // namespace
}  // namespace l1::cli
