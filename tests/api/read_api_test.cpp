// The node's JSON questions answered by the handlers: node and validator
// standing, contracts and unbonding, the account proof checked the way a
// client checks it, and contract queries under the query window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/temp_folder.h"
#include "api/api_node.h"
#include "codec/encoding.h"
#include "crypto/signature.h"
#include "ledger/execution/contract.h"
#include "ledger/state/state_keys.h"
#include "ledger/staking/staking.h"
#include "state/proof.h"
#include "util/hex.h"
#include "validators/commit.h"

namespace l1::api {
namespace {

using testing::ApiNode;
using testing::ApiNodeOptions;
using json = nlohmann::json;

// Reads a JSON string field written as hex and returns its bytes. The tests pass it only fields of
// the node's own answers, such as header, commit, validators, account and proof.
Bytes unhex(const json& text) { return *from_hex(text.get<std::string>()); }

// Three records share the set: this node's own, a second unjailed one of equal stake, and a jailed
// third. The test checks that shares and the total leave the jailed stake out, while the status
// route still counts it.
TEST(ReadApiTest, ValidatorsShowSharesOfTheUnjailedStakeAndTheNodeItsOwnRecord) {
  const crypto::AccountKeys other = crypto::account_keys(testing::seed_of(0x55, 1), false);
  const crypto::AccountKeys jailed = crypto::account_keys(testing::seed_of(0x55, 2), false);
  ApiNodeOptions options;
  // The fifth field is the missed count, as list[1]["missed"] == 3 shows. The raw stake
  // 10'000'000'000 is shown as "10000", so the routes print amounts divided by 1'000'000.
  ledger::ValidatorRecord second{other.policy, 10'000'000'000, other.address, false, 3, 0};
  // Jailed, with 200 missed blocks and half the second's stake. It is listed, but its
  // 5'000'000'000 (shown as "5000") stays outside total_stake.
  ledger::ValidatorRecord third{jailed.policy, 5'000'000'000, jailed.address, true, 200, 0};
  options.more_validators = {second, third};
  ApiNode api(options);

  const std::string own = to_hex(api.validator().address);
  const json validators = api.get_json("validators");
  // Only unjailed stake is summed: 10000 for this node plus 10000 for the second makes "20000".
  // The jailed 5000 is excluded.
  EXPECT_EQ(validators["total_stake"], "20000");
  EXPECT_EQ(validators["removed"], 0);
  EXPECT_EQ(validators["max_missed_blocks"], 200);
  const json list = validators["validators"];
  ASSERT_EQ(list.size(), 3u);
  // This node's record comes first, and numbering starts at 1. Its share is 10000 / 20000 = 50%,
  // written with two decimals as "50.00". this_node is true only for the record whose address
  // matches the node's validator key.
  EXPECT_EQ(list[0], (json{{"number", 1}, {"address", own}, {"owner", api.address(0)}, {"stake", "10000"},
                           {"share", "50.00"}, {"jailed", false}, {"missed", 0}, {"this_node", true}}));
  EXPECT_EQ(list[1]["share"], "50.00");
  EXPECT_EQ(list[1]["missed"], 3);
  EXPECT_EQ(list[1]["this_node"], false);
  // A jailed record's stake is outside the total, so its share is "0.00" rather than 5000 / 25000.
  EXPECT_EQ(list[2]["share"], "0.00");
  EXPECT_EQ(list[2]["jailed"], true);
  // Exact bytes: the float written in its sorted place.
  const std::string body = api.get("validators").body;
  // Comparing only the text before the "validators" key checks the alphabetical order of every
  // other key and the 14.0 formatting, without spelling out the whole list.
  EXPECT_EQ(body.substr(0, body.find("\"validators\"")),
            R"({"max_missed_blocks":200,"min_stake":"10000","removed":0,"total_stake":"20000","unbonding_days":14.0,)");
  // 10000 + 10000 + 5000 = 25000: the status route sums every record, jailed or not.
  EXPECT_EQ(api.get_json("status")["staked"], "25000") << "jailed stake counts in the status";

  // The node route describes the record whose validator address matches this node's key.
  // validator_policy is the hex of the encoded policy.
  const json node = api.get_json("node");
  EXPECT_EQ(node["active"], true);
  EXPECT_EQ(node["jailed"], false);
  EXPECT_EQ(node["removed"], false);
  EXPECT_EQ(node["stake"], "10000");
  EXPECT_EQ(node["owner"], api.address(0));
  EXPECT_EQ(node["validator_address"], own);
  EXPECT_EQ(node["validator_policy"], to_hex(codec::encode(api.validator().policy, "encode policy")));
}

// The second folder shares genesis.json but holds another validator secret, so it is the same
// chain with a key that has no validator record.
TEST(ReadApiTest, ANodeWithoutARecordShowsNone) {
  ApiNode api;
  // Another node's key on the same chain: restart the folder with it.
  const crypto::Seed seed = testing::seed_of(0x66, 9);
  // Only the genesis file is copied. The other node therefore starts from the same chain but with
  // none of the first node's state beyond genesis.
  testing::TempFolder copy;
  std::filesystem::copy_file(api.folder() / "genesis.json", copy.path() / "genesis.json");
  copy.write("validator-secret.hex", to_hex(seed));
  node::NodeOptions options;
  options.data_folder = copy.path();
  auto other = node::open_data_folder(options);
  ASSERT_TRUE(other.ok()) << other.error();
  // The folder is opened outside ApiNode, so the request facts are built by hand and passed
  // straight to route_api.
  RequestFacts facts;
  facts.method = "GET";
  facts.path = "node";
  facts.local = true;
  const json node = json::parse(route_api(**other, facts, node::Clock::now()).response.body);
  EXPECT_EQ(node["active"], false);
  EXPECT_EQ(node["jailed"], false);
  // With no record, stake and owner are JSON null rather than "0". unbonding_days is still
  // reported with the same 14.0 that the validators route shows.
  EXPECT_EQ(node["stake"], nullptr);
  EXPECT_EQ(node["owner"], nullptr);
  EXPECT_EQ(node["unbonding_days"], 14.0);
  facts.path = "status";
  const json status = json::parse(route_api(**other, facts, node::Clock::now()).response.body);
  // A node with no record reports the role "node" and a null validator_index.
  EXPECT_EQ(status["role"], "node");
  EXPECT_EQ(status["validator_index"], nullptr);
}

// A stake proof is handed out only to a local request. It is a set of signatures by this node's
// validator policy over a message bound to the chain and to the one address asked for.
TEST(ReadApiTest, StakeProofsOnlyForTheLocalPersonAndVerifiable) {
  ApiNode api;
  const std::string target = "node/stake-proof/" + api.address(1);
  for (const std::string& bad : {target, std::string("node/stake-proof/xyz")}) {
    // The last argument makes the request non-local. Both a valid and a malformed address get 403,
    // so the local check runs before the address is parsed.
    const Response r = api.request("GET", bad, "", node::Clock::now(), false);
    EXPECT_EQ(r.status, 403) << bad;
    EXPECT_EQ(r.body, R"({"error":"Only the person running this node can stake behind it"})");
  }
  // A local request with a malformed address gets past the local check and meets the address error
  // instead.
  EXPECT_EQ(api.get("node/stake-proof/xyz").body, R"({"error":"Address must be 64 hex characters"})");

  const Bytes proof = unhex(api.get_json(target)["proof"]);
  auto sigs = codec::decode<std::vector<crypto::IndexedSig>>(proof);
  ASSERT_TRUE(sigs.ok());
  // The proof must verify against the message for account 1, the address in the path, and fail
  // against account 0's message. This shows it cannot be reused for another owner.
  const Hash32 message = ledger::stake_proof_message(api.genesis().chain_id, api.account(1).address);
  EXPECT_TRUE(crypto::verify(api.validator().policy, message, *sigs));
  const Hash32 other = ledger::stake_proof_message(api.genesis().chain_id, api.account(0).address);
  EXPECT_FALSE(crypto::verify(api.validator().policy, other, *sigs));
}

// The contract route answers for any address, with null code fields when no code is there. The
// unbonding route lists an owner's releases after their validator leaves.
TEST(ReadApiTest, ContractsAndUnbonding) {
  // A set-aside validator owned by account 1, free to leave.
  const crypto::AccountKeys leaving = crypto::account_keys(testing::seed_of(0x55, 3), false);
  ApiNodeOptions options;
  // A jailed record of 7'000'000 raw stake, owned by fixture account 1, with 0 missed blocks.
  options.more_validators = {{leaving.policy, 7'000'000, testing::fixture_account(1).address, true, 0, 0}};
  ApiNode api(options);
  const Bytes probe = testing::read_contract("probe.elf");
  // The 2'000'000 sent with the deploy shows up as the contract's balance "2".
  const ledger::Receipt deployed = api.commit_one(0, ledger::Deploy{probe, {}, 2'000'000});
  ASSERT_TRUE(deployed.success && deployed.created);
  const std::string address = to_hex(*deployed.created);

  EXPECT_EQ(api.get("contract/" + address).body,
            R"({"address":")" + address + R"(","balance":"2","code_hash":")" + to_hex(ledger::code_id(probe)) +
                R"(","code_size":)" + std::to_string(probe.size()) + R"(,"exists":true})");
  // Account 1 is a plain account: it has a balance but no code, so exists is false and both code
  // fields are null.
  EXPECT_EQ(api.get("contract/" + api.address(1)).body, R"({"address":")" + api.address(1) +
                                                            R"(","balance":"1000000","code_hash":null,"code_size":null,"exists":false})");
  EXPECT_EQ(api.get("unbonding/" + api.address(0)).body, "[]");

  // Leaving starts an unbonding entry for the owner.
  const ledger::Receipt left = api.commit_one(1, ledger::Unstake{leaving.address});
  EXPECT_TRUE(left.success);
  // "7" is the 7'000'000 stake. release_ms is the tip's timestamp plus 14 days of 86'400'000 ms,
  // which is 1'209'600'000 ms later. Only the owner, account 1, gets an entry; account 0's list
  // stays empty.
  EXPECT_EQ(api.get("unbonding/" + api.address(1)).body,
            R"([{"amount":"7","release_ms":)" + std::to_string(api.node().tip.timestamp() + 14 * 86'400'000ull) + "}]");
  EXPECT_EQ(api.get("unbonding/" + api.address(0)).body, "[]");

  // 63 hex characters is one short of the 64 an address needs, and each of the four address routes
  // refuses it with the same error.
  for (const char* route : {"contract/", "unbonding/", "account/", "proof/"}) {
    const Response r = api.get(std::string(route) + std::string(63, 'a'));
    EXPECT_EQ(r.status, 400) << route;
    EXPECT_EQ(r.body, R"({"error":"Address must be 64 hex characters"})");
  }
}

TEST(ReadApiTest, AccountProofsCheckOutAgainstTheSignedHeader) {
  ApiNode api;
  // Before the first block there is no signed header, so the proof route answers 404 rather than
  // proving against genesis.
  const Response early = api.get("proof/" + api.address(0));
  EXPECT_EQ(early.status, 404);
  EXPECT_EQ(early.body, R"({"error":"No blocks yet, so there is no signed state to prove against"})");

  // One block is committed, so the proof is made against height 1, as the checks below expect.
  api.commit_one(0, ledger::Transfer{api.account(1).address, 5});
  // This address was never funded. Its proof must therefore be a proof of absence, carried with an
  // empty account field.
  const crypto::Address unused = crypto::account_keys(testing::seed_of(0x99, 0), false).address;
  for (const crypto::Address& address : {api.account(0).address, unused}) {
    const json answer = api.get_json("proof/" + to_hex(address));
    auto header = codec::decode<ledger::Header>(unhex(answer["header"]));
    auto commit = codec::decode<validators::Commit>(unhex(answer["commit"]));
    auto set = codec::decode<validators::ValidatorSet>(unhex(answer["validators"]));
    auto proof = state::decode_proof(unhex(answer["proof"]));
    ASSERT_TRUE(header.ok() && commit.ok() && set.ok() && proof.ok());
    EXPECT_EQ(answer["height"], 1);
    EXPECT_EQ(header->height, 1u);
    // The header is trusted only after the commit verifies against the validator set shipped in
    // the same answer, at the header's height and hash.
    EXPECT_TRUE(validators::verify_commit(*set, api.genesis().chain_id, header->height, header->hash(), *commit));
    const Bytes account = unhex(answer["account"]);
    // An empty account field stands for "no value", so it is checked as absent rather than as an
    // empty value.
    const std::optional<ByteSpan> value = account.empty() ? std::nullopt : std::optional<ByteSpan>(account);
    EXPECT_TRUE(state::verify_proof(header->state_root, ledger::account_key(address), value, *proof));
    EXPECT_EQ(account.empty(), address == unused);
    // The same proof does not pass for another value.
    EXPECT_FALSE(state::verify_proof(header->state_root, ledger::account_key(address),
                                     account.empty() ? std::optional<ByteSpan>(Bytes{1}) : std::nullopt, *proof));
  }
}

// Each test gets a fresh node with the probe contract deployed at height 1. The fixture holds the
// contract's hex address for building query bodies.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ledger::Receipt deployed = api.commit_one(0, ledger::Deploy{testing::read_contract("probe.elf"), {}, 0});
    ASSERT_TRUE(deployed.created);
    probe = to_hex(*deployed.created);
  }

  // Probe operation 0 returns the rest of its input.
  std::string echo(std::string_view input) const {
    return R"({"contract":")" + probe + R"(","input":")" + std::string(input) + R"("})";
  }
  // Every request carries its own time, so the tests step through the query window from t0 without
  // waiting on the clock.
  Response query(const std::string& body, node::Clock::time_point now) {
    return api.request("POST", "query", body, now);
  }
  // Builds a JSON array of n identical echo("00") queries and sends it to the batch route.
  Response queries(std::size_t n, node::Clock::time_point now) {
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i) body += (i ? "," : "") + echo("00");
    return api.request("POST", "queries", body + "]", now);
  }

  ApiNode api;
  std::string probe;
  const node::Clock::time_point t0 = node::Clock::now() + std::chrono::hours(1);
};

TEST_F(QueryTest, InputsAreTrimmedHexAndAnswersAreReceipts) {
  // The raw string holds backslash escapes, so the JSON body decodes to a real tab and line feed.
  // After trimming, the input 000a0b is operation 00 followed by 0a0b, which comes back as the
  // output.
  const Response r = query(echo(" \\t000a0b \\n"), t0);  // JSON escapes of a tab and a line feed
  ASSERT_EQ(r.status, 200) << r.body;
  const json receipt = json::parse(r.body);
  EXPECT_EQ(receipt["ok"], true);
  EXPECT_EQ(receipt["output"], "0a0b");
  EXPECT_EQ(receipt["message"], nullptr);
  EXPECT_EQ(receipt["created"], nullptr);
  EXPECT_GT(receipt["gas_used"].get<std::uint64_t>(), 20'000u);

  struct Case {
    std::string body;
    std::uint16_t status;
    std::string answer;
  };
  const std::string zero(64, '0');
  // Odd-length and non-hex input, a wrong JSON shape (an empty object, an array sent to the single
  // route, a number where a string goes) and a short or non-hex address each have their own
  // refusal.
  const Case cases[] = {
      {echo("abc"), 400, R"({"error":"Input must be hex"})"},
      {echo("0g"), 400, R"({"error":"Input must be hex"})"},
      {"{}", 400, R"({"error":"Bad request"})"},
      {"[" + echo("00") + "]", 400, R"({"error":"Bad request"})"},
      {R"({"contract":")" + probe + R"(","input":5})", 400, R"({"error":"Bad request"})"},
      {R"({"contract":")" + probe + R"(","input":"00","caller":7})", 400, R"({"error":"Bad request"})"},
      {"not json", 400, R"({"error":"Bad request"})"},
      {R"({"contract":"12","input":"00"})", 400, R"({"error":"Address must be 64 hex characters"})"},
      {R"({"contract":")" + probe + R"(","input":"00","caller":"x"})", 400,
       R"({"error":"Address must be 64 hex characters"})"},
      {R"({"contract":")" + probe + R"(","input":"","caller":null})", 200, ""},
      {R"({"contract":")" + zero + R"(","input":""})", 200,
       R"({"created":null,"events":[],"gas_used":0,"message":"no contract at that address","ok":false,)"
       R"("output":")" + to_hex(as_bytes("no contract at that address")) + R"("})"},
  };
  for (const Case& c : cases) {
    const Response answer = query(c.body, t0);
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.body;
    }
  }

  // Each entry of a batch is trimmed on its own, and the receipts come back in request order.
  const Response batch = api.request("POST", "queries", "[" + echo("0001") + "," + echo(" 0002 ") + "]", t0);
  ASSERT_EQ(batch.status, 200) << batch.body;
  const json receipts = json::parse(batch.body);
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0]["output"], "01");
  EXPECT_EQ(receipts[1]["output"], "02");
  // One odd-length input makes the whole batch 400, with a batch-specific message rather than
  // "Input must be hex".
  const Response one_bad = api.request("POST", "queries", "[" + echo("00") + "," + echo("0") + "]", t0);
  EXPECT_EQ(one_bad.status, 400);
  EXPECT_EQ(one_bad.body, R"({"error":"Each query needs a contract address and hex input"})");
  EXPECT_EQ(api.request("POST", "queries", "[]", t0).body, R"({"error":"Send between 1 and 25 queries"})");
  EXPECT_EQ(api.request("POST", "queries", "{}", t0).body, R"({"error":"Bad request"})");
}

// The window admits 200 queries per second and counts every query it is asked to run, including
// those it refuses. Refused queries therefore take up room until the next window.
TEST_F(QueryTest, TheWindowRunsAtMost200QueriesASecondAndCountsRefusals) {
  const std::string too_many = R"({"error":"Too many queries right now. Try again in a moment."})";
  // A batch of 26 is refused before the window is touched: 200 still run.
  EXPECT_EQ(queries(26, t0).body, R"({"error":"Send between 1 and 25 queries"})");
  // 200 single queries at t0, t0+1 ms, ..., t0+199 ms all fit in the window that starts at t0.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(query(echo("00"), t0 + std::chrono::milliseconds(i)).status, 200) << i;
  // 999 ms after t0 is still the same window, and it already holds 200.
  const Response refused = query(echo("00"), t0 + std::chrono::milliseconds(999));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, too_many);
  // Bad requests in a full window answer 429 too: the window is checked first.
  EXPECT_EQ(query("junk", t0 + std::chrono::milliseconds(999)).status, 429);

  // A new window one second after the last one started.
  const auto t1 = t0 + std::chrono::seconds(1);
  // 190 queries fit in the new window. A batch of 25 would make 215, which is over 200, so it is
  // refused as a whole.
  for (int i = 0; i < 190; ++i) ASSERT_EQ(query(echo("00"), t1).status, 200);
  EXPECT_EQ(queries(25, t1).status, 429);
  // The refused 25 stay counted: 215 in this window.
  EXPECT_EQ(query(echo("00"), t1).status, 429);

  // Exactly one second after t1 begins a third window: 25 + 175 = 200 fit, and the 201st is
  // refused.
  const auto t2 = t1 + std::chrono::milliseconds(1000);
  EXPECT_EQ(queries(25, t2).status, 200);
  for (int i = 0; i < 175; ++i) ASSERT_EQ(query(echo("00"), t2).status, 200);
  EXPECT_EQ(query(echo("00"), t2).status, 429);
}

}  // namespace
}  // namespace l1::api
