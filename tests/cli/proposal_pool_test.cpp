// A proposal that cannot hold the whole pool leaves what did not fit
// waiting for the next block, on a one-validator node in the test process.
#include <gtest/gtest.h>

#include "cli/test_network.h"
#include "node/driver.h"
#include "node/submission.h"

namespace l1::cli {
namespace {

using testing::TestFolder;
using testing::TestNetwork;

TEST(ProposalPool, TransactionsThatFindTheBlockFullWaitForTheNext) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  auto node = testing::open_node(net.folder(1));
  ASSERT_TRUE(node);
  MutexLock hold(node->lock());
  node::NodeState& state = node->state();
  // About 3.3 KB each: more than the 4 MiB a block holds.
  constexpr std::uint64_t kCount = 1400;
  for (std::uint64_t n = 0; n < kCount; ++n) {
    const Bytes tx = net.transfer(net.founder(), n, net.founder().address, 1, n == 0);
    ASSERT_TRUE(node::submit_transaction(state, tx)) << n;
  }
  node::start_next_height(state, node::Clock::now());
  ASSERT_EQ(state.tip.height(), 1u) << "a lone validator decides at once";
  const std::size_t included = state.index.tx_count();
  ASSERT_GT(included, 0u);
  ASSERT_LT(included, kCount);
  EXPECT_EQ(state.pool.size(), kCount - included);
  EXPECT_EQ(state.pool.entries().front().tx.body.nonce, included);
}

}  // namespace
}  // namespace l1::cli
