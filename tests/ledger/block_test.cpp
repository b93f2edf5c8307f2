// Blocks against a small chain: every refusal in its place in the check
// order, all-or-nothing import, building from the pool's candidates, the
// judgement a validator makes before voting, and the staking work of a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/execution/witness_memo.h"
#include "ledger/records/account.h"
#include "ledger/records/block.h"
#include "ledger/records/block_error.h"
#include "ledger/records/evidence.h"
#include "ledger/records/limits.h"
#include "ledger/records/params.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/chain_tip.h"
#include "ledger/state/fixed_entries.h"
#include "validators/commit.h"
#include "validators/vote.h"

namespace l1::ledger {

// Reaches a tip's state directly, to set up states that no block leads to.
struct ChainTipTestAccess {
  // Returned by reference, so a caller such as write_account changes the tip's own state and not a
  // copy.
  static state::StateTree& state(ChainTip& tip) { return tip.state_; }
};

namespace {

using validators::Commit;
using validators::VoteStep;

// Chain id put in every header, vote and transaction body here; a header carrying kChain + 1 is
// refused as the wrong chain.
constexpr std::uint32_t kChain = 0x1c0ffee;
// Balance of users 0 to 2 at genesis, in amount units.
constexpr Amount kStartBalance = 1'000'000'000;
constexpr std::size_t kUsers = 4;

// Every byte of the seed is set to fill, so the same fill always yields the same keys across calls
// and tests.
crypto::AccountKeys keys_from(std::uint8_t fill) {
  crypto::Seed seed;
  seed.fill(fill);
  return crypto::account_keys(seed, false);
}

// Validator 0 holds nearly all the power, so its precommit alone decides.
const crypto::AccountKeys& validator(std::size_t i) {
  // Built once, on the first call; fills 0xa0 to 0xa2 give three validators, and at() throws for
  // any i above 2. Only validator 0 is in the genesis registry unless a test's adjust adds others.
  static const std::vector<crypto::AccountKeys> keys = [] {
    std::vector<crypto::AccountKeys> out;
    out.push_back(keys_from(0xa0));
    out.push_back(keys_from(0xa1));
    out.push_back(keys_from(0xa2));
    return out;
  }();
  return keys.at(i);
}

const crypto::AccountKeys& user(std::size_t i) {
  // Users come from fills 0x10 to 0x13, apart from the validators' fills.
  static const std::vector<crypto::AccountKeys> keys = [] {
    std::vector<crypto::AccountKeys> out;
    for (std::size_t k = 0; k < kUsers; ++k) out.push_back(keys_from(static_cast<std::uint8_t>(0x10 + k)));
    return out;
  }();
  return keys.at(i);
}

// max_block_txs of 4 lets the three base transfers plus one more reach the limit exactly, and five
// exceed it.
Params test_params() {
  Params p;
  p.min_stake = 1'000;
  p.unbonding = 1'000;
  p.max_missed_blocks = 100;
  p.double_sign_slash = 500;
  p.max_block_txs = 4;
  return p;
}

// Builds a registry record for validator v with the given stake; tests that need an owner or a
// jailed record overwrite those fields afterwards.
ValidatorRecord record_of(std::size_t v, Amount stake) {
  return ValidatorRecord{validator(v).policy, stake, validator(v).address, false, 0, 0};
}

// Users 0..2 hold kStartBalance; user 3 and the validators hold nothing. The
// tip runs under `params`; the state stores test_params() either way.
ChainTip genesis_tip(const std::function<void(Registry&)>& adjust = {}, const Params& params = test_params()) {
  // The registry is written after adjust runs and the root is taken after every write, so the
  // genesis header commits to the final adjusted state.
  state::StateTree tree;
  for (std::size_t i = 0; i < 3; ++i) store_account(tree, user(i).address, Account{kStartBalance, 0, std::nullopt});
  Registry registry;
  registry.validators.push_back(record_of(0, 1'000'000));
  if (adjust) adjust(registry);
  write_registry(tree, registry);
  write_params(tree, test_params());
  Header genesis;
  genesis.version = kGenesisVersion;
  genesis.chain_id = kChain;
  genesis.state_root = tree.root();
  // params is passed separately from the state, so a test can run the tip with a larger
  // max_block_txs while the stored params stay test_params().
  return ChainTip(std::move(tree), params, kChain, genesis);
}

// The fourth field is the maximum fee, 20'000; the transfers here pay their size as fee, which
// stays under it.
TxBody body(std::size_t from, std::uint64_t nonce, Action action) {
  return TxBody{kChain, user(from).address, nonce, 20'000, std::move(action)};
}

// The sender's first transaction reveals its policy.
Transaction signed_tx(TxBody b, const crypto::AccountKeys& keys, RevealPolicy reveal) {
  return sign_transaction(std::move(b), keys, reveal);
}

// Only nonce 0 reveals the policy, so a sender's later transfers carry no policy.
Transaction transfer(std::size_t from, std::uint64_t nonce, std::size_t to, Amount amount) {
  return signed_tx(body(from, nonce, Transfer{user(to).address, amount}), user(from),
                   nonce == 0 ? RevealPolicy::kYes : RevealPolicy::kNo);
}

// Candidates point into txs, which outlives the call. The proposer is always validator 0, and the
// default empty last_commit is what block 1 must carry.
BuiltBlock build(ChainTip& tip, const std::vector<Transaction>& txs, std::uint64_t time,
                 const Commit& last_commit = {}, std::span<const Evidence> evidence = {}) {
  std::vector<Candidate> candidates;
  for (const Transaction& tx : txs) candidates.push_back({&tx, nullptr});
  return build_block(tip, candidates, evidence, last_commit, time, validator(0).address);
}

// Validator 0's precommit for the block, which is a quorum by itself.
Commit commit_for(const Block& block) {
  // Signed at height and round 0 for this exact block hash, so it must be taken after any change
  // the test makes to the block.
  const Hash32 hash = block.hash();
  validators::Vote vote = validators::sign_vote(kChain, VoteStep::kPrecommit, block.header.height, 0, hash, 0,
                                                validator(0).keypairs, validator(0).policy);
  return validators::build_commit(0, std::span(&vote, 1), hash);
}

// Recomputes the header's commitments to the body after a test changed it.
void seal(Block& b) {
  // Without this, a changed body trips the transaction, witness or evidence root check first, and
  // the check a case targets is never reached.
  b.header.last_commit = b.last_commit.hash();
  b.header.evidence_root = b.evidence_root();
  b.header.tx_root = b.tx_root();
  b.header.witness_root = b.witness_root();
}

// A prevote at round 0; two of these from one validator at one height with different hashes make a
// double sign, while equal hashes give evidence whose votes agree.
EvidenceVote evidence_vote(std::size_t v, std::uint64_t height, std::optional<Hash32> block) {
  return EvidenceVote::from(validators::sign_vote(kChain, VoteStep::kPrevote, height, 0, block, 0,
                                                  validator(v).keypairs, validator(v).policy));
}

// Hash with every byte set to fill; filled(1) and filled(2) give two different block hashes for
// conflicting votes.
Hash32 filled(std::uint8_t fill) {
  Hash32 h;
  h.fill(fill);
  return h;
}

// What import must leave untouched when it refuses a block.
struct TipSnapshot {
  Hash32 hash;
  std::uint64_t height;
  std::uint64_t timestamp;
  std::uint32_t version;
  Hash32 root;
  validators::ValidatorSet validators;
  validators::ValidatorSet last_validators;

  // Captures every part of the tip an import can move, so comparing snapshots shows that a refused
  // import changed nothing.
  explicit TipSnapshot(const ChainTip& t)
      : hash(t.hash()), height(t.height()), timestamp(t.timestamp()), version(t.version()), root(t.state().root()),
        validators(t.validators()), last_validators(t.last_validators()) {}
  // Defaulted, so equality compares every field, validator sets included.
  bool operator==(const TipSnapshot&) const = default;
};

// Folds success and failure into one string, so each case compares a single value.
std::string import_error(ChainTip& tip, const Block& block, const Commit& commit) {
  auto imported = import_block(tip, block, commit);
  return imported ? std::string("imported") : imported.error().text();
}

class BlockTest : public ::testing::Test {
 protected:
  // Three transfers signed once for the suite: user 0 at nonces 0 and 1, and user 1 at nonce 0.
  // User 1 receives 100 before sending 200, and user 0 ends at nonce 2.
  static void SetUpTestSuite() {
    base_txs_ = new std::vector<Transaction>{transfer(0, 0, 1, 100), transfer(1, 0, 2, 200), transfer(0, 1, 2, 300)};
  }
  static void TearDownTestSuite() { delete base_txs_; }
  static const std::vector<Transaction>& base_txs() { return *base_txs_; }

 private:
  static std::vector<Transaction>* base_txs_;
};

// Stays null until SetUpTestSuite runs.
std::vector<Transaction>* BlockTest::base_txs_ = nullptr;

TEST(BlockError, Texts) {
  const struct {
    BlockError error;
    const char* text;
  } cases[] = {
      {BlockError::unsupported_version(4), "block uses protocol version 4, which this software does not implement"},
      {BlockError::of(BlockErrorKind::kChainId), "wrong chain id"},
      {BlockError::height(4, 6), "height 6 does not extend tip height 4"},
      {BlockError::of(BlockErrorKind::kParent), "parent hash does not match the tip"},
      {BlockError::of(BlockErrorKind::kTimestamp), "timestamp does not advance"},
      {BlockError::of(BlockErrorKind::kProposer), "proposer is not a validator"},
      {BlockError::of(BlockErrorKind::kCommit), "block is not signed by more than two-thirds of the validators"},
      {BlockError::of(BlockErrorKind::kLastCommit), "the signatures carried for the previous block are not valid"},
      {BlockError::evidence(3, "the two votes agree"), "evidence 3 invalid: the two votes agree"},
      {BlockError::of(BlockErrorKind::kTooLarge), "too many transactions or pieces of evidence"},
      {BlockError::shape(3, 2), "block has 3 bodies but 2 witnesses"},
      {BlockError::of(BlockErrorKind::kTxRoot), "transaction root mismatch"},
      {BlockError::of(BlockErrorKind::kWitnessRoot), "witness root mismatch"},
      {BlockError::transaction(2, TxError::nonce(1, 7)), "transaction 2 invalid: nonce 7 does not match account nonce 1"},
      {BlockError::of(BlockErrorKind::kStateRoot), "state root mismatch"},
  };
  // Ties the table to the number of kinds, so adding a kind without a case here fails to compile.
  static_assert(sizeof(cases) / sizeof(cases[0]) == kBlockErrorKinds);
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text) << c.error;
}

// Each case breaks one thing in an otherwise valid block 1 (re-sealing the
// header where the break would otherwise trip an earlier check) and imports
// it with a genuine commit: the refusal names that thing and nothing changes.
TEST_F(BlockTest, EachRefusalInItsPlaceLeavesTheTipAlone) {
  // Built at time 1'000 on the genesis tip; each case below works on its own copy.
  ChainTip tip = genesis_tip();
  const Block base = build(tip, base_txs(), 1'000).block;
  ASSERT_EQ(base.bodies.size(), 3u);

  // Two identical votes by validator 0: well formed, but not a double sign.
  const Evidence agreeing{validator(0).address, evidence_vote(0, 1, filled(1)), evidence_vote(0, 1, filled(1))};
  struct Case {
    const char* name;
    std::function<void(Block&)> change;
    std::string text;
    // When true the block is imported with an empty Commit instead of validator 0's precommit.
    bool empty_commit = false;
  };
  const std::vector<Case> cases = {
      {"version 4", [](Block& b) { b.header.version = 4; },
       "block uses protocol version 4, which this software does not implement"},
      {"chain id", [](Block& b) { b.header.chain_id = kChain + 1; }, "wrong chain id"},
      {"height", [](Block& b) { b.header.height = 2; }, "height 2 does not extend tip height 0"},
      {"parent", [](Block& b) { b.header.parent[0] ^= 1; }, "parent hash does not match the tip"},
      {"timestamp equal to the tip's", [](Block& b) { b.header.timestamp = 0; }, "timestamp does not advance"},
      {"proposer", [](Block& b) { b.header.proposer = user(0).address; }, "proposer is not a validator"},
      {"commit", [](Block&) {}, "block is not signed by more than two-thirds of the validators", true},
      {"block 1 carrying a signature",
       [](Block& b) {
         // Block 1 must carry an empty commit; resealing updates header.last_commit so that only
         // this rule is broken.
         b.last_commit = commit_for(b);
         seal(b);
       },
       "the signatures carried for the previous block are not valid"},
      {"block 1 carrying round 1",
       [](Block& b) {
         b.last_commit.round = 1;
         seal(b);
       },
       "the signatures carried for the previous block are not valid"},
      {"last-commit hash", [](Block& b) { b.header.last_commit[0] ^= 1; },
       "the signatures carried for the previous block are not valid"},
      {"17 pieces of evidence",
       [&](Block& b) {
         // Seventeen pieces trip the size check, which comes before the evidence itself is
         // examined, so the agreeing votes are never judged.
         b.evidence.assign(17, agreeing);
         seal(b);
       },
       "too many transactions or pieces of evidence"},
      {"max_block_txs + 1 transactions",
       [](Block& b) {
         // Duplicates the first transaction until there are five, one over max_block_txs; the
         // duplicates would also fail on nonce, but the size check comes first.
         while (b.bodies.size() < 5) {
           b.bodies.push_back(b.bodies[0]);
           b.witnesses.push_back(b.witnesses[0]);
         }
         seal(b);
       },
       "too many transactions or pieces of evidence"},
      {"evidence root", [](Block& b) { b.header.evidence_root[0] ^= 1; }, "evidence 0 invalid: evidence root mismatch"},
      {"shape",
       [](Block& b) {
         // Leaves three bodies and two witnesses, matching the expected "3 bodies but 2
         // witnesses".
         b.witnesses.pop_back();
         seal(b);
       },
       "block has 3 bodies but 2 witnesses"},
      {"two transactions swapped",
       [](Block& b) {
         // Not resealed: the transaction root no longer matches the new order.
         std::swap(b.bodies[0], b.bodies[1]);
         std::swap(b.witnesses[0], b.witnesses[1]);
       },
       "transaction root mismatch"},
      {"two witnesses swapped between identical bodies",
       [](Block& b) {
         // Makes bodies 0 and 1 identical with witness 1 lacking a policy, seals, then swaps the
         // witnesses: the transaction root still matches because the bodies are equal, and only
         // the witness root differs.
         b.bodies[1] = b.bodies[0];
         b.witnesses[1] = b.witnesses[0];
         b.witnesses[1].policy.reset();
         seal(b);
         std::swap(b.witnesses[0], b.witnesses[1]);
       },
       "witness root mismatch"},
      {"evidence whose votes agree",
       [&](Block& b) {
         b.evidence = {agreeing};
         seal(b);
       },
       "evidence 0 invalid: the two votes agree"},
      {"first reveal is another account's policy",
       [](Block& b) {
         // User 0's first transaction now reveals user 1's policy, which does not match user 0's
         // address.
         b.witnesses[0].policy = user(1).policy;
         seal(b);
       },
       "transaction 0 invalid: revealed policy does not match the sender address or is malformed"},
      {"first reveal is malformed",
       [](Block& b) {
         // A threshold of zero makes the revealed policy malformed.
         b.witnesses[0].policy->threshold = 0;
         seal(b);
       },
       "transaction 0 invalid: revealed policy does not match the sender address or is malformed"},
      {"third transaction with a wrong nonce",
       [](Block& b) {
         // After transactions 0 and 1, user 0's account nonce is 1, so nonce 7 is refused at index
         // 2.
         const Transaction bad = transfer(0, 7, 2, 300);
         b.bodies[2] = bad.body;
         b.witnesses[2] = bad.witness;
         seal(b);
       },
       "transaction 2 invalid: nonce 7 does not match account nonce 1"},
      {"state root", [](Block& b) { b.header.state_root[0] ^= 1; }, "state root mismatch"},
  };

  // Each case starts from a fresh copy of base, and the snapshot must still equal this one after
  // every refusal.
  const TipSnapshot before(tip);
  for (const Case& c : cases) {
    Block b = base;
    c.change(b);
    EXPECT_EQ(import_error(tip, b, c.empty_commit ? Commit{} : commit_for(b)), c.text) << c.name;
    EXPECT_EQ(TipSnapshot(tip), before) << c.name;
  }
  // The unbroken block still goes in afterwards.
  EXPECT_EQ(import_error(tip, base, commit_for(base)), "imported");
  // The state root changing shows the valid block really applied after all the refusals.
  EXPECT_NE(tip.state().root(), before.root);
}

// Signatures are checked on the worker pool while the transactions apply in
// order; the refusal is still the first in the check order.
TEST_F(BlockTest, SignatureRefusalsKeepTheirPlaceInTheOrder) {
  ChainTip tip = genesis_tip();
  const Block base = build(tip, base_txs(), 1'000).block;
  auto replace = [](Block& b, std::size_t i, const Transaction& tx) {
    b.bodies[i] = tx.body;
    b.witnesses[i] = tx.witness;
  };
  // Flipping one bit at byte 100 of the first signature forges it while the body and its roots
  // stay unchanged.
  auto forge = [](Block& b, std::size_t i) { b.witnesses[i].sigs[0].signature.bytes[100] ^= 1; };
  const std::string bad_signature = "invalid: signatures do not satisfy the account policy";
  struct Case {
    const char* name;
    std::function<void(Block&)> change;
    std::string text;
    bool empty_commit = false;
  };
  const std::vector<Case> cases = {
      {"forged first, wrong nonce last",
       [&](Block& b) {
         // The forgery at index 0 is reported even though the bad nonce at index 2 may be found
         // first in parallel.
         forge(b, 0);
         replace(b, 2, transfer(0, 7, 2, 300));
         seal(b);
       },
       "transaction 0 " + bad_signature},
      {"forged and wrong nonce in one transaction",
       [&](Block& b) {
         // Within one transaction the signature refusal wins over the nonce refusal.
         replace(b, 2, transfer(0, 7, 2, 300));
         forge(b, 2);
         seal(b);
       },
       "transaction 2 " + bad_signature},
      {"wrong nonce before a forged one",
       [&](Block& b) {
         // User 1's account nonce is 0, so nonce 5 at index 1 is refused before the forgery at
         // index 2.
         replace(b, 1, signed_tx(body(1, 5, Transfer{user(2).address, 200}), user(1), RevealPolicy::kYes));
         forge(b, 2);
         seal(b);
       },
       "transaction 1 invalid: nonce 5 does not match account nonce 0"},
      {"forged before a wrong state root",
       [&](Block& b) {
         // The state root is broken after sealing, yet the signature refusal at index 1 is
         // reported first.
         forge(b, 1);
         seal(b);
         b.header.state_root[0] ^= 1;
       },
       "transaction 1 " + bad_signature},
      {"forged under a wrong tx root",
       [&](Block& b) {
         // The transaction root is checked before any signature, so this refusal wins over the
         // forgery.
         forge(b, 0);
         seal(b);
         b.header.tx_root[0] ^= 1;
       },
       "transaction root mismatch"},
      {"forged without a quorum",
       [&](Block& b) {
         // The commit check comes before any transaction, so the forgery is never reached.
         forge(b, 0);
         seal(b);
       },
       "block is not signed by more than two-thirds of the validators", true},
  };
  const TipSnapshot before(tip);
  for (const Case& c : cases) {
    Block b = base;
    c.change(b);
    EXPECT_EQ(import_error(tip, b, c.empty_commit ? Commit{} : commit_for(b)), c.text) << c.name;
    EXPECT_EQ(TipSnapshot(tip), before) << c.name;
    // Judging at clock 1'000 refuses every one of these blocks too.
    EXPECT_FALSE(judge_block(tip, b, 1'000)) << c.name;
  }

  // Above height 1 the carried commit's signatures are checked on the pool
  // too, and still come before the size check.
  ASSERT_EQ(import_error(tip, base, commit_for(base)), "imported");
  // Block 2 carries a commit with one flipped bit and seventeen pieces of evidence; the carried
  // commit's refusal must come before the size refusal.
  Block b2 = build(tip, {}, 2'000, commit_for(base)).block;
  b2.last_commit.signatures[0].signatures[0].signature.bytes[100] ^= 1;
  const Evidence agreeing{validator(0).address, evidence_vote(0, 1, filled(1)), evidence_vote(0, 1, filled(1))};
  b2.evidence.assign(17, agreeing);
  seal(b2);
  EXPECT_EQ(import_error(tip, b2, commit_for(b2)), "the signatures carried for the previous block are not valid");
}

TEST_F(BlockTest, ImportMovesTheTipAndAppliesTheTransactions) {
  ChainTip tip = genesis_tip();
  const validators::ValidatorSet genesis_set = tip.validators();
  // The genesis header has version 2, so block 1 may too.
  Block b1 = build(tip, base_txs(), 1'000).block;
  // Built blocks use kBlockVersion; block 1 may keep the genesis version, and block 2 then moves
  // the tip up to kBlockVersion.
  b1.header.version = kGenesisVersion;
  const Commit c1 = commit_for(b1);
  auto receipts = import_block(tip, b1, c1);
  ASSERT_TRUE(receipts) << receipts.error();
  EXPECT_EQ(receipts->size(), 3u);

  EXPECT_EQ(tip.hash(), b1.hash());
  EXPECT_EQ(tip.height(), 1u);
  EXPECT_EQ(tip.timestamp(), 1'000u);
  EXPECT_EQ(tip.version(), kGenesisVersion);
  EXPECT_EQ(tip.last_validators(), genesis_set);
  EXPECT_EQ(tip.state().root(), b1.header.state_root);
  EXPECT_EQ(read_receipts_root(tip.state()), receipts_root(*receipts));
  // Each paid its size as fee to the proposer, who had nothing.
  const Account proposer = read_account(tip.state(), validator(0).address);
  std::uint64_t fees = 0;
  // Fees add up the sizes of all three transfers, which validator 0 collects as proposer starting
  // from zero.
  for (const Transaction& tx : base_txs()) fees += tx.size();
  EXPECT_EQ(proposer.balance, fees);
  EXPECT_EQ(read_account(tip.state(), user(1).address).balance, kStartBalance + 100 - 200 - base_txs()[1].size());
  // User 2 receives 200 from user 1 and 300 from user 0, 500 in all.
  EXPECT_EQ(read_account(tip.state(), user(2).address).balance, kStartBalance + 500);
  EXPECT_EQ(read_account(tip.state(), user(0).address).nonce, 2u);

  // Above height 1 the carried commit must prove the tip.
  Block empty_carry = build(tip, {}, 2'000).block;
  EXPECT_EQ(import_error(tip, empty_carry, commit_for(empty_carry)),
            "the signatures carried for the previous block are not valid");
  Block b2 = build(tip, {}, 2'000, c1).block;
  EXPECT_EQ(import_error(tip, b2, commit_for(b2)), "imported");
  EXPECT_EQ(tip.version(), kBlockVersion);
  // An empty block still writes its (zero) receipts root.
  EXPECT_EQ(read_receipts_root(tip.state()), Hash32{});

  // Versions never go down.
  Block b3 = build(tip, {}, 3'000, commit_for(b2)).block;
  // Going back to the genesis version after kBlockVersion is refused with the unsupported-version
  // text.
  b3.header.version = kGenesisVersion;
  EXPECT_EQ(import_error(tip, b3, commit_for(b3)),
            "block uses protocol version 2, which this software does not implement");
}

// An import keeps the accounts it decoded for the next block; a state changed
// in between must be read afresh.
TEST_F(BlockTest, AccountsKeptBetweenImportsFollowTheState) {
  // Both tips import block 1 and so may hold accounts decoded from it; the direct write below
  // changes user 1 to 5'000'000 at nonce 1 behind those accounts.
  ChainTip proposer = genesis_tip();
  ChainTip follower = genesis_tip();
  const Block b1 = build(proposer, base_txs(), 1'000).block;
  const Commit c1 = commit_for(b1);
  ASSERT_EQ(import_error(proposer, b1, c1), "imported");
  ASSERT_EQ(import_error(follower, b1, c1), "imported");

  for (ChainTip* tip : {&proposer, &follower}) {
    write_account(ChainTipTestAccess::state(*tip), user(1).address, Account{5'000'000, 1, user(1).policy});
  }
  const Block b2 = build(proposer, {transfer(1, 1, 2, 7), transfer(2, 0, 0, 9)}, 2'000, c1).block;
  ASSERT_EQ(b2.bodies.size(), 2u);
  EXPECT_EQ(import_error(follower, b2, commit_for(b2)), "imported");
  // The follower must charge the written balance: 5'000'000 minus the 7 sent and the transfer's
  // size as fee.
  EXPECT_EQ(read_account(follower.state(), user(1).address).balance,
            5'000'000 - 7 - transfer(1, 1, 2, 7).size());
  ASSERT_EQ(import_error(proposer, b2, commit_for(b2)), "imported");
  const Block b3 = build(proposer, {transfer(0, 2, 1, 11)}, 3'000, commit_for(b2)).block;
  ASSERT_EQ(b3.bodies.size(), 1u);
  // User 0's key, verified in the first block, now lends its digest: a bad
  // signature under it is still refused.
  Block forged = b3;
  // User 0's policy was checked in block 1; a forged signature in block 3 must still be refused.
  forged.witnesses[0].sigs[0].signature.bytes[100] ^= 1;
  seal(forged);
  EXPECT_EQ(import_error(follower, forged, commit_for(forged)),
            "transaction 0 invalid: signatures do not satisfy the account policy");
  EXPECT_EQ(import_error(follower, b3, commit_for(b3)), "imported");
  EXPECT_EQ(follower.state().root(), b3.header.state_root);
}

TEST_F(BlockTest, MaxBlockTxsTransactionsPass) {
  ChainTip tip = genesis_tip();
  std::vector<Transaction> four = base_txs();
  // A fourth transfer, from user 2 to user 3, brings the block to exactly max_block_txs.
  four.push_back(transfer(2, 0, 3, 1));
  const Block b = build(tip, four, 1'000).block;
  ASSERT_EQ(b.bodies.size(), test_params().max_block_txs);
  EXPECT_EQ(import_error(tip, b, commit_for(b)), "imported");
}

// The signatures are pre-checked against the state before the block; a
// transaction whose sender's policy changed earlier in the block must be
// judged against the new policy, in both directions.
TEST_F(BlockTest, PolicyChangedEarlierInTheBlockDecides) {
  // set_policy moves user 0 to user 3's policy; with_new_key is signed under that policy at nonce
  // 1, with_old_key under user 0's own keys.
  const crypto::AccountKeys& replacement = user(3);
  const Transaction set_policy = signed_tx(body(0, 0, SetPolicy{replacement.policy}), user(0), RevealPolicy::kYes);
  const Transaction with_new_key = signed_tx(body(0, 1, Transfer{user(1).address, 5}), replacement, RevealPolicy::kNo);
  const Transaction with_old_key = transfer(0, 1, 1, 5);

  {
    ChainTip tip = genesis_tip();
    // Checked against the state before the block, with_new_key would fail; both must go in.
    const BuiltBlock built = build(tip, {set_policy, with_new_key}, 1'000);
    EXPECT_TRUE(built.refused.empty());
    EXPECT_EQ(import_error(tip, built.block, commit_for(built.block)), "imported");
  }
  {
    ChainTip tip = genesis_tip();
    // The builder refuses the old-key transfer at index 1 as a bad signature.
    const BuiltBlock built = build(tip, {set_policy, with_old_key}, 1'000);
    ASSERT_EQ(built.refused.size(), 1u);
    EXPECT_EQ(built.refused[0].index, 1u);
    EXPECT_EQ(built.refused[0].error.kind, TxErrorKind::kBadSignature);

    // Appended anyway and resealed, so import judges it and names transaction 1.
    Block forced = built.block;
    forced.bodies.push_back(with_old_key.body);
    forced.witnesses.push_back(with_old_key.witness);
    seal(forced);
    EXPECT_EQ(import_error(tip, forced, commit_for(forced)),
              "transaction 1 invalid: signatures do not satisfy the account policy");
  }
}

// Only the first max_block_txs candidates are considered. In the second case the first four hold
// one bad nonce, so three go in and transfer(0, 1, 3, 1) is neither included nor refused.
TEST_F(BlockTest, BuildingTakesTheFirstMaxBlockTxsAndLeavesRefusedOnesOut) {
  const Transaction bad_nonce = signed_tx(body(1, 5, Transfer{user(0).address, 1}), user(1), RevealPolicy::kYes);
  const struct {
    const char* name;
    std::vector<Transaction> candidates;
    std::size_t included;
    std::vector<std::size_t> refused;
  } cases[] = {
      {"all valid, six offered",
       {transfer(0, 0, 3, 1), transfer(1, 0, 3, 1), transfer(2, 0, 3, 1), transfer(0, 1, 3, 1), transfer(1, 1, 3, 1),
        transfer(2, 1, 3, 1)},
       4,
       {}},
      {"one refused among the first four",
       {transfer(0, 0, 3, 1), bad_nonce, transfer(1, 0, 3, 1), transfer(2, 0, 3, 1), transfer(0, 1, 3, 1)},
       3,
       {1}},
  };
  for (const auto& c : cases) {
    ChainTip tip = genesis_tip();
    const Hash32 root = tip.state().root();
    const BuiltBlock built = build(tip, c.candidates, 1'000);
    // Building must leave the tip's state as it was.
    EXPECT_EQ(tip.state().root(), root) << c.name;
    ASSERT_EQ(built.block.bodies.size(), c.included) << c.name;
    EXPECT_EQ(built.receipts.size(), c.included) << c.name;
    std::vector<std::size_t> refused;
    for (const RefusedCandidate& r : built.refused) refused.push_back(r.index);
    EXPECT_EQ(refused, c.refused) << c.name;
    // The included ones are the leading candidates that were not refused.
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.included; ++i, ++next) {
      while (std::find(c.refused.begin(), c.refused.end(), next) != c.refused.end()) ++next;
      EXPECT_EQ(built.block.bodies[i], c.candidates[next].body) << c.name << " #" << i;
    }
    EXPECT_EQ(import_error(tip, built.block, commit_for(built.block)), "imported") << c.name;
  }
  ChainTip tip = genesis_tip();
  const BuiltBlock built = build(tip, {transfer(0, 0, 3, 1), bad_nonce}, 1'000);
  ASSERT_EQ(built.refused.size(), 1u);
  // User 1's account nonce is 0 and the candidate's is 5, hence nonce(0, 5).
  EXPECT_EQ(built.refused[0].error, TxError::nonce(0, 5));
}

// A candidate that no longer fits in the block's bytes is refused for that
// before any signature work, and a later one that fits still goes in.
TEST_F(BlockTest, BuildingRefusesWhatNoLongerFitsBeforeItsSignatures) {
  Params params = test_params();
  // Raised so that only the byte limit kMaxBlockTxBytes binds.
  params.max_block_txs = 40;
  ChainTip tip = genesis_tip({}, params);
  // Deploys that pay exactly their base fee, so they run with no gas.
  auto deploy = [](std::size_t from, std::uint64_t nonce, std::size_t code) {
    const RevealPolicy reveal = nonce == 0 ? RevealPolicy::kYes : RevealPolicy::kNo;
    TxBody b{kChain, user(from).address, nonce, 0, Deploy{Bytes(code, 0x5a), {}, 0}};
    b.max_fee = signed_tx(b, user(from), reveal).size();
    return signed_tx(std::move(b), user(from), reveal);
  };
  std::vector<Transaction> candidates;
  std::uint64_t nonce[3] = {0, 0, 0};
  std::uint64_t bytes = 0;
  // Fill until less than one more filler fits, but a transfer still does.
  for (std::size_t from = 0;; from = (from + 1) % 3) {
    Transaction filler = deploy(from, nonce[from], 110'000);
    if (bytes + filler.size() + 10'000 > kMaxBlockTxBytes) break;
    bytes += filler.size();
    ++nonce[from];
    candidates.push_back(std::move(filler));
  }
  const std::size_t fitting = candidates.size();
  // The oversized deploy is also forged; being refused as block full, not bad signature, shows the
  // size check ran first.
  Transaction too_big = deploy(2, nonce[2], 127'000);
  too_big.witness.sigs[0].signature.bytes[100] ^= 1;
  candidates.push_back(too_big);
  // User 0's transfer at its next nonce still fits after the refused deploy.
  candidates.push_back(signed_tx(body(0, nonce[0], Transfer{user(3).address, 1}), user(0), RevealPolicy::kNo));
  ASSERT_GT(bytes + too_big.size(), kMaxBlockTxBytes);
  ASSERT_LE(bytes + candidates.back().size(), kMaxBlockTxBytes);
  ASSERT_LE(candidates.size(), tip.params().max_block_txs);

  const BuiltBlock built = build(tip, candidates, 1'000);
  ASSERT_EQ(built.refused.size(), 1u);
  EXPECT_EQ(built.refused[0].index, fitting);
  EXPECT_EQ(built.refused[0].error.kind, TxErrorKind::kBlockFull);
  EXPECT_EQ(built.block.bodies.size(), fitting + 1);
  EXPECT_EQ(import_error(tip, built.block, commit_for(built.block)), "imported");
}

TEST_F(BlockTest, BuiltTimestampAlwaysAdvances) {
  ChainTip tip = genesis_tip();
  // Asking for time 0 at a tip with timestamp 0 gives 1, the smallest time that advances.
  EXPECT_EQ(build(tip, {}, 0).block.header.timestamp, 1u);
  const Block b1 = build(tip, {}, 5'000).block;
  EXPECT_EQ(b1.header.timestamp, 5'000u);
  ASSERT_EQ(import_error(tip, b1, commit_for(b1)), "imported");
  const Block early = build(tip, {}, 100, commit_for(b1)).block;
  // A requested time of 100 below the tip's 5'000 yields 5'001.
  EXPECT_EQ(early.header.timestamp, 5'001u);
  EXPECT_EQ(early.header.height, 2u);
  EXPECT_EQ(early.header.parent, b1.hash());
  EXPECT_EQ(early.header.version, kBlockVersion);
  EXPECT_TRUE(early.structure_ok());
}

// The block is stamped 50'000; a clock 10'000 behind it is accepted and 10'001 behind is refused.
// A negative clock counts as 0, so 10'000 passes and 10'001 does not.
TEST_F(BlockTest, JudgementClockEdgeAndUntouchedState) {
  ChainTip tip = genesis_tip();
  const Block block = build(tip, base_txs(), 50'000).block;
  Block bad_root = block;
  bad_root.header.state_root[0] ^= 1;
  const Block near_epoch = build(tip, {}, 10'000).block;
  const Block past_edge = build(tip, {}, 10'001).block;

  const struct {
    const char* name;
    const Block* block;
    std::int64_t clock;
    bool want;
  } cases[] = {
      {"10,000 ms ahead", &block, 40'000, true},
      {"10,001 ms ahead", &block, 39'999, false},
      {"behind the clock", &block, 90'000, true},
      {"wrong state root", &bad_root, 50'000, false},
      {"clock before the epoch counts as 0", &near_epoch, -5, true},
      {"clock before the epoch, 10,001 ahead", &past_edge, -5, false},
  };
  const TipSnapshot before(tip);
  for (const auto& c : cases) {
    EXPECT_EQ(judge_block(tip, *c.block, c.clock), c.want) << c.name;
    EXPECT_EQ(TipSnapshot(tip), before) << c.name;
  }
  EXPECT_EQ(import_error(tip, block, commit_for(block)), "imported");
}

// A block judged or built on a tip is imported from what that found, with the
// very same outcome as executing it; a memo that does not fit is ignored.
TEST_F(BlockTest, ImportingAJudgedOrBuiltBlockMatchesExecutingIt) {
  ChainTip executed = genesis_tip();
  const Block b1 = build(executed, base_txs(), 1'000).block;
  auto receipts = import_block(executed, b1, commit_for(b1));
  ASSERT_TRUE(receipts);

  // Judged, then imported: a bad commit is still refused and leaves the tip as it was.
  ChainTip judged = genesis_tip();
  std::optional<JudgedBlock> memo;
  ASSERT_TRUE(judge_block(judged, b1, 1'000, &memo));
  ASSERT_TRUE(memo.has_value());
  const TipSnapshot before(judged);
  Commit bad = commit_for(b1);
  // Index 7 names no validator in the set, so this commit is refused.
  bad.signatures[0].validator = 7;
  EXPECT_FALSE(import_block(judged, b1, bad, &memo));
  // The failed import must still clear the memo, and judging again refills it.
  EXPECT_FALSE(memo.has_value()) << "an import uses the memo up";
  EXPECT_EQ(TipSnapshot(judged), before);
  ASSERT_TRUE(judge_block(judged, b1, 1'000, &memo));
  auto from_judged = import_block(judged, b1, commit_for(b1), &memo);
  ASSERT_TRUE(from_judged);
  EXPECT_EQ(*from_judged, *receipts);
  EXPECT_EQ(TipSnapshot(judged), TipSnapshot(executed));

  // Built by this node, then imported.
  ChainTip built = genesis_tip();
  std::vector<Candidate> candidates;
  for (const Transaction& tx : base_txs()) candidates.push_back({&tx, nullptr});
  // Passing &memo makes the builder leave a memo; the built block must equal b1.
  const Block own = build_block(built, candidates, {}, {}, 1'000, validator(0).address, &memo).block;
  ASSERT_EQ(own, b1);
  auto from_built = import_block(built, own, commit_for(own), &memo);
  ASSERT_TRUE(from_built);
  EXPECT_EQ(*from_built, *receipts);
  EXPECT_EQ(TipSnapshot(built), TipSnapshot(executed));

  // The next block on every tip: the accounts each import handed on agree.
  const Block b2 = build(executed, {transfer(1, 1, 2, 5)}, 2'000, commit_for(b1)).block;
  for (ChainTip* tip : {&executed, &judged, &built}) {
    ASSERT_EQ(import_error(*tip, b2, commit_for(b2)), "imported");
    EXPECT_EQ(TipSnapshot(*tip), TipSnapshot(executed));
  }

  // A memo judged on another tip, or for another block, is not used.
  ChainTip other = genesis_tip();
  // The memo is judged on the executed tip for block 3, then offered to another tip importing
  // block 2; the result must match plain execution.
  ASSERT_TRUE(judge_block(executed, build(executed, {}, 3'000, commit_for(b2)).block, 3'000, &memo));
  EXPECT_EQ(import_error(other, b1, commit_for(b1)), "imported");
  auto ignored = import_block(other, b2, commit_for(b2), &memo);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(TipSnapshot(other), TipSnapshot(executed));
}

// Witnesses that verified before (when they entered the pool) are not
// verified again when their block is judged; a forged one still is.
TEST_F(BlockTest, JudgingConsultsTheWitnessMemo) {
  struct Memo final : WitnessMemo {
    // contains may be called from several worker threads, so every access holds mu; hits counts
    // lookups.
    bool contains(const WitnessKey& key) const override {
      std::lock_guard hold(mu);
      ++hits;
      return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    void insert(const WitnessKey& key) override {
      std::lock_guard hold(mu);
      keys.push_back(key);
    }
    mutable std::mutex mu;
    std::vector<WitnessKey> keys;
    mutable int hits = 0;
  } memo;
  install_witness_memo(&memo);
  // Removes the memo when the test ends, even if an ASSERT returns early, since memo lives on this
  // stack.
  struct Uninstall {
    ~Uninstall() { install_witness_memo(nullptr); }
  } uninstall;

  ChainTip tip = genesis_tip();
  const Block block = build(tip, base_txs(), 1'000).block;
  // Cleared so that only insertions by the judgement below are counted.
  memo.keys.clear();
  ASSERT_TRUE(judge_block(tip, block, 1'000));
  const std::size_t remembered = memo.keys.size();
  EXPECT_EQ(remembered, block.bodies.size()) << "every witness that verified is remembered";
  ASSERT_TRUE(judge_block(tip, block, 1'000));
  EXPECT_EQ(memo.keys.size(), remembered) << "the second judgement verified nothing";

  Block forged = block;
  forged.witnesses[1].sigs[0].signature.bytes[100] ^= 1;
  seal(forged);
  EXPECT_EQ(import_error(tip, forged, commit_for(forged)),
            "transaction 1 invalid: signatures do not satisfy the account policy");
}

TEST_F(BlockTest, UnbondedCoinsAreReleasedAtTheirTime) {
  const Amount locked = 777;
  ChainTip tip = genesis_tip([&](Registry& r) {
    // 777 is locked for user 3 until time 2'000, which has no genesis account.
    r.unbonding.push_back(UnbondingEntry{user(3).address, locked, 2'000, validator(1).policy, 0});
  });
  // At 1'999 the release time has not come, so user 3 stays at zero.
  const Block b1 = build(tip, {}, 1'999).block;
  ASSERT_EQ(import_error(tip, b1, commit_for(b1)), "imported");
  EXPECT_EQ(read_account(tip.state(), user(3).address).balance, 0u);
  // At exactly 2'000 the coins are released and the unbonding entry is removed.
  const Block b2 = build(tip, {}, 2'000, commit_for(b1)).block;
  ASSERT_EQ(import_error(tip, b2, commit_for(b2)), "imported");
  EXPECT_EQ(read_account(tip.state(), user(3).address).balance, locked);
  EXPECT_TRUE(read_registry<Registry>(tip.state()).unbonding.empty());
}

// The builder keeps only evidence that applies, and a block that carries it
// removes the double signer from the next set.
TEST_F(BlockTest, EvidenceRemovesTheDoubleSigner) {
  // Validator 1 joins with stake 10. Offered evidence is an agreeing pair and one double sign
  // twice; the builder keeps a single double sign.
  ChainTip tip = genesis_tip([](Registry& r) { r.validators.push_back(record_of(1, 10)); });
  ASSERT_EQ(tip.validators().size(), 2u);
  const Evidence double_sign{validator(1).address, evidence_vote(1, 1, filled(1)), evidence_vote(1, 1, filled(2))};
  const Evidence agreeing{validator(1).address, evidence_vote(1, 1, filled(1)), evidence_vote(1, 1, filled(1))};
  const std::vector<Evidence> offered = {agreeing, double_sign, double_sign};

  const BuiltBlock built = build(tip, {}, 1'000, {}, offered);
  ASSERT_EQ(built.block.evidence.size(), 1u);
  EXPECT_EQ(built.block.evidence[0], double_sign);
  ASSERT_EQ(import_error(tip, built.block, commit_for(built.block)), "imported");

  ASSERT_EQ(tip.validators().size(), 1u);
  EXPECT_EQ(tip.validators()[0].policy, validator(0).policy);
  const Registry registry = read_registry<Registry>(tip.state());
  ASSERT_EQ(registry.tombstoned.size(), 1u);
  EXPECT_EQ(registry.tombstoned[0], validator(1).address);
}

// Nobody could sign for the genesis, so block 1, which carries the empty
// commit, counts no missed blocks; block 2 counts them against its commit.
TEST_F(BlockTest, BlockOneCountsNoMissedBlocks) {
  Params params = test_params();
  // With a limit of one, a single missed block jails a validator.
  params.max_missed_blocks = 1;
  ChainTip tip = genesis_tip([](Registry& r) { r.validators.push_back(record_of(1, 10)); }, params);
  const Block b1 = build(tip, {}, 1'000).block;
  ASSERT_EQ(import_error(tip, b1, commit_for(b1)), "imported");
  Registry registry = read_registry<Registry>(tip.state());
  for (const ValidatorRecord& r : registry.validators) {
    EXPECT_FALSE(r.jailed);
    EXPECT_EQ(r.missed, 0u);
  }
  EXPECT_EQ(tip.validators().size(), 2u);

  // Block 2 carries validator 0's precommit alone: validator 1 missed it.
  const Block b2 = build(tip, {}, 2'000, commit_for(b1)).block;
  ASSERT_EQ(import_error(tip, b2, commit_for(b2)), "imported");
  registry = read_registry<Registry>(tip.state());
  EXPECT_FALSE(registry.validators[0].jailed);
  EXPECT_TRUE(registry.validators[1].jailed);
  EXPECT_EQ(tip.validators().size(), 1u);
}

// A block that changes the validator set, then the blocks after it: the
// carried commit is checked against the set that decided the parent, while
// the proposer and the block's own commit belong to the set that decides it.
// Stakes are chosen so that a commit of one set is no quorum of the other.
TEST_F(BlockTest, BlocksAfterAValidatorSetChange) {
  // 100'000 outweighs 3'000 plus 1'000: in the stake case the old set's 4'000 is under a third of
  // the new 104'000.
  constexpr Amount kNewStake = 100'000;
  // Owned by user 0, so user 0 may unstake and unjail these validators.
  auto owned = [](std::size_t v, Amount stake, bool jailed = false) {
    ValidatorRecord r = record_of(v, stake);
    r.owner = user(0).address;
    r.jailed = jailed;
    return r;
  };
  auto from_user0 = [](Action action) { return signed_tx(body(0, 0, std::move(action)), user(0), RevealPolicy::kYes); };
  // Validator 0 prevoting two different hashes at height 1, which removes it in the evidence case.
  const Evidence double_sign{validator(0).address, evidence_vote(0, 1, filled(1)), evidence_vote(0, 1, filled(2))};

  struct Case {
    const char* name;
    std::vector<ValidatorRecord> genesis;
    std::uint32_t max_missed_blocks;
    std::size_t blocks_before;  // carried commits signed by validator 0 alone
    std::vector<Transaction> txs;
    std::vector<Evidence> evidence;
    std::vector<std::size_t> next_set;  // validators deciding the block after the change
  };
  const std::vector<Case> cases = {
      {"stake", {owned(0, 3'000), owned(1, 1'000)}, 100, 0,
       {from_user0(Stake{validator(2).policy, kNewStake,
                         make_stake_proof(kChain, user(0).address, validator(2).keypairs, validator(2).policy)})},
       {}, {0, 1, 2}},
      {"unstake", {owned(0, 3'000), owned(1, 1'000)}, 100, 0, {from_user0(Unstake{validator(0).address})}, {}, {1}},
      {"evidence", {owned(0, 3'000), owned(1, 1'000)}, 100, 0, {}, {double_sign}, {1}},
      {"jailing", {owned(0, 3'000), owned(1, 1'000)}, 1, 1, {}, {}, {0}},
      {"rejoin", {owned(0, 3'000), owned(1, kNewStake, true)}, 100, 0, {from_user0(Unjail{validator(1).address})}, {},
       {0, 1}},
  };

  // Precommits of all of `set` for the block, each at its index there.
  auto commit_of_set = [](const validators::ValidatorSet& set, const Block& block) {
    // Each validator of `set` signs at its index there, and the votes are sorted by that index
    // before the commit is built.
    const Hash32 hash = block.hash();
    std::vector<validators::Vote> votes;
    for (std::size_t v = 0; v < 3; ++v) {
      if (auto index = set.index_of(validator(v).policy)) {
        votes.push_back(validators::sign_vote(kChain, VoteStep::kPrecommit, block.header.height, 0, hash, *index,
                                              validator(v).keypairs, validator(v).policy));
      }
    }
    std::sort(votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.validator < b.validator; });
    return validators::build_commit(0, votes, hash);
  };
  auto build_by = [](ChainTip& tip, std::size_t proposer, const std::vector<Transaction>& txs, std::uint64_t time,
                     const Commit& carried, std::span<const Evidence> evidence) {
    std::vector<Candidate> candidates;
    for (const Transaction& tx : txs) candidates.push_back({&tx, nullptr});
    return build_block(tip, candidates, evidence, carried, time, validator(proposer).address);
  };

  for (const Case& c : cases) {
    Params params = test_params();
    params.max_missed_blocks = c.max_missed_blocks;
    ChainTip tip = genesis_tip([&](Registry& r) { r.validators = c.genesis; }, params);
    std::uint64_t time = 1'000;
    Commit carried;
    // Only the jailing case builds one block first, whose carried commit validator 0 signs alone,
    // so validator 1 missed it.
    for (std::size_t k = 0; k < c.blocks_before; ++k, time += 1'000) {
      const Block b = build_by(tip, 0, {}, time, carried, {}).block;
      carried = commit_for(b);
      ASSERT_EQ(import_error(tip, b, carried), "imported") << c.name;
    }

    const validators::ValidatorSet old_set = tip.validators();
    const BuiltBlock changing = build_by(tip, 0, c.txs, time, carried, c.evidence);
    ASSERT_TRUE(changing.refused.empty()) << c.name;
    ASSERT_EQ(changing.block.evidence.size(), c.evidence.size()) << c.name;
    // The changing block is still decided by the set that was current before it.
    const Commit changing_commit = commit_of_set(old_set, changing.block);
    ASSERT_EQ(import_error(tip, changing.block, changing_commit), "imported") << c.name;
    time += 1'000;

    std::vector<crypto::AuthPolicy> next_policies, want;
    for (const validators::Validator& v : tip.validators().validators) next_policies.push_back(v.policy);
    for (std::size_t v : c.next_set) want.push_back(validator(v).policy);
    ASSERT_EQ(next_policies, want) << c.name;
    ASSERT_EQ(tip.last_validators(), old_set) << c.name;
    ASSERT_NE(tip.validators(), old_set) << c.name;

    // Proposed by a validator outside the new set: refused. The first in
    // the new set that was not in the old one (if any) then proposes.
    std::optional<std::size_t> newcomer;
    // Validators outside the new set are refused as proposers, while the first validator new to
    // the set is remembered.
    for (std::size_t v = 0; v < 3; ++v) {
      const bool in_new = tip.validators().index_of(validator(v).policy).has_value();
      const bool in_old = old_set.index_of(validator(v).policy).has_value();
      if (in_new && !in_old && !newcomer) newcomer = v;
      if (in_new) continue;
      const Block outsider = build_by(tip, v, {}, time, changing_commit, {}).block;
      EXPECT_EQ(import_error(tip, outsider, commit_of_set(tip.validators(), outsider)), "proposer is not a validator")
          << c.name << ", proposer " << v;
    }
    // Falls back to the first validator of the next set when nobody joined.
    const std::size_t proposer = newcomer.value_or(c.next_set.front());
    const Block next = build_by(tip, proposer, {}, time, changing_commit, {}).block;
    // A commit of the old set does not decide it.
    if (old_set.index_of(validator(proposer).policy)) {
      EXPECT_EQ(import_error(tip, next, commit_of_set(old_set, next)),
                "block is not signed by more than two-thirds of the validators")
          << c.name;
    }
    const Commit next_commit = commit_of_set(tip.validators(), next);
    ASSERT_EQ(import_error(tip, next, next_commit), "imported") << c.name;
    time += 1'000;

    // And the chain goes on under the new set alone.
    const Block after = build_by(tip, proposer, {}, time, next_commit, {}).block;
    EXPECT_EQ(import_error(tip, after, commit_of_set(tip.validators(), after)), "imported") << c.name;
  }
}

}  // namespace
}  // namespace l1::ledger
