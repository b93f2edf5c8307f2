// The consensus driver's rules through the library, with the clock passed in:
// when heights start, which messages count, how late precommits and evidence
// are kept, and the timeout formula. A node of a four-validator chain whose
// other three validators are played by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "codec/encoding.h"
#include "consensus/message.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "node/chain_store.h"
#include "node/driver.h"
#include "node/node_key.h"
#include "node/startup.h"
#include "node/submission.h"
#include "node/temp_folder.h"
#include "util/hex.h"
#include "validators/vote.h"

namespace l1::node {
namespace {

using namespace std::chrono_literals;
using validators::VoteStep;

constexpr std::uint32_t kChain = 0x5eed;

crypto::Seed seed_of(std::uint8_t n) {
  crypto::Seed seed{};
  seed[0] = n;
  seed[31] = 0xd1;
  return seed;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint8_t i = 0; i < 4; ++i) keys.push_back(NodeKey::from_seed(seed_of(i)));
    user.emplace(crypto::account_keys(seed_of(9), false));
    ledger::Genesis genesis;
    genesis.name = "Driver";
    genesis.ticker = "D";
    genesis.chain_id = kChain;
    std::vector<ledger::ValidatorRecord> records;
    for (const NodeKey& k : keys) {
      ledger::ValidatorRecord r;
      r.key = k.policy;
      r.stake = genesis.rules.min_stake;
      r.owner = k.address;
      records.push_back(r);
    }
    genesis.validators = to_hex(codec::encode(records, "encode validators"));
    genesis.allocations.emplace_back(to_hex(user->address), 1'000'000'000);
    std::ofstream(folder / "genesis.json") << ledger::genesis_json(genesis);
    std::ofstream(folder / "validator-secret.hex") << to_hex(seed_of(0));
    ::unsetenv("L1_VALIDATOR_SECRET");
    NodeOptions options;
    options.data_folder = folder.path();
    auto opened = open_data_folder(options);
    ASSERT_TRUE(opened.ok()) << opened.error();
    node = std::move(*opened);
    start = Clock::now();
    node->last_block = start;
  }

  // Validator v's vote, encoded as it travels.
  Bytes vote(std::size_t v, VoteStep step, std::uint64_t height, std::uint32_t round, const Hash32& block) const {
    const auto index = static_cast<validators::ValidatorIndex>(node->tip.validators().index_of(keys[v].policy).value());
    return consensus::encode_message(
        validators::sign_vote(kChain, step, height, round, block, index, *keys[v].keypairs, keys[v].policy));
  }

  Bytes transfer(std::uint64_t nonce) const {
    ledger::TxBody body{kChain, user->address, nonce, 1'000'000, ledger::Transfer{user->address, 1}};
    return ledger::sign_transaction(std::move(body), *user,
                                    nonce == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo)
        .encode();
  }

  // Commits block 1 with the precommits of the validators listed.
  void commit_first_block(std::initializer_list<std::size_t> signers) {
    const validators::Commit none;
    ledger::BuiltBlock built = ledger::build_block(node->tip, {}, {}, none, wall_clock_ms(),
                                                   node->tip.validators()[node->tip.validators().proposer(0)].policy.address());
    block_hash = built.block.hash();
    std::vector<validators::Vote> votes;
    for (std::size_t v : signers) {
      votes.push_back(*std::get_if<validators::Vote>(&*consensus::decode_message(vote(v, VoteStep::kPrecommit, 1, 0, block_hash))));
    }
    ASSERT_TRUE(commit_block(*node, built.block, validators::build_commit(0, votes, block_hash), start).ok());
  }

  testing::TempFolder folder;
  std::vector<NodeKey> keys;
  std::optional<crypto::AccountKeys> user;
  std::unique_ptr<NodeState> node;
  Clock::time_point start;
  Hash32 block_hash{};
};

TEST(DriverTimeouts, ThreeSecondsToProposeOneToVoteAndHalfASecondPerRoundUpToTwenty) {
  EXPECT_EQ(timeout_after(consensus::Step::kPropose, 0), 3000ms);
  EXPECT_EQ(timeout_after(consensus::Step::kPrevote, 0), 1000ms);
  EXPECT_EQ(timeout_after(consensus::Step::kPrecommit, 3), 2500ms);
  EXPECT_EQ(timeout_after(consensus::Step::kPrevote, 25), 11000ms);
  EXPECT_EQ(timeout_after(consensus::Step::kPropose, 20), 13000ms);
}

// The owner wakes for a tick when next_tick_due says, so a height starts at
// its pacing time exactly, not on the next beat of the owner's pace.
TEST_F(Driver, AHeightStartsWithWorkAndAfterThePacingTime) {
  tick(*node, start + 5s);
  EXPECT_FALSE(node->machine.running()) << "no work, no height";
  EXPECT_EQ(next_tick_due(*node), std::nullopt);

  ASSERT_TRUE(submit_transaction(*node, transfer(0)).ok());
  EXPECT_EQ(next_tick_due(*node), start + 600ms);
  tick(*node, start + 599ms);
  EXPECT_FALSE(node->machine.running());
  tick(*node, start + 600ms);
  EXPECT_TRUE(node->machine.running());
  EXPECT_EQ(node->machine.height(), 1u);
  // Round 0 began: as its proposer (proposal and prevote logged, then in
  // the outbox) or waiting for the proposer (a propose timer).
  if (node->outbox.empty()) {
    ASSERT_EQ(node->timers.size(), 1u);
    EXPECT_EQ(node->timers[0].deadline, start + 600ms + 3s);
  } else {
    EXPECT_GT(std::filesystem::file_size(folder / "wal.bin"), 0u);
  }
  // Once started, only its timers are due.
  std::optional<Clock::time_point> earliest;
  for (const Timer& t : node->timers) {
    if (!earliest || t.deadline < *earliest) earliest = t.deadline;
  }
  EXPECT_EQ(next_tick_due(*node), earliest);
}

TEST_F(Driver, OnlyGenuineMessagesOfTheNextHeightCount) {
  const Hash32 some{1};
  const std::vector<Bytes> foreign{
      vote(1, VoteStep::kPrevote, 2, 0, some),  // tip + 2
      vote(1, VoteStep::kPrevote, 0, 0, some),  // the tip's height, not a precommit for it
      Bytes{1, 2, 3},                           // not a message
  };
  handle_messages(*node, foreign, 0, start);
  EXPECT_FALSE(node->machine.running());
  EXPECT_TRUE(node->outbox.empty());

  // A prevote signed by someone outside the set does not start the height.
  const NodeKey outsider = NodeKey::from_seed(seed_of(7));
  const Bytes forged = consensus::encode_message(
      validators::sign_vote(kChain, VoteStep::kPrevote, 1, 0, some, 1, *outsider.keypairs, outsider.policy));
  handle_messages(*node, std::vector<Bytes>{forged}, 0, start);
  EXPECT_FALSE(node->machine.running());

  // A genuine one starts it at once, pool empty or not, and travels on
  // marked with the peer it came from.
  const Bytes genuine = vote(2, VoteStep::kPrevote, 1, 0, some);
  handle_messages(*node, std::vector<Bytes>{genuine}, 3, start);
  EXPECT_TRUE(node->machine.running());
  const auto from_peer = std::find_if(node->outbox.begin(), node->outbox.end(),
                                      [&](const OutboxEntry& e) { return e.message == genuine; });
  ASSERT_NE(from_peer, node->outbox.end());
  EXPECT_EQ(from_peer->origin, 3u);
}

TEST_F(Driver, ABatchIsReadBeforeTheLockWithoutJunkOrRepeats) {
  const Bytes genuine = vote(2, VoteStep::kPrevote, 1, 0, Hash32{1});
  const Bytes other = vote(1, VoteStep::kPrevote, 1, 0, Hash32{1});
  // A large batch of empty and unreadable entries, and the same vote many times over.
  std::vector<Bytes> batch(100'000);
  batch.push_back(Bytes{1, 2, 3});
  for (int i = 0; i < 50; ++i) batch.push_back(genuine);
  batch.push_back(other);
  std::vector<ReceivedMessage> read = read_messages(std::move(batch));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].bytes, genuine);
  EXPECT_EQ(read[1].bytes, other);
  handle_messages(*node, read, 0, start);
  EXPECT_TRUE(node->machine.running());
  EXPECT_EQ(std::count_if(node->outbox.begin(), node->outbox.end(),
                          [&](const OutboxEntry& e) { return e.message == genuine; }),
            1);
}

TEST_F(Driver, TheStoredCertificateGetsThisNodesOwnPrecommit) {
  commit_first_block({1, 2, 3});
  ASSERT_TRUE(node->tip_commit);
  ASSERT_EQ(node->tip_commit->commit.signatures.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(node->tip_commit->commit.signatures[i].validator, i);
  // After the commit: nothing of the finished height is left.
  EXPECT_EQ(std::filesystem::file_size(folder / "wal.bin"), 0u);
  EXPECT_TRUE(node->outbox.empty());
  EXPECT_TRUE(node->timers.empty());
}

TEST_F(Driver, LatePrecommitsGrowTheTipCommitOnce) {
  commit_first_block({0, 1, 2});
  ASSERT_EQ(node->tip_commit->commit.signatures.size(), 3u);
  const Bytes late = vote(3, VoteStep::kPrecommit, 1, 0, block_hash);
  handle_messages(*node, std::vector<Bytes>{late}, 0, start);
  EXPECT_EQ(node->tip_commit->commit.signatures.size(), 4u);
  const validators::Commit grown = node->tip_commit->commit;
  handle_messages(*node, std::vector<Bytes>{late}, 0, start);
  EXPECT_EQ(node->tip_commit->commit, grown);
  // A precommit for another block at the tip's height changes nothing.
  handle_messages(*node, std::vector<Bytes>{vote(3, VoteStep::kPrecommit, 1, 1, Hash32{9})}, 0, start);
  EXPECT_EQ(node->tip_commit->commit, grown);
}

TEST_F(Driver, EvidenceIsKeptOncePerValidatorAndOnlyWhenItHolds) {
  auto evidence_vote = [&](const Hash32& block) {
    return ledger::EvidenceVote::from(validators::sign_vote(kChain, VoteStep::kPrevote, 1, 0, block, 1,
                                                            *keys[1].keypairs, keys[1].policy));
  };
  const ledger::Evidence double_sign{keys[1].address, evidence_vote(Hash32{1}), evidence_vote(Hash32{2})};
  const ledger::Evidence agreeing{keys[1].address, evidence_vote(Hash32{1}), evidence_vote(Hash32{1})};
  EXPECT_FALSE(record_evidence(*node, agreeing));
  EXPECT_TRUE(record_evidence(*node, double_sign));
  EXPECT_FALSE(record_evidence(*node, double_sign)) << "a second proof against the same validator";
  EXPECT_EQ(node->evidence.size(), 1u);
  // Pending evidence is work: the next height starts once paced.
  tick(*node, start + 600ms);
  EXPECT_TRUE(node->machine.running());
}

}  // namespace
}  // namespace l1::node
