// The validator-set changes route, checked the way a light client uses it:
// from the genesis hash through every change to the account proof at the tip.
#include <gtest/gtest.h>

#include "api/api_node.h"
#include "ledger/staking/staking.h"
#include "ledger/state/state_keys.h"
#include "light/light_client.h"

namespace l1::api {
namespace {

using testing::ApiNode;

template <class T>
T decode_hex(const nlohmann::json& text) {
  return codec::decode<T>(from_hex(text.get<std::string>()).value()).value();
}

TEST(LightRoutesTest, ChangesLeadFromTheGenesisToTheSetThatSignsTheTip) {
  ApiNode n;
  const ledger::Amount min_stake = n.genesis().rules.min_stake;
  n.commit({});
  // The owner of validator 0 tops it up: its power changes after block 2.
  n.commit_one(0, ledger::Stake{n.validator().policy, 10 * min_stake, {}});
  n.commit({});
  // A second validator joins after block 4, small enough that validator 0 still decides alone.
  const crypto::AccountKeys joining = crypto::account_keys(testing::seed_of(0x33, 1), false);
  n.commit_one(1, ledger::Stake{joining.policy, min_stake,
                                ledger::make_stake_proof(n.genesis().chain_id, n.account(1).address,
                                                         joining.keypairs, joining.policy)});
  n.commit({});

  const nlohmann::json all = n.get_json("light/changes/0");
  EXPECT_EQ(all["height"], 5);
  EXPECT_EQ(all["more"], false);
  ASSERT_EQ(all["changes"].size(), 2u);
  EXPECT_EQ(all["changes"][0]["height"], 2);
  EXPECT_EQ(all["changes"][1]["height"], 4);

  Hash32 genesis_hash = from_hex_fixed<32>(all["genesis_hash"].get<std::string>()).value();
  auto client = light::LightClient::start(genesis_hash, decode_hex<light::GenesisStart>(all["genesis"]));
  ASSERT_TRUE(client.ok());
  for (const auto& entry : all["changes"]) {
    ASSERT_TRUE(client->apply_change(decode_hex<light::SetChange>(entry["change"])).ok()) << entry["height"];
  }
  EXPECT_EQ(client->height(), 4u);
  EXPECT_TRUE(light::same_voting_power(client->validators(), n.node().tip.validators()));

  const nlohmann::json proof = n.get_json("proof/" + n.address(1));
  const auto header = decode_hex<ledger::Header>(proof["header"]);
  ASSERT_TRUE(client->verify_header(header, decode_hex<validators::Commit>(proof["commit"])).ok());
  const Bytes account = from_hex(proof["account"].get<std::string>()).value();
  EXPECT_TRUE(light::LightClient::verify_state(header, ledger::account_key(n.account(1).address), ByteSpan(account),
                                               state::decode_proof(from_hex(proof["proof"].get<std::string>()).value())
                                                   .value())
                  .ok());

  // A client that already holds the first change asks only for the rest.
  const nlohmann::json rest = n.get_json("light/changes/2");
  EXPECT_FALSE(rest.contains("genesis"));
  ASSERT_EQ(rest["changes"].size(), 1u);
  EXPECT_EQ(rest["changes"][0]["change"], all["changes"][1]["change"]);
  EXPECT_EQ(n.get_json("light/changes/4")["changes"].size(), 0u);
  EXPECT_EQ(n.get("light/changes/two").status, 400);
}

}  // namespace
}  // namespace l1::api
