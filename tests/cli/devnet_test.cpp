// The devnet benchmark's output shape and determinism.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command_runner.h"

namespace l1::cli {
namespace {

using testing::run_node;

// Splits on '\n'; a final newline adds no empty element, but a blank line in the middle does.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// The columns that do not depend on timing: block, txs, bytes, bytes/tx.
std::string fixed_columns(const std::string& row) { return row.substr(0, 6 + 1 + 7 + 1 + 10 + 1 + 9); }

TEST(Devnet, SameChainOnEveryRun) {
  const std::vector<std::string> args = {"devnet", "--accounts", "10", "--blocks", "3", "--txs", "20"};
  auto a = run_node(args), b = run_node(args);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  auto la = lines_of(a.out), lb = lines_of(b.out);
  // Nine lines: the account line, the column header, three block rows, a blank line, the state
  // root, one more summary line and the throughput line.
  ASSERT_EQ(la.size(), 9u);
  EXPECT_EQ(la[0], "Generating 10 ML-DSA-65 accounts...");
  EXPECT_EQ(la[1], " block     txs      bytes  bytes/tx   build ms  verify ms verify tps");
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(fixed_columns(la[i]), fixed_columns(lb[i]));
    // Ten accounts cannot send twenty transfers in one block: repeats are left out.
    int txs = std::stoi(la[i].substr(7, 7));
    EXPECT_GT(txs, 0);
    EXPECT_LE(txs, 10);
  }
  EXPECT_EQ(la[5], "");
  EXPECT_EQ(la[6], lb[6]);
  EXPECT_EQ(la[6].substr(0, 13), "state root   ");
  EXPECT_EQ(la[7], lb[7]);
  EXPECT_NE(la[8].find(" tx/s on "), std::string::npos);
}

TEST(Devnet, EmptyBlocksAndNoBlocks) {
  auto empty = run_node({"devnet", "--accounts", "3", "--blocks", "1", "--txs", "0"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  auto rows = lines_of(empty.out);
  ASSERT_GE(rows.size(), 3u);
  // With no transfers, the right-aligned txs column and the last 11-character verify tps column
  // both show 0.
  EXPECT_EQ(rows[2].substr(6, 8), "       0");
  EXPECT_EQ(rows[2].substr(rows[2].size() - 11), "          0");

  auto none = run_node({"devnet", "--accounts", "3", "--blocks", "0"});
  ASSERT_EQ(none.status, 0) << none.err;
  auto l = lines_of(none.out);
  // With no blocks there are no rows, so only six lines remain.
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[4], "transactions 0 in 0 blocks, 0 bytes each on average");

  auto bad = run_node({"devnet", "--blocks", "many"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.err, "--blocks expects a number\n");
}

}  // namespace
}  // namespace l1::cli
