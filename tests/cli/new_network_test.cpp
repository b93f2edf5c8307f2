// new-network and restart-genesis, end to end through the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "cli/command_runner.h"
#include "crypto/account_keys.h"
#include "ledger/genesis/genesis.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_node;
using testing::slurp;

// Fixture giving each test its own empty folder under the test temp directory; the process id and
// the test name in the folder name keep parallel runs and tests apart, and TearDown deletes it.
class NewNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(::testing::TempDir()) / ("l1-nn-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run with the same pid and test name, so the "already
    // exists" refusal and the fs::exists checks see only what this test created.
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }
  // Returns a path under base that does not exist yet, "net" by default; new-network is expected
  // to create that folder itself.
  std::string out(const std::string& name = "net") const { return (base / name).string(); }
  fs::path base;
};

TEST_F(NewNetwork, WritesFoldersGenesisSeedsAndPeers) {
  auto r = run_node({"new-network", "--out", out(), "--addresses", " http://a:1// , http://b:2/,http://c:3",
                     "--validators", "9", "--name", "Net", "--ticker", "NT", "--stake", "20000",
                     "--supply", "100000.9"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Created Net (NT) with 3 validator folders in " + out() +
                       ":\n  node1  expected at http://a:1\n  node2  expected at http://b:2\n"
                       "  node3  expected at http://c:3\nEach folder runs with: l1-node run --data <folder> --port <port>\n");
  const std::string genesis_text = slurp(out() + "/node1/genesis.json");
  // Every node folder must hold a byte-identical genesis file; node1 and node2 stand for all of
  // them.
  EXPECT_EQ(slurp(out() + "/node2/genesis.json"), genesis_text);
  auto genesis = ledger::parse_genesis_json(genesis_text);
  ASSERT_TRUE(genesis.ok()) << genesis.error();
  // The generated chain id must be at least 0x10000000, the same bound the restart-genesis test
  // writes as 268'435'456.
  EXPECT_GE(genesis->chain_id, 0x10000000u);
  // Building the genesis twice from one parsed file must give the same hash, so the build depends
  // on nothing but its input.
  auto a = ledger::build_genesis(*genesis), b = ledger::build_genesis(*genesis);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->hash, b->hash);
  ASSERT_EQ(a->registry.validators.size(), 3u);

  // Founder: owns every validator and holds supply minus stakes (whole coins).
  auto founder_seed = from_hex_fixed<32>(slurp(out() + "/founder-seed.txt"));
  ASSERT_TRUE(founder_seed);
  const crypto::Address founder = crypto::account_keys(*founder_seed, false).address;
  ASSERT_EQ(genesis->allocations.size(), 1u);
  EXPECT_EQ(genesis->allocations[0].first, to_hex(founder));
  // Supply 100000.9 minus three stakes of 20000 leaves 40000.9; only whole coins count, so 40000
  // coins at 1'000'000 units each is 40'000'000'000.
  EXPECT_EQ(genesis->allocations[0].second, std::uint64_t{40'000} * 1'000'000u);
  for (int i = 0; i < 3; ++i) {
    const auto& record = a->registry.validators[i];
    EXPECT_EQ(record.owner, founder);
    // 20000 coins times 1'000'000 units per coin.
    EXPECT_EQ(record.stake, 20'000'000'000u);
    auto seed = from_hex_fixed<32>(slurp(out() + "/node" + std::to_string(i + 1) + "/validator-secret.hex"));
    ASSERT_TRUE(seed);
    // Each registry key must be a single-key ML-DSA-65 policy derived from the seed stored in that
    // node's own folder, and in node order.
    EXPECT_EQ(record.key, crypto::AuthPolicy::single(
                              crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, *seed).public_key()));
    struct stat st;
    ASSERT_EQ(::stat((out() + "/node" + std::to_string(i + 1) + "/validator-secret.hex").c_str(), &st), 0);
    // The validator secret must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(slurp(out() + "/node2/peers.txt"),
            "# Addresses of other nodes to connect to, one per line.\nhttp://a:1\nhttp://c:3\n");
}

// With one validator staking the whole supply, the founder still gets an allocation entry, holding
// 10000 - 10000 = 0.
TEST_F(NewNetwork, SingleValidatorPeersAndZeroFounderAllocation) {
  auto r = run_node({"new-network", "--out", out(), "--validators", "1", "--supply", "10000", "--stake", "10000"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no other nodes, the header is followed by an empty line.
  EXPECT_EQ(slurp(out() + "/node1/peers.txt"), "# Addresses of other nodes to connect to, one per line.\n\n");
  auto genesis = ledger::parse_genesis_json(slurp(out() + "/node1/genesis.json"));
  EXPECT_EQ(genesis->allocations[0].second, 0u);
}

// Each case must be refused with its exact message and exit status: 2 for an option that cannot be
// parsed, 1 for values that conflict or break a rule. No case may create the target folder.
TEST_F(NewNetwork, RefusalsInOrder) {
  fs::create_directories(out("exists"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  // No case ever creates this folder, which the loop checks after every run.
  const std::string n = out("fresh");
  const std::vector<Case> cases = {
      {{"--out", out("exists")}, "error: " + out("exists") + " already exists; choose a new folder or remove it first\n", 1},
      {{"--out", n, "--validators", "x"}, "--validators expects a number\n", 2},
      {{"--out", n, "--addresses", "a,b", "--validators", "-1"}, "--validators expects a number\n", 2},
      {{"--out", n, "--unbonding-days", ""}, "--unbonding-days expects a number: cannot parse float from empty string\n",
       2},
      {{"--out", n, "--unbonding-days", "14d"}, "--unbonding-days expects a number: invalid float literal\n", 2},
      {{"--out", n, "--unbonding-days", "1e400"},
       "--unbonding-days expects a number: number too large to fit in target type\n", 2},
      {{"--out", n, "--unbonding-days", "inf"}, "--unbonding-days expects a number: infinity and NaN are not allowed\n",
       2},
      {{"--out", n, "--unbonding-days", "nan"}, "--unbonding-days expects a number: infinity and NaN are not allowed\n",
       2},
      {{"--out", n, "--max-missed-blocks", ""},
       "--max-missed-blocks expects a number: cannot parse integer from empty string\n", 2},
      {{"--out", n, "--max-missed-blocks", "4294967296"},
       "--max-missed-blocks expects a number: number too large to fit in target type\n", 2},
      {{"--out", n, "--supply", "0"}, "error: --supply: Amount must be more than zero\n", 2},
      {{"--out", n, "--addresses", "a,b,c", "--stake", "20000,20000"},
       "error: give one stake for all validators, or one per validator\n", 1},
      {{"--out", n, "--stake", "18446744073710"}, "--stake expects coin amounts: Amount too large\n", 2},
      {{"--out", n, "--stake", "9999.999999"},
       "error: there must be at least one validator, each staking at least the minimum\n", 1},
      {{"--out", n, "--supply", "10", "--stake", "10000"}, "error: the supply is smaller than the validators' stakes\n", 1},
  };
  // Each case is prefixed with the subcommand, and its last argument tags any failure message so
  // the failing case can be found.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"new-network"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Between them, the cases expect 4294967296 (one above the 32-bit maximum) to be too large,
    // and 18446744073710 coins at 1'000'000 units each to exceed 18446744073709551615. A stake of
    // 9999.999999 is expected to fall below the minimum, although 10000 is accepted in the
    // single-validator test.
    auto r = run_node(args);
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.status, c.status) << c.args.back();
    // Every refusal must happen before anything is written to disk.
    EXPECT_FALSE(fs::exists(n));
  }
  // After all the refusals, a fractional unbonding period is accepted and the same folder is
  // created for the first time.
  EXPECT_EQ(run_node({"new-network", "--out", n, "--unbonding-days", "0.5"}).status, 0);
}

TEST_F(NewNetwork, RestartGenesisHasOneValidatorWithTheSeedsKey) {
  const std::string secret = out("secret.hex");
  // The seed file has leading spaces and a trailing newline around 64 hex digits, so the reader
  // must trim whitespace; the digits give a seed of 32 bytes of 0x77.
  std::ofstream(secret) << "  " << std::string(64, '7') << "\n";
  // An upper-case owner address is expected to be accepted.
  const std::string owner(64, 'A'), holder(64, 'b');
  const std::string path = out("restart.json");
  // The balance "skipped" has no '=', and the run is still expected to succeed; the 2.5 coins
  // become 2 whole coins.
  auto r = run_node({"restart-genesis", "--validator-secret", secret, "--owner", owner, "--balances",
                     holder + "=2.5,skipped", "--name", "Again", "--stake", "50000", "--out", path});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --out given, the genesis goes to the file and nothing is printed.
  EXPECT_EQ(r.out, "");
  auto genesis = ledger::parse_genesis_json(slurp(path));
  ASSERT_TRUE(genesis.ok());
  EXPECT_EQ(genesis->name, "Again");
  EXPECT_GE(genesis->chain_id, 268'435'456u);
  ASSERT_EQ(genesis->allocations.size(), 1u);
  // 2 whole coins times 1'000'000 units per coin; the 0.5 is dropped.
  EXPECT_EQ(genesis->allocations[0], std::make_pair(holder, std::uint64_t{2'000'000}));
  auto records = ledger::decode_genesis_validators(genesis->validators);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  crypto::Seed seed;
  seed.fill(0x77);
  EXPECT_EQ((*records)[0].key, crypto::AuthPolicy::single(
                                   crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed).public_key()));
  // 50000 coins times 1'000'000.
  EXPECT_EQ((*records)[0].stake, 50'000'000'000u);

  // A missing required option prints only the option with its placeholder.
  EXPECT_EQ(run_node({"restart-genesis", "--owner", owner}).err, "--validator-secret FILE\n");
  EXPECT_EQ(run_node({"restart-genesis", "--validator-secret", secret}).err, "--owner ADDRESS\n");
  // Half a coin is no whole coin: refused before anything is written.
  const std::string unwritten = out("unwritten.json");
  auto fraction = run_node({"restart-genesis", "--validator-secret", secret, "--owner", owner, "--stake", "0.5",
                            "--out", unwritten});
  EXPECT_EQ(fraction.err, "error: the validator must stake at least one whole coin\n");
  EXPECT_EQ(fraction.status, 1);
  EXPECT_FALSE(fs::exists(unwritten));
  // A file that is not a hex seed is refused with a read error.
  std::ofstream(out("bad.hex")) << "not a seed";
  EXPECT_EQ(run_node({"restart-genesis", "--validator-secret", out("bad.hex"), "--owner", owner}).err,
            "error: cannot read the validator key file\n");
}

}  // namespace
}  // namespace l1::cli
