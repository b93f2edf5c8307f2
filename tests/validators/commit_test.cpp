// Commit certificates: encoding and hash, building from precommits, and
// verification against a validator set.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <map>
#include <memory>

#include "codec/encoding.h"
#include "codec/hash.h"
#include "validators/commit.h"
#include "test_keys.h"
#include "util/hex.h"

namespace l1::validators {
namespace {

using testing::keypairs_of;
using testing::pair_policy;
using testing::single_policy;
using Kind = CommitFault::Kind;

// Every byte is the fill value, so different fills give different block hashes.
Hash32 block_of(std::uint8_t fill) {
  Hash32 h;
  h.fill(fill);
  return h;
}

// The signature bytes are two copies of byte and cannot verify; the helper serves tests that look
// only at encoding and selection.
crypto::IndexedSig fake_sig(std::uint8_t index, std::uint8_t byte) {
  return {index, {crypto::SchemeId::kMlDsa65, Bytes{byte, byte}}};
}

TEST(CommitRecord, EncodingAndHash) {
  const Commit empty;
  // Round 0 and a zero entry count, each as four little-endian bytes.
  EXPECT_EQ(to_hex(empty.encode()), "0000000000000000");
  const Commit c{7, {{3, {fake_sig(1, 0xaa)}}, {0x0102, {}}}};
  const Bytes enc = c.encode();
  // Traced: round 7 and two entries. Validator 3 is two little-endian bytes, followed by one
  // signature whose key index and scheme take a byte each, then a four-byte length 2 and the
  // bytes. Validator 0x0102 is "0201" with a zero count.
  EXPECT_EQ(to_hex(enc), "07000000" "02000000"
                         "0300" "01000000" "01" "01" "02000000" "aaaa"
                         "0201" "00000000");
  // The commit hash is the tagged hash of exactly this encoding, under the last-commit tag.
  EXPECT_EQ(c.hash(), codec::hash(codec::Tag::kBlockLastCommit, enc));
  EXPECT_NE(c.hash(), empty.hash());
  auto back = codec::decode<Commit>(enc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
}

// Only precommits for the given round that name the decided block are kept: the prevote, the nil
// vote, the round-1 vote and the other-block vote all drop out. Entries come out sorted by
// validator, and when a validator appears twice the earlier vote wins, so validator 0 keeps 0x02
// over 0x03. A round with no matching votes yields an empty commit carrying that round.
TEST(BuildCommit, KeepsTheDecidedBlocksPrecommitsInValidatorOrder) {
  const Hash32 b = block_of(1);
  auto vote = [](VoteStep step, std::uint32_t round, std::optional<Hash32> block, ValidatorIndex v, std::uint8_t sig) {
    // All votes share height 5, and build_commit takes no height, so height plays no part in this
    // selection.
    return Vote{step, 5, round, block, v, {fake_sig(0, sig)}};
  };
  const std::vector<Vote> votes = {
      vote(VoteStep::kPrecommit, 2, b, 4, 0x40),
      vote(VoteStep::kPrevote, 2, b, 1, 0x11),             // a prevote
      vote(VoteStep::kPrecommit, 2, std::nullopt, 3, 0x30),  // nil
      vote(VoteStep::kPrecommit, 1, b, 2, 0x21),           // another round
      vote(VoteStep::kPrecommit, 2, block_of(2), 0, 0x01),  // another block
      vote(VoteStep::kPrecommit, 2, b, 0, 0x02),           // same validator, the decided block
      vote(VoteStep::kPrecommit, 2, b, 3, 0x31),
      vote(VoteStep::kPrecommit, 2, b, 0, 0x03),           // repeated: the first one stays
  };
  const Commit want{2, {{0, {fake_sig(0, 0x02)}}, {3, {fake_sig(0, 0x31)}}, {4, {fake_sig(0, 0x40)}}}};
  EXPECT_EQ(build_commit(2, votes, b), want);
  EXPECT_EQ(build_commit(7, votes, b), (Commit{7, {}}));
}

// Four validators of power 10; the last needs two signatures (keys 3 and 4).
class CommitVerification : public ::testing::Test {
 protected:
  static constexpr ChainId kChain = 9;
  static constexpr std::uint64_t kHeight = 41;
  static constexpr std::uint32_t kRound = 2;

  // Signs every validator's precommit, prevote and other-block precommit once for the whole suite.
  // Position v in each vector holds validator v's vote, which entry() relies on.
  static void SetUpTestSuite() {
    s_ = std::make_unique<Shared>();
    s_->set = {{{single_policy(0), 10, 0}, {single_policy(1), 10, 0}, {single_policy(2), 10, 0},
                {pair_policy(3, 4), 10, 0}}};
    // Key lists line up with the policies above: validator 3 signs with keys 3 and 4 in policy
    // order.
    const std::initializer_list<std::size_t> keys[] = {{0}, {1}, {2}, {3, 4}};
    for (ValidatorIndex v = 0; v < 4; ++v) {
      const auto pairs = keypairs_of(keys[v]);
      const auto& policy = s_->set[v].policy;
      s_->precommits.push_back(sign_vote(kChain, VoteStep::kPrecommit, kHeight, kRound, block(), v, pairs, policy));
      s_->prevotes.push_back(sign_vote(kChain, VoteStep::kPrevote, kHeight, kRound, block(), v, pairs, policy));
      s_->other_block.push_back(
          sign_vote(kChain, VoteStep::kPrecommit, kHeight, kRound, block_of(0xbb), v, pairs, policy));
    }
    // Key 5 is no validator's; it signs the right message in validator 2's place.
    const auto outsider = keypairs_of({5});
    s_->outsider = sign_vote(kChain, VoteStep::kPrecommit, kHeight, kRound, block(), 2, outsider,
                             crypto::AuthPolicy::single(outsider[0].public_key()));
  }
  static void TearDownTestSuite() { s_.reset(); }

  static Hash32 block() { return block_of(0xaa); }

  static CommitSig entry(ValidatorIndex v) { return {v, s_->precommits[v].signatures}; }
  // Entries keep the order given, unsorted and with repeats, so cases can build order faults
  // directly.
  static Commit commit_of(std::initializer_list<ValidatorIndex> vs) {
    Commit c{kRound, {}};
    for (ValidatorIndex v : vs) c.signatures.push_back(entry(v));
    return c;
  }

  struct Shared {
    ValidatorSet set;
    std::vector<Vote> precommits, prevotes, other_block;
    Vote outsider;
  };
  static std::unique_ptr<Shared> s_;
};
std::unique_ptr<CommitVerification::Shared> CommitVerification::s_;

// Each fault names a kind and a number. For order, shape, unknown-validator and signature faults
// the number is the entry's position in the list; in the no-quorum cases shown it equals the entry
// count. Total power is 40, so 30 passes and 20 fails. The cases also fix the check order: shape
// before quorum, and quorum before signatures.
TEST_F(CommitVerification, RefusesWithTheFirstFault) {
  struct Case {
    const char* name;
    Commit commit;
    std::optional<CommitFault> want;
    std::uint64_t height = kHeight;
    Hash32 block = CommitVerification::block();
    ChainId chain = kChain;
  };
  // Takes the commit by value, so each case edits its own copy.
  auto edit = [](Commit c, auto&& f) {
    f(c);
    return c;
  };
  const Shared& s = *s_;
  const Case cases[] = {
      {"all four", commit_of({0, 1, 2, 3}), std::nullopt},
      {"three of four", commit_of({0, 2, 3}), std::nullopt},
      {"two of four: exactly half", commit_of({1, 3}), CommitFault{Kind::kNoQuorum, 2}},
      {"empty", Commit{kRound, {}}, CommitFault{Kind::kNoQuorum, 0}},
      {"listed 1, 0", commit_of({1, 0, 2}), CommitFault{Kind::kOrder, 1}},
      {"same validator twice", commit_of({0, 1, 1, 2}), CommitFault{Kind::kOrder, 2}},
      {"validator past the set", edit(commit_of({0, 1, 2}), [](Commit& c) { c.signatures.push_back({4, {}}); }),
       CommitFault{Kind::kUnknownValidator, 3}},
      {"threshold 2 with one signature",
       edit(commit_of({0, 1, 3}), [](Commit& c) { c.signatures[2].signatures.pop_back(); }),
       CommitFault{Kind::kSignatureShape, 2}},
      {"threshold 2 with three signatures",
       edit(commit_of({0, 1, 3}),
            [](Commit& c) { c.signatures[2].signatures.push_back(c.signatures[2].signatures[1]); }),
       CommitFault{Kind::kSignatureShape, 2}},
      {"threshold 2 in key order 1, 0",
       edit(commit_of({0, 1, 3}),
            [](Commit& c) { std::swap(c.signatures[2].signatures[0], c.signatures[2].signatures[1]); }),
       CommitFault{Kind::kSignatureShape, 2}},
      {"key index past the policy",
       edit(commit_of({0, 1, 2}), [](Commit& c) { c.signatures[1].signatures[0].key_index = 1; }),
       CommitFault{Kind::kSignatureShape, 1}},
      {"shape is checked before the quorum",
       edit(commit_of({0, 3}), [](Commit& c) { c.signatures[1].signatures.pop_back(); }),
       CommitFault{Kind::kSignatureShape, 1}},
      {"quorum is checked before signatures",
       edit(commit_of({0, 1}), [&](Commit& c) { c.signatures[0].signatures = s.other_block[0].signatures; }),
       CommitFault{Kind::kNoQuorum, 2}},
      {"other height", commit_of({0, 1, 2}), CommitFault{Kind::kSignature, 0}, kHeight + 1},
      {"other block", commit_of({0, 1, 2}), CommitFault{Kind::kSignature, 0}, kHeight, block_of(0xbb)},
      {"other chain", commit_of({0, 1, 2}), CommitFault{Kind::kSignature, 0}, kHeight,
       CommitVerification::block(), kChain + 1},
      {"other round", edit(commit_of({0, 1, 2}), [](Commit& c) { c.round = kRound + 1; }),
       CommitFault{Kind::kSignature, 0}},
      {"prevote signatures",
       edit(commit_of({0, 1, 2}), [&](Commit& c) { c.signatures[1].signatures = s.prevotes[1].signatures; }),
       CommitFault{Kind::kSignature, 1}},
      {"signer outside the set",
       edit(commit_of({0, 1, 2}), [&](Commit& c) { c.signatures[2].signatures = s.outsider.signatures; }),
       CommitFault{Kind::kSignature, 2}},
      {"another validator's signature",
       edit(commit_of({0, 1, 2}), [](Commit& c) { c.signatures[1].signatures = entry(0).signatures; }),
       CommitFault{Kind::kSignature, 1}},
      {"second key of a pair signed another block",
       edit(commit_of({0, 1, 3}),
            [&](Commit& c) { c.signatures[2].signatures[1] = s.other_block[3].signatures[1]; }),
       CommitFault{Kind::kSignature, 2}},
      {"first bad entry in order wins",
       edit(commit_of({0, 1, 2, 3}),
            [&](Commit& c) {
              // The later bad entry is edited first; the expected fault at position 1 shows that
              // the lowest position is reported, not the first one found.
              c.signatures[3].signatures = s.other_block[3].signatures;
              c.signatures[1].signatures = s.other_block[1].signatures;
            }),
       CommitFault{Kind::kSignature, 1}},
  };
  // The worker pool must not change any answer: once on one thread, then on all.
  for (std::size_t threads : {std::size_t{1}, tbb::global_control::active_value(
                                                  tbb::global_control::max_allowed_parallelism)}) {
    // The limit holds while this scope lives: the first pass runs on one thread, the second on the
    // widest parallelism active when the loop began.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    for (const Case& c : cases) {
      EXPECT_EQ(check_commit(s.set, c.chain, c.height, c.block, c.commit), c.want) << c.name << ", threads " << threads;
      // verify_commit must be true exactly when check_commit finds no fault.
      EXPECT_EQ(verify_commit(s.set, c.chain, c.height, c.block, c.commit), !c.want) << c.name;
    }
  }
}

// Total 30; two validators hold 20, exactly two thirds, which fails because a quorum needs
// strictly more.
TEST_F(CommitVerification, TwoOfThreeEqualValidatorsIsNoQuorum) {
  const ValidatorSet three{{s_->set[0], s_->set[1], s_->set[2]}};
  EXPECT_EQ(check_commit(three, kChain, kHeight, block(), commit_of({0, 2})), (CommitFault{Kind::kNoQuorum, 2}));
  EXPECT_TRUE(verify_commit(three, kChain, kHeight, block(), commit_of({0, 1, 2})));
}

// The votes are shuffled and include a prevote and an other-block precommit. Selection yields
// validators 0, 1 and 3, power 30 of 40, which verifies.
TEST_F(CommitVerification, BuiltFromSignedPrecommitsItVerifies) {
  std::vector<Vote> votes = {s_->precommits[3], s_->prevotes[0], s_->precommits[1], s_->other_block[2],
                             s_->precommits[0]};
  const Commit c = build_commit(kRound, votes, block());
  EXPECT_EQ(c, commit_of({0, 1, 3}));
  EXPECT_TRUE(verify_commit(s_->set, kChain, kHeight, block(), c));
}

}  // namespace
}  // namespace l1::validators
