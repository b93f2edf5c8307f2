// The light client against real chains whose validator set changes: it
// follows the set from the genesis, checks the tip, and refuses what another
// set, another chain or another record would make it believe.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ledger/records/account.h"
#include "light/light_chain.h"

namespace l1::light {
namespace {

using testing::LightChain;

// Genesis set {v0}; v1 joins with five times its stake at block 2 (the set
// of blocks 3 on); v2 joins at block 4; v1 tops up at block 5.
LightChain& chain() {
  static LightChain* c = [] {
    auto* made = new LightChain();
    made->block();
    made->stake(1, 5 * LightChain::kStake);
    made->block();
    made->stake(2, 2 * LightChain::kStake);
    made->stake(1, LightChain::kStake);
    made->block();
    return made;
  }();
  return *c;
}

LightClient followed(const LightChain& c) {
  LightClient client(c.genesis());
  for (const SetChange& change : c.changes()) {
    if (!client.apply_change(change)) std::abort();
  }
  return client;
}

TEST(LightClient, FollowsEveryChangeFromTheGenesisAndChecksTheTip) {
  const LightChain& c = chain();
  ASSERT_EQ(c.changes().size(), 3u);
  EXPECT_EQ(c.changes()[0].header.height, 2u);
  EXPECT_EQ(c.changes()[1].header.height, 4u);
  EXPECT_EQ(c.changes()[2].header.height, 5u);

  // Started from the served genesis under its hash, as a wallet does.
  auto client = LightClient::start(c.genesis().hash, c.genesis_start());
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->chain_id(), c.chain_id());
  EXPECT_TRUE(same_voting_power(client->validators(), c.genesis().validator_set));
  for (const SetChange& change : c.changes()) {
    ASSERT_TRUE(client->apply_change(change).ok()) << change.header.height;
    EXPECT_EQ(client->height(), change.header.height);
  }
  EXPECT_TRUE(same_voting_power(client->validators(), c.tip().validators()));
  EXPECT_EQ(client->validators().size(), 3u);
  ASSERT_TRUE(client->verify_header(c.tip_header(), c.tip_commit()).ok());

  const crypto::Address owner = c.owner().address;
  const std::optional<ByteSpan> stored = c.tip().state().get(ledger::account_key(owner));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(LightClient::verify_state(c.tip_header(), ledger::account_key(owner), stored,
                                        c.tip().state().prove(ledger::account_key(owner)))
                  .ok());
  ledger::Account richer = codec::decode<ledger::Account>(*stored).value();
  richer.balance += 1;
  const Bytes forged = codec::encode(richer, "encode account");
  EXPECT_EQ(LightClient::verify_state(c.tip_header(), ledger::account_key(owner), ByteSpan(forged),
                                      c.tip().state().prove(ledger::account_key(owner)))
                .error(),
            LightError::kStateProof);

  // The same client as the ledger's own genesis makes it.
  LightClient native = followed(c);
  EXPECT_EQ(codec::encode(native, "encode"), codec::encode(*client, "encode"));
}

// The set that decides block H is the one the state after H - 1 gives: the
// block that adds a validator is still decided by the set before it.
TEST(LightClient, TheBlockThatChangesTheSetIsDecidedByTheSetBeforeIt) {
  const LightChain& c = chain();
  const SetChange& first = c.changes()[0];
  EXPECT_EQ(first.commit.signatures.size(), 1u);
  LightClient client(c.genesis());
  // Skipping the first change: the old set cannot vouch for a block the new one decided.
  EXPECT_EQ(client.apply_change(c.changes()[1]).error(), LightError::kNotSigned);
  EXPECT_EQ(client.verify_header(c.tip_header(), c.tip_commit()).error(), LightError::kNotSigned);
  ASSERT_TRUE(client.apply_change(first).ok());
  // After the change v0 alone holds a sixth of the power.
  validators::Commit by_v0_only = c.sign(c.genesis().validator_set, c.changes()[1].header.height,
                                         c.changes()[1].header.hash());
  SetChange forged = c.changes()[1];
  forged.commit = by_v0_only;
  EXPECT_EQ(client.apply_change(forged).error(), LightError::kNotSigned);
  EXPECT_TRUE(client.apply_change(c.changes()[1]).ok());
}

TEST(LightClient, RefusesWhatAnotherSetChainOrRecordWouldMakeItBelieve) {
  const LightChain& c = chain();
  // Another chain with the same chain id and its own validators, with a change of its own.
  static LightChain* other = [] {
    auto* made = new LightChain(chain().chain_id(), 0x52);
    made->stake(1, 5 * LightChain::kStake);
    made->block();
    return made;
  }();
  ASSERT_EQ(other->chain_id(), c.chain_id());
  ASSERT_NE(other->genesis().hash, c.genesis().hash);

  struct Case {
    std::string name;
    std::function<Result<void, LightError>(LightClient&)> attempt;
    LightError expected;
  };
  const SetChange& first = c.changes()[0];
  std::vector<Case> cases{
      {"the other chain's genesis under ours",
       [&](LightClient&) {
         auto started = LightClient::start(c.genesis().hash, other->genesis_start());
         return started ? Result<void, LightError>() : Err{started.error()};
       },
       LightError::kNotTheGenesis},
      {"the other chain's change", [&](LightClient& l) { return l.apply_change(other->changes()[0]); },
       LightError::kNotSigned},
      {"the other chain's tip", [&](LightClient& l) { return l.verify_header(other->tip_header(), other->tip_commit()); },
       LightError::kNotSigned},
      {"a commit by a set the client does not trust",
       [&](LightClient& l) {
         SetChange forged = first;
         forged.commit = other->sign(other->genesis().validator_set, first.header.height, first.header.hash());
         return l.apply_change(forged);
       },
       LightError::kNotSigned},
      {"a registry with more stake than proven",
       [&](LightClient& l) {
         SetChange forged = first;
         auto registry = codec::decode<ledger::Registry>(forged.registry.registry).value();
         registry.validators[0].stake *= 10;
         forged.registry.registry = codec::encode(registry, "encode registry");
         return l.apply_change(forged);
       },
       LightError::kRegistryProof},
      {"the registry of another block",
       [&](LightClient& l) {
         SetChange forged = first;
         forged.registry = c.changes()[1].registry;
         return l.apply_change(forged);
       },
       LightError::kRegistryProof},
      {"an account record offered as the registry",
       [&](LightClient& l) {
         SetChange forged = first;
         forged.registry.proof = c.tip().state().prove(ledger::account_key(c.owner().address));
         return l.apply_change(forged);
       },
       LightError::kRegistryProof},
      {"a header of another chain id",
       [&](LightClient& l) {
         SetChange forged = first;
         forged.header.chain_id += 1;
         return l.apply_change(forged);
       },
       LightError::kOtherChain},
      {"the other chain's genesis header as a tip",
       [&](LightClient& l) { return l.verify_header(other->genesis().header, validators::Commit{}); },
       LightError::kNotAfter},
  };
  for (const Case& test : cases) {
    LightClient client(c.genesis());
    const Bytes before = codec::encode(client, "encode");
    auto outcome = test.attempt(client);
    ASSERT_FALSE(outcome.ok()) << test.name;
    EXPECT_EQ(outcome.error(), test.expected) << test.name;
    EXPECT_EQ(codec::encode(client, "encode"), before) << test.name;
  }

  // An old header: once past a change, nothing below it passes, and at its
  // height only the block the change was checked with (a tip that changed the set).
  LightClient client = followed(c);
  EXPECT_EQ(client.apply_change(c.changes()[1]).error(), LightError::kNotAfter);
  EXPECT_EQ(client.verify_header(c.changes()[1].header, c.changes()[1].commit).error(), LightError::kNotAfter);
  EXPECT_TRUE(client.verify_header(c.changes().back().header, c.changes().back().commit).ok());
  ledger::Header sibling = c.changes().back().header;
  sibling.timestamp += 1;
  EXPECT_EQ(client.verify_header(sibling, c.changes().back().commit).error(), LightError::kNotAfter);
  EXPECT_TRUE(LightClient(c.genesis()).verify_header(c.genesis().header, validators::Commit{}).ok());
}

TEST(LightClient, KeptStateReadsBackTheSame) {
  const LightClient client = followed(chain());
  const Bytes kept = codec::encode(client, "encode");
  auto back = codec::decode<LightClient>(kept);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(codec::encode(*back, "encode"), kept);
  EXPECT_EQ(back->height(), 5u);
  EXPECT_TRUE(back->verify_header(chain().tip_header(), chain().tip_commit()).ok());
}

}  // namespace
}  // namespace l1::light
