// The explorer over a chain made in code: paging, search, the list and detail
// objects, the pending pool, and the failures when the index and the block
// log disagree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/api_node.h"
#include "codec/encoding.h"
#include "ledger/execution/contract.h"
#include "ledger/records/amount.h"
#include "util/hex.h"

namespace l1::api {
namespace {

using testing::ApiNode;
using json = nlohmann::json;

// Base for block times in milliseconds. SetUp commits block h at kStart + 1000 * h, so expected
// time_ms values are built from it; block 4, for example, is at kStart + 4000.
constexpr std::uint64_t kStart = 1'700'000'000'000;

// Gathers the "height" member of each block object in the order the list came back, so a test can
// compare a whole page's order as one vector.
std::vector<std::uint64_t> heights(const json& blocks) {
  std::vector<std::uint64_t> out;
  for (const json& b : blocks) out.push_back(b["height"]);
  return out;
}

// Same as heights, but for the "seq" member. Transactions, contracts and events all carry it as
// their running number across the whole chain.
std::vector<std::uint64_t> seqs(const json& list) {
  std::vector<std::uint64_t> out;
  for (const json& e : list) out.push_back(e["seq"]);
  return out;
}

// Probe input: operation 4 emits n one-byte events; operation 1 reverts
// with n zero bytes.
Bytes probe_op(std::uint8_t op, std::uint32_t n) {
  // The count n follows the operation byte as four little-endian bytes, so probe_op(4, 2) gives
  // {04 02 00 00 00}.
  Bytes input{op};
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return input;
}

// Exchange test-mode input emitting these events as given.
Bytes raw_events(const std::vector<Bytes>& events) {
  // Each event is written as a two-byte little-endian length followed by its bytes, so an event
  // must stay below 65536 bytes. After the leading 0x1F, {1, 0xff, 0} becomes 03 00 01 ff 00.
  Bytes input{0x1F};
  for (const Bytes& e : events) {
    input.push_back(static_cast<std::uint8_t>(e.size()));
    input.push_back(static_cast<std::uint8_t>(e.size() >> 8));
    input.insert(input.end(), e.begin(), e.end());
  }
  return input;
}

// A chain of nine blocks with one transaction of each interesting kind:
//   1 transfer of 0 coins (account 0 to 1)   2 key change (account 1)
//   3 probe deployed (account 0)             4 probe call with two events
//   5 probe call that reverts with nothing   6 raw-event contract deployed
//   7 raw events [01 ff 00], [02 ff], [03 aa bb]   8, 9 empty
class ExplorerTest : public ::testing::Test {
 protected:
  // Each transaction gets a block of its own, so transaction seq n sits at height n and
  // all_receipts[i] belongs to txs[i]. at(0) takes the block's only receipt. The order matters:
  // call and failing need the probe address from the deploy receipt, and emit needs raw.
  void SetUp() override {
    transfer = api.sign(0, ledger::Transfer{api.account(1).address, 0});
    all_receipts.push_back(api.commit({transfer}, kStart + 1000).at(0));
    key_change = api.sign(1, ledger::SetPolicy{api.account(2).policy});
    all_receipts.push_back(api.commit({key_change}, kStart + 2000).at(0));
    // The 3'000'000 passed here later shows as the amount and the contract balance "3", since
    // amounts are written with six decimal places.
    deploy = api.sign(0, ledger::Deploy{testing::read_contract("probe.elf"), {}, 3'000'000});
    all_receipts.push_back(api.commit({deploy}, kStart + 3000).at(0));
    // The deploy receipt carries the new contract's address, which the following calls target.
    probe = *all_receipts.back().created;
    // Operation 4 with n = 2 emits the two events that get event seqs 1 and 2.
    call = api.sign(0, ledger::Call{probe, probe_op(4, 2), 0});
    all_receipts.push_back(api.commit({call}, kStart + 4000).at(0));
    // Operation 1 with n = 0 reverts with empty output, so this receipt has success false and no
    // events.
    failing = api.sign(0, ledger::Call{probe, probe_op(1, 0), 0});
    all_receipts.push_back(api.commit({failing}, kStart + 5000).at(0));
    const ledger::Transaction raw_deploy =
        api.sign(0, ledger::Deploy{testing::read_contract("exchange.elf"), Bytes{1}, 0});
    all_receipts.push_back(api.commit({raw_deploy}, kStart + 6000).at(0));
    raw = *all_receipts.back().created;
    // The three events get event seqs 3, 4 and 5 and first bytes 1, 2 and 3, which the
    // about-filter cases rely on.
    const ledger::Transaction emit =
        api.sign(0, ledger::Call{raw, raw_events({{1, 0xff, 0}, {2, 0xff}, {3, 0xaa, 0xbb}}), 0});
    all_receipts.push_back(api.commit({emit}, kStart + 7000).at(0));
    // The seven transactions in commit order, so txs[i] has seq i + 1 and height i + 1.
    txs = {transfer, key_change, deploy, call, failing, raw_deploy, emit};
    // Two empty blocks make heights 8 and 9, so the newest blocks hold no transactions.
    api.commit({}, kStart + 8000);
    api.commit({}, kStart + 9000);
  }

  // Reads the hash from the node's index, so it only works for heights the index still holds.
  std::string block_hash(std::uint64_t height) { return to_hex(api.node().index.block(height).hash); }

  // Three accounts are needed because account 2's policy is used for the key change and account 2
  // later signs the pending transfer.
  static testing::ApiNodeOptions three_accounts() {
    testing::ApiNodeOptions options;
    options.accounts = 3;
    return options;
  }

  ApiNode api{three_accounts()};
  ledger::Transaction transfer, key_change, deploy, call, failing;
  std::vector<ledger::Transaction> txs;
  std::vector<ledger::Receipt> all_receipts;
  crypto::Address probe{}, raw{};
};

// limit=0 is raised to one, yet a chain with no blocks still answers an empty list.
TEST(ExplorerEmptyTest, AChainWithoutBlocksListsNothing) {
  ApiNode api;
  for (const char* list : {"blocks", "transactions", "contracts", "events", "blocks?limit=0"}) {
    EXPECT_EQ(api.get(list).body, "[]") << list;
  }
  EXPECT_EQ(api.get("search/1").body, R"({"kind":"none"})");
  EXPECT_EQ(api.get("block/1").body, R"({"error":"No such block"})");
}

// before is exclusive, and limit 0 or an empty limit becomes 1. Limits above 100 are capped, so
// 500 returns all nine blocks. Values that are not numbers are ignored, and a later bad limit does
// not undo an earlier good one. before=0 and before=abc act as if absent.
TEST_F(ExplorerTest, ListsPageNewestFirstBelowBefore) {
  struct Case {
    const char* query;
    std::vector<std::uint64_t> blocks;
  };
  const Case cases[] = {
      {"", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"?limit=0", {9}},
      {"?limit=", {9}},
      {"?limit=500", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"?limit=abc", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"?limit=2&limit=abc", {9, 8}},
      {"?before=1", {}},
      {"?before=5", {4, 3, 2, 1}},
      {"?before=5&limit=2", {4, 3}},
      {"?before=0&limit=1", {9}},
      {"?before=abc&limit=1", {9}},
      {"?before=100", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"?unknown=1&limit=3", {9, 8, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heights(api.get_json(std::string("blocks") + c.query)), c.blocks) << c.query;
  }
  // Account 0 sent transactions 1 and 3 to 7, so before=6 with limit 2 gives 5 and 4. Account 1
  // lists the transfer it received (1) as well as its own key change (2).
  EXPECT_EQ(seqs(api.get_json("transactions")), (std::vector<std::uint64_t>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(seqs(api.get_json("transactions?before=3")), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(seqs(api.get_json("contracts")), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(seqs(api.get_json("events?limit=2")), (std::vector<std::uint64_t>{5, 4}));
  EXPECT_EQ(seqs(api.get_json("address/" + api.address(0) + "/transactions?before=6&limit=2")),
            (std::vector<std::uint64_t>{5, 4}));
  EXPECT_EQ(seqs(api.get_json("address/" + api.address(1) + "/transactions")), (std::vector<std::uint64_t>{2, 1}));
}

// The list is newest first: list[5] is seq 2 (key change), list[4] is seq 3 (probe deploy),
// list[3] is seq 4 (call) and list[2] is seq 5 (the reverting call). The whole body is compared as
// text, so members must come sorted by key.
TEST_F(ExplorerTest, ObjectsShowKindsTargetsAndAmounts) {
  const json list = api.get_json("transactions");
  // The fee is the transaction size plus gas rounded up to whole thousands. The transfer uses no
  // gas, so its fee is just its size.
  const std::string fee = ledger::format_amount(transfer.size());
  EXPECT_EQ(api.get("transactions?before=2").body,
            R"([{"amount":"0","fee":")" + fee + R"(","from":")" + api.address(0) +
                R"(","gas_used":0,"height":1,"id":")" + to_hex(transfer.id()) +
                R"(","kind":"Transfer","ok":true,"seq":1,"time_ms":)" + std::to_string(kStart + 1000) +
                R"(,"to":")" + api.address(1) + R"("}])");
  EXPECT_EQ(list[5]["kind"], "Key change");
  EXPECT_EQ(list[5]["amount"], "");
  EXPECT_EQ(list[5]["to"], "");
  EXPECT_EQ(list[4]["kind"], "New contract");
  EXPECT_EQ(list[4]["to"], to_hex(probe));
  EXPECT_EQ(list[4]["amount"], "3");
  EXPECT_EQ(list[3]["kind"], "Contract call");
  EXPECT_EQ(list[3]["amount"], "");
  const std::uint64_t gas = list[3]["gas_used"];
  // (gas + 999) / 1000 rounds up: 1500 gas adds 2, 1000 adds 1 and 0 adds nothing.
  EXPECT_EQ(list[3]["fee"], ledger::format_amount(call.size() + (gas + 999) / 1000));
  EXPECT_EQ(list[2]["ok"], false);

  // Contracts are newest first, so the single entry is the raw-event contract with seq 2.
  EXPECT_EQ(api.get_json("contracts?limit=1")[0]["address"], to_hex(raw));
  const json contract = api.get_json("contracts")[1];
  EXPECT_EQ(contract, (json{{"seq", 1},
                            {"address", to_hex(probe)},
                            {"deployer", api.address(0)},
                            {"height", 3},
                            {"time_ms", kStart + 3000},
                            {"code_size", testing::read_contract("probe.elf").size()}}));
  // The event with seq 1 is the first of the two that the probe call emitted at height 4.
  const json event = api.get_json("events?before=2")[0];
  EXPECT_EQ(event, (json{{"seq", 1},
                         {"contract", to_hex(probe)},
                         {"tx", to_hex(call.id())},
                         {"height", 4},
                         {"time_ms", kStart + 4000},
                         {"data", to_hex(all_receipts[3].events.at(0).data)}}));

  // One validator signs every block, so signers and validators are both 1. bytes is the encoded
  // size of the block part of the log record alone, not of the whole decided record.
  const json block = api.get_json("blocks?before=2")[0];
  EXPECT_EQ(block["hash"], block_hash(1));
  EXPECT_EQ(block["proposer"], to_hex(api.validator().address));
  EXPECT_EQ(block["signers"], 1);
  EXPECT_EQ(block["validators"], 1);
  EXPECT_EQ(block["round"], 0);
  EXPECT_EQ(block["tx_count"], 1);
  EXPECT_EQ(block["gas_used"], 0);
  auto record = codec::decode<ledger::DecidedBlock>(*api.node().block_log.read(1));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(block["bytes"], codec::encoded_size(record->block));
}

// about is matched as a prefix of the event data from its second byte on, in either case. ff
// matches [01 ff 00] and [02 ff], ff00 matches only the first, and aabbcc is longer than [aa bb]
// so it matches nothing.
TEST_F(ExplorerTest, EventsOfOneContractFilterByTheBytesAfterTheFirst) {
  const std::string events = "events?contract=" + to_hex(raw);
  struct Case {
    std::string query;
    std::vector<std::uint64_t> seqs;
  };
  const Case cases[] = {
      {"", {5, 4, 3}},
      {"&about=ff", {4, 3}},
      {"&about=FF", {4, 3}},
      {"&about=ff00", {3}},
      {"&about=aa", {5}},
      {"&about=aabb", {5}},
      {"&about=aabbcc", {}},
      {"&about=02", {}},  // the first byte is not looked at
      {"&about=", {5, 4, 3}},
      {"&before=5", {4, 3}},
      {"&limit=1&about=ff", {4}},
      {"&limit=1", {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(seqs(api.get_json(events + c.query)), c.seqs) << c.query;
  // Without a contract `about` is ignored.
  EXPECT_EQ(seqs(api.get_json("events?about=ff&limit=100")), (std::vector<std::uint64_t>{5, 4, 3, 2, 1}));
  // With an existing contract, non-hex text is rejected with this message and odd-length hex with
  // status 400.
  EXPECT_EQ(api.get("events?contract=" + to_hex(probe) + "&about=zz").body, R"({"error":"about must be hex"})");
  EXPECT_EQ(api.get("events?contract=" + to_hex(probe) + "&about=abc").status, 400);
  // contract must be a full 64-character address. A well-formed address that emitted nothing gives
  // an empty list rather than an error.
  EXPECT_EQ(api.get("events?contract=12").body, R"({"error":"Address must be 64 hex characters"})");
  EXPECT_EQ(api.get("events?contract=" + api.address(2)).body, "[]");
}

// Hex is accepted in either case and answered in lower case. A height may carry a leading + and
// surrounding whitespace, and numbers outside 1 to 9 find nothing. 64 hex characters that name no
// block or transaction are taken as an address, while 63 characters give none.
TEST_F(ExplorerTest, SearchFindsBlocksTransactionsAndAddresses) {
  std::string upper_tx = to_hex(call.id());
  for (char& c : upper_tx) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_block = block_hash(2);
  for (char& c : upper_block) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string unknown(64, 'E');
  struct Case {
    std::string q;
    std::string answer;
  };
  const Case cases[] = {
      {"+7", R"({"height":7,"kind":"block"})"},
      {"9", R"({"height":9,"kind":"block"})"},
      {" 3\t", R"({"height":3,"kind":"block"})"},
      {"0", R"({"kind":"none"})"},
      {"10", R"({"kind":"none"})"},
      {"-1", R"({"kind":"none"})"},
      {"abc", R"({"kind":"none"})"},
      {upper_tx, R"({"id":")" + to_hex(call.id()) + R"(","kind":"transaction"})"},
      {upper_block, R"({"height":2,"kind":"block"})"},
      {unknown, R"({"address":")" + std::string(64, 'e') + R"(","kind":"address"})"},
      {std::string(63, 'e'), R"({"kind":"none"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(api.get("search/" + c.q).body, c.answer) << c.q;
}

// call is account 0's third transaction, after transfer and deploy, so its nonce is 2. index is
// its position inside block 4, and message is null on success.
TEST_F(ExplorerTest, TransactionDetailsComeFromTheBlockLog) {
  const json detail = api.get_json("tx/" + to_hex(call.id()));
  EXPECT_EQ(detail["found"], true);
  EXPECT_EQ(detail["index"], 0);
  EXPECT_EQ(detail["seq"], 4);
  EXPECT_EQ(detail["block_hash"], block_hash(4));
  EXPECT_EQ(detail["nonce"], 2);
  EXPECT_EQ(detail["max_fee"], "1");
  EXPECT_EQ(detail["bytes"], call.size());
  EXPECT_EQ(detail["keys"], "ML-DSA-65");
  EXPECT_EQ(detail["input"], to_hex(probe_op(4, 2)));
  EXPECT_EQ(detail["output"], "");
  EXPECT_EQ(detail["message"], nullptr);
  ASSERT_EQ(detail["events"].size(), 2u);
  EXPECT_EQ(detail["events"][1]["seq"], 2);
  EXPECT_FALSE(detail.contains("code_size"));

  // A reverted call still has an events member, as an empty array.
  const json failed = api.get_json("tx/" + to_hex(failing.id()));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["message"], "the contract call failed");
  EXPECT_EQ(failed["events"], json::array());

  const json deployed = api.get_json("tx/" + to_hex(deploy.id()));
  EXPECT_EQ(deployed["code_size"], testing::read_contract("probe.elf").size());
  EXPECT_EQ(deployed["input"], "");

  // A transfer carries none of the contract members at all, rather than empty ones.
  const json plain = api.get_json("tx/" + to_hex(transfer.id()));
  EXPECT_EQ(plain["amount"], "0");
  for (const char* member : {"input", "events", "output", "message", "code_size"}) {
    EXPECT_FALSE(plain.contains(member)) << member;
  }
  // A malformed id is an error, while a well-formed id that matches nothing answers found false.
  EXPECT_EQ(api.get("tx/abc").body, R"({"error":"Transaction id must be 64 hex characters"})");
  EXPECT_EQ(api.get("tx/" + std::string(64, '0')).body, R"({"found":false,"pending":false})");

  // Waiting in the pool only.
  const ledger::Transaction waiting = api.sign(2, ledger::Transfer{api.account(0).address, 1'500'000});
  // The transfer is admitted to the pool against the current tip without being committed, so it is
  // only pending. Its 1'500'000 shows as "1.5", and the pending list carries no fee, seq or
  // height.
  ASSERT_TRUE(api.node().pool.admit(api.node().tip, waiting).ok());
  EXPECT_EQ(api.get("tx/" + to_hex(waiting.id())).body, R"({"found":false,"pending":true})");
  EXPECT_EQ(api.get("pending").body, R"({"count":1,"transactions":[{"amount":"1.5","bytes":)" +
                                         std::to_string(waiting.size()) + R"(,"from":")" + api.address(2) +
                                         R"(","id":")" + to_hex(waiting.id()) + R"(","kind":"Transfer","to":")" +
                                         api.address(0) + R"("}]})");
}

// A block can be found by height, with an optional +, or by its hash in either case, and all three
// answers are the same object.
TEST_F(ExplorerTest, BlockDetailsByHeightOrHash) {
  const json by_height = api.get_json("block/2");
  EXPECT_EQ(api.get_json("block/+2"), by_height);
  std::string upper = block_hash(2);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(api.get_json("block/" + upper), by_height);
  EXPECT_EQ(by_height["height"], 2);
  EXPECT_EQ(by_height["version"], 3);
  EXPECT_EQ(by_height["parent"], block_hash(1));
  EXPECT_EQ(by_height["next"], block_hash(3));
  // Block 2 records the one signer of block 1. Block 1 has no previous block, so it shows 0, and
  // the tip's next is null.
  EXPECT_EQ(by_height["previous_block_signers"], 1);
  EXPECT_EQ(by_height["evidence"], 0);
  EXPECT_EQ(by_height["signed_by"], json::array({to_hex(api.validator().address)}));
  ASSERT_EQ(by_height["txs"].size(), 1u);
  EXPECT_EQ(by_height["txs"][0]["id"], to_hex(key_change.id()));
  for (const char* member : {"state_root", "tx_root", "witness_root"}) EXPECT_EQ(by_height[member].get<std::string>().size(), 64u);

  EXPECT_EQ(api.get_json("block/1")["previous_block_signers"], 0);
  EXPECT_EQ(api.get_json("block/9")["next"], nullptr);
  // ffff is hex but too short for a hash, so it reads as no such block rather than a format error.
  // A full-length unknown hash answers 404.
  for (const char* x : {"0", "10", "abc", "-1", "ffff"}) {
    EXPECT_EQ(api.get(std::string("block/") + x).body, R"({"error":"No such block"})") << x;
  }
  EXPECT_EQ(api.get("block/" + std::string(64, 'a')).status, 404);
}

// Account 0 sent six transactions, which fixes both its nonce and its tx_count at 6. It is not a
// validator itself, but it owns validator 0, so that stake shows here.
TEST_F(ExplorerTest, AddressesShowBalancesActivityContractsAndStake) {
  const json owner = api.get_json("address/" + api.address(0));
  EXPECT_EQ(owner["nonce"], 6);
  EXPECT_EQ(owner["keys"], 1);
  EXPECT_EQ(owner["tx_count"], 6);
  EXPECT_EQ(owner["is_contract"], false);
  EXPECT_EQ(owner["code_size"], nullptr);
  EXPECT_EQ(owner["deployer"], nullptr);
  EXPECT_EQ(owner["is_validator"], false);
  EXPECT_EQ(owner["staked"], "10000");  // owns validator 0
  EXPECT_EQ(owner["unbonding"], "0");

  // The probe's balance is the 3'000'000 sent with its deploy. tx_count 3 counts the deploy, the
  // call and the reverting call.
  const json contract = api.get_json("address/" + to_hex(probe));
  EXPECT_EQ(contract["is_contract"], true);
  EXPECT_EQ(contract["balance"], "3");
  EXPECT_EQ(contract["code_hash"], to_hex(ledger::code_id(testing::read_contract("probe.elf"))));
  EXPECT_EQ(contract["deployer"], api.address(0));
  EXPECT_EQ(contract["tx_count"], 3);

  const json validator = api.get_json("address/" + to_hex(api.validator().address));
  EXPECT_EQ(validator["is_validator"], true);
  EXPECT_EQ(validator["validator"],
            (json{{"stake", "10000"}, {"owner", api.address(0)}, {"jailed", false}, {"missed", 0}}));

  // Account 1's two transactions are the transfer it received and its key change, and the key
  // change leaves keys at 1.
  const json changed = api.get_json("address/" + api.address(1));
  EXPECT_EQ(changed["keys"], 1);
  EXPECT_EQ(changed["tx_count"], 2);
  EXPECT_EQ(api.get("address/xyz").body, R"({"error":"Address must be 64 hex characters"})");
  EXPECT_EQ(api.get("address/xyz/transactions").status, 400);
}

// Each receipt read back from the index equals the one commit returned. Since every block holds
// one transaction, txs[i] is at height i + 1.
TEST_F(ExplorerTest, ReceiptsAreRebuiltExactlyFromTheIndex) {
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const std::optional<node::ReceiptEntry> entry = api.node().index.receipt(txs[i].id());
    ASSERT_TRUE(entry) << i;
    EXPECT_EQ(entry->height, i + 1);
    EXPECT_EQ(entry->receipt, all_receipts[i]) << i;
  }
  EXPECT_FALSE(all_receipts[4].success);
  EXPECT_EQ(all_receipts[6].events.size(), 3u);
}

// keep_index_above(4) drops blocks 1 to 4 from the index, and base().txs records the four
// transactions below it. Seq numbers and status counts still cover the whole chain.
TEST_F(ExplorerTest, AnIndexAboveABaseAnswersNotFoundBelowItAndTheSameAboveIt) {
  const std::string no_block = R"({"error":"No such block"})";
  const std::string emit = to_hex(txs[6].id());
  // Answers about blocks 5 to 9 only; numbers are the whole chain's.
  const std::string held[] = {
      "block/5", "block/" + block_hash(6), "block/9", "tx/" + to_hex(failing.id()), "tx/" + emit,
      "receipt/" + emit, "receipt/" + to_hex(failing.id()), "search/5", "search/" + emit,
      "events?contract=" + to_hex(raw), "blocks?limit=5", "transactions?limit=3", "events?limit=3",
      "contracts?limit=1", "address/" + api.address(0) + "/transactions?limit=3", "status",
  };
  // The bodies are recorded before pruning, so the loop after keep_index_above can require
  // byte-for-byte equal answers.
  std::vector<std::string> whole;
  for (const std::string& target : held) whole.push_back(api.get(target).body);
  // Read now, while the index still holds block 2, because block_hash reads the index.
  const std::string hash_2 = block_hash(2);

  api.keep_index_above(4);
  ASSERT_EQ(api.node().index.base().txs, 4u);
  for (std::size_t i = 0; i < std::size(held); ++i) EXPECT_EQ(api.get(held[i]).body, whole[i]) << held[i];
  EXPECT_EQ(api.get_json("status")["tx_count"], 7);
  struct Case {
    std::string target;
    std::string body;
  };
  // Anything at or below block 4 answers as unknown rather than as an error, and lists that start
  // below the base are empty.
  const Case below[] = {
      {"block/1", no_block},
      {"block/+4", no_block},
      {"block/" + hash_2, no_block},
      {"tx/" + to_hex(transfer.id()), R"({"found":false,"pending":false})"},
      {"receipt/" + to_hex(call.id()), R"({"found":false})"},
      {"search/4", R"({"kind":"none"})"},
      {"blocks?before=5", "[]"},
      {"transactions?before=5", "[]"},
      {"contracts?before=2", "[]"},
      {"events?before=3", "[]"},
      {"events?contract=" + to_hex(probe), "[]"},
      {"address/" + api.address(1) + "/transactions", "[]"},
  };
  for (const Case& c : below) EXPECT_EQ(api.get(c.target).body, c.body) << c.target;
  // Unbounded lists stop at the base. That leaves blocks 9 to 5, transactions 7 to 5 and only the
  // raw contract (seq 2, deployed at height 6). It also leaves events from 3 up, since events 1
  // and 2 were at height 4.
  EXPECT_EQ(heights(api.get_json("blocks")), (std::vector<std::uint64_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(heights(api.get_json("blocks?before=7&limit=100")), (std::vector<std::uint64_t>{6, 5}));
  EXPECT_EQ(seqs(api.get_json("transactions")), (std::vector<std::uint64_t>{7, 6, 5}));
  EXPECT_EQ(seqs(api.get_json("contracts")), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(seqs(api.get_json("events?before=5")), (std::vector<std::uint64_t>{4, 3}));
  EXPECT_EQ(seqs(api.get_json("address/" + api.address(0) + "/transactions")), (std::vector<std::uint64_t>{7, 6, 5}));
}

TEST_F(ExplorerTest, AnIndexOutOfStepWithTheLogAnswers500) {
  // The index learns block 1 again as if it were block 10; the log has no
  // block 10, and its block 1 holds the transaction at another position.
  auto record = api.node().block_log.read(1);
  ASSERT_TRUE(record.ok());
  auto decided = codec::decode<ledger::DecidedBlock>(*record);
  ASSERT_TRUE(decided.ok());
  // {&all_receipts[0], 1} is a one-element span holding the transfer's receipt, installed again
  // with block 1's contents.
  api.node().index.install(decided->block, decided->commit, api.node().tip.last_validators(), {&all_receipts[0], 1});
  const Response tx = api.get("tx/" + to_hex(transfer.id()));
  // The mismatch is answered as 500 with its own message rather than as not found, while block/10
  // still answers no such block.
  EXPECT_EQ(tx.status, 500);
  EXPECT_EQ(tx.body, R"({"error":"The transaction index is out of step with the block log"})");
  EXPECT_EQ(api.get("block/10").body, R"({"error":"No such block"})");

  // The log's records can no longer be read.
  std::filesystem::resize_file(api.folder() / "blocks.bin", 10);
  const Response block = api.get("block/2");
  EXPECT_EQ(block.status, 500);
  EXPECT_EQ(block.body, R"({"error":"Could not read the block from disk"})");
}

}  // namespace
}  // namespace l1::api
