// The exchange indexer against the sample exchange and token contracts on a
// chain made in code: pools opened, joined, traded and left; events in
// ranges with their numbering; 24-hour totals; pair and asset queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/api_node.h"
#include "api/json_forms.h"
#include "ledger/records/amount.h"
#include "ledger/state/account_entries.h"
#include "util/hex.h"

namespace l1::api {
namespace {

using testing::ApiNode;
using json = nlohmann::json;

// A fixed start time in milliseconds; block times in these tests are given as offsets from it.
constexpr std::uint64_t kStart = 1'700'000'000'000;
// Twenty-four hours in milliseconds.
constexpr std::uint64_t kDay = 86'400'000;

// Appends v as eight little-endian bytes; 5 becomes 05 00 00 00 00 00 00 00.
void put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The token deploy input: the supply as eight bytes, then the name and the symbol, each after a
// one-byte length, so "Gold" gives 04 'G' 'o' 'l' 'd'. Lengths above 255 would wrap.
Bytes token_setup(std::uint64_t supply, std::string_view name, std::string_view symbol) {
  Bytes in;
  put64(in, supply);
  in.push_back(static_cast<std::uint8_t>(name.size()));
  in.insert(in.end(), name.begin(), name.end());
  in.push_back(static_cast<std::uint8_t>(symbol.size()));
  in.insert(in.end(), symbol.begin(), symbol.end());
  return in;
}

// A call input: one operation byte, the address bytes, then an optional 64-bit little-endian
// number.
Bytes op(std::uint8_t code, const crypto::Address& address, std::optional<std::uint64_t> number = std::nullopt) {
  Bytes in(1 + address.size());
  in[0] = code;
  std::copy(address.begin(), address.end(), in.begin() + 1);
  if (number) put64(in, *number);
  return in;
}

// An exchange event as the test mode emits it: type, pair, maker, then the
// numbers from byte 65 on, cut to `size` bytes.
Bytes raw_event(std::uint8_t type, std::size_t size, std::vector<std::uint64_t> numbers = {}) {
  // Bytes 1 to 64 hold the values 1 to 64 and are read as the pair (1 to 32) then the maker (33 to
  // 64). resize pads with zeros or cuts. Six numbers make 65 + 48 = 113 bytes, so a size of 112
  // loses the last byte of the sixth number.
  Bytes e{type};
  for (std::uint8_t i = 1; i < 65; ++i) e.push_back(i);
  for (std::uint64_t n : numbers) put64(e, n);
  e.resize(size, 0);
  return e;
}

Bytes raw_events(const std::vector<Bytes>& events) {
  // The call input is the byte 0x1F, then each event after its size as two little-endian bytes; a
  // 113-byte event is prefixed 71 00.
  Bytes input{0x1F};
  for (const Bytes& e : events) {
    input.push_back(static_cast<std::uint8_t>(e.size()));
    input.push_back(static_cast<std::uint8_t>(e.size() >> 8));
    input.insert(input.end(), e.begin(), e.end());
  }
  return input;
}

// Dereferences the result of parse_amount, so the amount text must parse.
std::uint64_t units(const json& amount) { return *ledger::parse_amount(amount.get<std::string>()); }

std::string upper(std::string text) {
  // The unsigned char cast keeps std::toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Three deploys fill blocks 1 to 3, at kStart plus 1, 2 and 3 seconds, so each test starts at
  // tip 3. The exchange's address goes into RAVOX_CONTRACT with a leading space and a trailing
  // newline, and the tests below still expect the exchange to be found.
  void SetUp() override {
    token = created(api.commit_one(0, ledger::Deploy{testing::read_contract("token.elf"),
                                                     token_setup(1'000'000'000'000, "Gold", "GLD"), 0},
                                   kStart + 1000));
    other_token = created(api.commit_one(0, ledger::Deploy{testing::read_contract("token.elf"),
                                                           token_setup(5, "Tin", "TIN"), 0},
                                         kStart + 2000));
    exchange = created(api.commit_one(0, ledger::Deploy{testing::read_contract("exchange.elf"), Bytes{1}, 0},
                                      kStart + 3000));
    ::setenv("RAVOX_CONTRACT", (" " + to_hex(exchange) + "\n").c_str(), 1);
  }
  // Removed after each test so the setting does not carry into the next.
  void TearDown() override { ::unsetenv("RAVOX_CONTRACT"); }

  // A failed deploy is recorded and gives the zero address.
  static crypto::Address created(const ledger::Receipt& receipt) {
    EXPECT_TRUE(receipt.success) << std::string(receipt.output.begin(), receipt.output.end());
    return receipt.created.value_or(crypto::Address{});
  }
  // A time_ms of 0 lets commit time the block one second after the tip.
  ledger::Receipt call(std::size_t account, const crypto::Address& contract, Bytes input, std::uint64_t value = 0,
                       std::uint64_t time_ms = 0) {
    ledger::Receipt r = api.commit_one(account, ledger::Call{contract, std::move(input), value}, time_ms);
    EXPECT_TRUE(r.success) << std::string(r.output.begin(), r.output.end());
    return r;
  }
  void send_tokens(std::size_t account, const crypto::Address& to, std::uint64_t amount) {
    // Token operation 1, with the recipient and an amount in token units.
    call(account, token, op(1, to, amount));
  }
  std::uint64_t tip() { return api.node().tip.height(); }
  json events(std::uint64_t from, std::uint64_t to) {
    // Both ends of the range are given, as the route requires.
    return api.get_json("dex/events?fromBlock=" + std::to_string(from) + "&toBlock=" + std::to_string(to))["events"];
  }

  ApiNode api;
  crypto::Address token{}, other_token{}, exchange{};
};

// The loop leaves RAVOX_CONTRACT unset, then sets it empty, to a short non-address and to
// non-UTF-8 bytes. In every case the exchange routes answer 404, while latest-block and the native
// asset still answer.
TEST_F(ExchangeTest, WithoutAnExchangeOnlyLatestBlockAndAssetAnswer) {
  const std::string none = R"({"error":"No exchange is set on this node"})";
  for (const char* value : {static_cast<const char*>(nullptr), "", "12", "\xff\xfe"}) {
    if (value) {
      ::setenv("RAVOX_CONTRACT", value, 1);
    } else {
      ::unsetenv("RAVOX_CONTRACT");
    }
    for (const char* route : {"dex/pair?id=zz", "dex/events", "dex/events?fromBlock=1&toBlock=9", "dex/totals"}) {
      const Response r = api.get(route);
      EXPECT_EQ(r.status, 404) << route;
      EXPECT_EQ(r.body, none) << route;
    }
    // Block 3 and the third deploy's time in whole seconds: (kStart + 3000) / 1000 =
    // 1'700'000'003.
    EXPECT_EQ(api.get("dex/latest-block").body, R"({"block":{"blockNumber":3,"blockTimestamp":)" +
                                                     std::to_string((kStart + 3000) / 1000) + "}}");
    EXPECT_EQ(api.get("dex/asset?id=TST").body, R"({"asset":{"id":"TST","name":"Testnet","symbol":"TST"}})");
  }
}

TEST(ExchangeEmptyTest, TheLatestBlockOfAChainWithoutBlocksIsZero) {
  ApiNode api;
  // With no blocks the answer is zeros rather than an error.
  EXPECT_EQ(api.get("dex/latest-block").body, R"({"block":{"blockNumber":0,"blockTimestamp":0}})");
}

TEST_F(ExchangeTest, PairsAndAssetsComeFromQueries) {
  // The pair is opened at kStart + 4'567'890 ms, which is reported as 1'700'004'567 seconds after
  // integer division.
  call(0, exchange, op(0x10, token, 7), 0, kStart + 4'567'890);
  call(0, exchange, op(0x10, other_token, 0));
  const std::string id = to_hex(token);
  // An upper-case id is accepted and echoed in upper case; asset1 is the native ticker.
  EXPECT_EQ(api.get("dex/pair?id=" + upper(id)).body,
            R"({"pair":{"asset0Id":")" + upper(id) + R"(","asset1Id":"TST","createdAtBlockTimestamp":)" +
                std::to_string((kStart + 4'567'890) / 1000) + R"(,"dexKey":"ravox","feeBps":100,"id":")" + upper(id) +
                R"("}})");
  // Other query parameters may come first. The pair opened with 0 reports a feeBps of 30, while
  // the one opened with 7 reports 100.
  EXPECT_EQ(api.get_json("dex/pair?x=1&id=" + to_hex(other_token))["pair"]["feeBps"], 30);
  struct Case {
    std::string query;
    std::uint16_t status;
    std::string error;
  };
  // An empty or malformed id gives 400; a well-formed id with no pair gives 404 with the same
  // text.
  const Case pairs[] = {
      {"", 400, "Unknown pair"},
      {"?id=", 400, "Unknown pair"},
      {"?id=abc", 400, "Unknown pair"},
      {"?id=" + api.address(0), 404, "Unknown pair"},  // no pair of that id
  };
  for (const Case& c : pairs) {
    const Response r = api.get("dex/pair" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, R"({"error":")" + c.error + R"("})") << c.query;
  }

  // Supplies are shown in millionths: 1'000'000'000'000 units show as 1000000 and 5 units as
  // 0.000005.
  EXPECT_EQ(api.get("dex/asset?id=" + id).body,
            R"({"asset":{"circulatingSupply":"1000000","id":")" + id +
                R"(","name":"Gold","symbol":"GLD","totalSupply":"1000000"}})");
  EXPECT_EQ(api.get_json("dex/asset?id=" + upper(to_hex(other_token)))["asset"],
            (json{{"circulatingSupply", "0.000005"}, {"id", upper(to_hex(other_token))}, {"name", "Tin"},
                  {"symbol", "TIN"}, {"totalSupply", "0.000005"}}));
  // The native ticker matches only in its own case, so tst is refused with 400.
  const Case assets[] = {
      {"?id=tst", 400, "Unknown asset"},
      {"", 400, "Unknown asset"},
      {"?id=" + api.address(0), 404, "Unknown asset"},  // no contract there
      {"?id=" + to_hex(exchange), 404, "Unknown asset"},  // answers byte 7 with a failure
  };
  for (const Case& c : assets) {
    const Response r = api.get("dex/asset" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, R"({"error":")" + c.error + R"("})") << c.query;
  }
}

TEST_F(ExchangeTest, APoolOpenedJoinedTradedAndLeftShowsItsEvents) {
  call(0, exchange, op(0x10, token, 0));  // block 4: type 1, not listed
  send_tokens(0, exchange, 500'000'000);
  call(0, exchange, op(0x11, token), 1'000'000'000);  // block 6: join 1000 coins, 500 tokens
  const std::uint64_t join_block = tip();
  call(1, exchange, op(0x13, token, 1), 10'000'000);  // block 7: buy with 10 coins
  const std::uint64_t buy_block = tip();
  send_tokens(1, exchange, 1'000'000);
  call(1, exchange, op(0x14, token, 1));  // block 9: sell 1 token
  call(0, exchange, op(0x12, token, 500'000'000));  // block 10: exit with half the shares

  // Blocks 5 and 8 carry only token transfers and block 4's opening is not listed, so four events
  // remain.
  const json all = events(0, tip());
  ASSERT_EQ(all.size(), 4u) << all.dump();
  const json join = all[0];
  EXPECT_EQ(join["eventType"], "join");
  EXPECT_EQ(join["amount0"], "500");
  EXPECT_EQ(join["amount1"], "1000");
  EXPECT_EQ(join["reserves"], (json{{"asset0", "500"}, {"asset1", "1000"}}));
  EXPECT_EQ(join["maker"], api.address(0));
  EXPECT_EQ(join["pairId"], to_hex(token));
  // The block's time is reported in whole seconds.
  EXPECT_EQ(join["block"], (json{{"blockNumber", join_block}, {"blockTimestamp", api.node().index.block(join_block).time_ms / 1000}}));
  EXPECT_EQ(join["txnIndex"], 0);
  EXPECT_EQ(join["eventIndex"], 0);
  EXPECT_FALSE(join.contains("priceNative"));

  // Buying: 10 coins less the 0.3% fee against 1000 coins and 500 tokens.
  const json buy = all[1];
  // Constant-product output after the fee: 500'000'000 × 9'970'000 / 1'009'970'000 = 4'935'790
  // token units, which leaves 495'064'210 in the pool.
  const std::uint64_t out = 500'000'000ull * 9'970'000 / (1'000'000'000 + 9'970'000);
  EXPECT_EQ(buy["eventType"], "swap");
  EXPECT_EQ(buy["asset1In"], "10");
  EXPECT_EQ(buy["asset0Out"], ledger::format_amount(out));
  EXPECT_EQ(buy["reserves"], (json{{"asset0", ledger::format_amount(500'000'000 - out)}, {"asset1", "1010"}}));
  // The price is the native reserve over the token reserve, here 1010 / 495.06421.
  EXPECT_EQ(buy["priceNative"], decimal_text(1'010'000'000.0 / static_cast<double>(500'000'000 - out)));
  // The token's transfer event came first in that transaction; only the
  // exchange's own events are numbered.
  EXPECT_EQ(buy["eventIndex"], 0);
  EXPECT_EQ(buy["maker"], api.address(1));
  EXPECT_EQ(all[2]["eventType"], "swap");
  EXPECT_EQ(all[2]["asset0In"], "1");
  EXPECT_TRUE(all[2].contains("asset1Out"));
  // Half the shares take half of each reserve.
  const json exit = all[3];
  EXPECT_EQ(exit["eventType"], "exit");
  const std::uint64_t r0 = units(all[2]["reserves"]["asset0"]);
  const std::uint64_t r1 = units(all[2]["reserves"]["asset1"]);
  // Each half of an exit is rounded down and the reserve keeps the larger part, so an odd reserve
  // r keeps (r + 1) / 2.
  EXPECT_EQ(units(exit["amount0"]), r0 / 2);
  EXPECT_EQ(units(exit["amount1"]), r1 / 2);
  EXPECT_EQ(units(exit["reserves"]["asset0"]), r0 - r0 / 2);
  EXPECT_EQ(units(exit["reserves"]["asset1"]), r1 - r1 / 2);

  // Ranges include both ends, and the block after the buy holds no exchange event.
  EXPECT_EQ(events(buy_block, buy_block).size(), 1u);
  EXPECT_EQ(events(buy_block, buy_block)[0], buy);
  EXPECT_EQ(events(buy_block + 1, buy_block + 1).size(), 0u);

  const json totals = api.get_json("dex/totals");
  // Both swaps fall within 24 hours; pools and coins_locked follow the exchange's state at the
  // tip.
  EXPECT_EQ(totals["trades_24h"], 2);
  EXPECT_EQ(totals["pools"], 1);
  EXPECT_EQ(totals["height"], tip());
  EXPECT_EQ(totals["contract"], to_hex(exchange));
  const std::string locked = ledger::format_amount(ledger::read_account(api.node().tip.state(), exchange).balance);
  EXPECT_EQ(totals["coins_locked"], locked);
}

TEST_F(ExchangeTest, EventsAreNumberedWithinTheirTransactionListedOrNot) {
  // The first number becomes asset1In (7) and the second asset0Out (0.000001); the fifth and sixth
  // become the native and token reserves, 3 and 2.
  const Bytes swap113 = raw_event(2, 113, {7'000'000, 1, 0, 0, 3'000'000, 2'000'000});
  const Bytes swap112 = raw_event(2, 112, {8'000'000, 1, 0, 0, 3'000'000, 2'000'000});
  // Six events in one transaction take numbers 0 to 5. The type 5 event (0) and the 64-byte type 2
  // event (3) are not listed, yet they still take their numbers.
  call(0, exchange,
       raw_events({raw_event(5, 121), swap113, swap112, raw_event(2, 64), raw_event(6, 100, {1, 2, 0, 4'000'000}),
                   raw_event(4, 121, {9'000'000, 1, 0, 0, 3'000'000, 2'000'000, 1'000'000})}));
  const json listed = events(tip(), tip());
  ASSERT_EQ(listed.size(), 4u) << listed.dump();
  EXPECT_EQ(listed[0]["eventIndex"], 1);
  EXPECT_EQ(listed[0]["priceNative"], "1.5");  // no Q in 113 bytes: R1 / R0
  EXPECT_EQ(listed[1]["eventIndex"], 2);
  EXPECT_EQ(listed[1]["priceNative"], "0");  // no R0 in 112 bytes
  EXPECT_EQ(listed[1]["reserves"], (json{{"asset0", "0"}, {"asset1", "3"}}));
  EXPECT_EQ(listed[2]["eventIndex"], 4);
  // The fourth number of the type 6 event, 4'000'000, is its native reserve.
  EXPECT_EQ(listed[2]["reserves"], (json{{"asset0", "0"}, {"asset1", "4"}}));
  EXPECT_EQ(listed[3]["eventIndex"], 5);
  EXPECT_EQ(listed[3]["priceNative"], "2");  // (Q + R1) / R0
  EXPECT_EQ(listed[3]["asset1In"], "9");

  // Exact bytes of one event object.
  const node::TxSummary& tx = api.node().index.tx(api.node().index.tx_count() - 1);
  const std::string block = R"({"blockNumber":)" + std::to_string(tip()) + R"(,"blockTimestamp":)" +
                            std::to_string(api.node().tip.timestamp() / 1000) + "}";
  Bytes pair(swap113.begin() + 1, swap113.begin() + 33);
  Bytes maker(swap113.begin() + 33, swap113.begin() + 65);
  // Keys come in alphabetical order; only the text of the first event is compared.
  const std::string first = R"({"events":[{"asset0Out":"0.000001","asset1In":"7","block":)" + block +
                            R"(,"eventIndex":1,"eventType":"swap","maker":")" + to_hex(maker) + R"(","pairId":")" +
                            to_hex(pair) + R"(","priceNative":"1.5","reserves":{"asset0":"2","asset1":"3"},"txnId":")" +
                            to_hex(tx.id) + R"(","txnIndex":0},)";
  const std::string range = std::to_string(tip());
  // toBlock may come before fromBlock in the query.
  EXPECT_EQ(api.get("dex/events?toBlock=" + range + "&fromBlock=" + range).body.substr(0, first.size()), first);

  // Trades: the three type-2 events (one too short for an amount); not type 4.
  const json totals = api.get_json("dex/totals");
  // 7 + 8 = 15 coins; the 64-byte event counts as a trade but adds no volume.
  EXPECT_EQ(totals["trades_24h"], 3);
  EXPECT_EQ(totals["volume_24h"], "15");
  EXPECT_EQ(totals["pools"], 0);
  EXPECT_EQ(totals["coins_locked"], "0");
}

TEST_F(ExchangeTest, AnIndexAboveABaseListsTheEventsItHolds) {
  const Bytes swap = raw_event(2, 121, {7'000'000, 1, 0, 0, 3'000'000, 2'000'000, 1'000'000});
  // Block 4 holds a swap and a type 6 event; block 5 holds an unlisted type 5 event and then the
  // same swap, so three events are listed.
  call(0, exchange, raw_events({swap, raw_event(6, 100, {1, 2, 0, 4'000'000})}), 0, kStart + 4000);
  call(1, exchange, raw_events({raw_event(5, 121), swap}), 0, kStart + 5000);
  ASSERT_EQ(tip(), 5u);
  const json both = events(1, 5);
  ASSERT_EQ(both.size(), 3u) << both.dump();
  const std::string totals = api.get("dex/totals").body;

  // Only block 5 stays indexed; ranges that reach below it list nothing there rather than failing.
  api.keep_index_above(4);
  EXPECT_EQ(events(1, 5), json::array({both[2]}));
  EXPECT_EQ(events(5, 5), json::array({both[2]}));
  EXPECT_EQ(events(1, 4), json::array());
  // The swap in block 5 keeps number 1, after the unlisted type 5 event.
  EXPECT_EQ(both[2]["eventIndex"], 1);
  const json held = api.get_json("dex/totals");
  // The totals count only what the index holds: one swap of 7 coins.
  EXPECT_EQ(held["trades_24h"], 1);
  EXPECT_EQ(held["volume_24h"], "7");
  EXPECT_NE(api.get("dex/totals").body, totals);
}

TEST_F(ExchangeTest, RangesAreCheckedBeforeAnyWalk) {
  struct Case {
    std::string query;
    std::string error;
  };
  const std::string give = "Give fromBlock and toBlock";
  const std::string span = "Ask for at most 5000 blocks at a time";
  // The range 10 to 5010 spans 5001 blocks including both ends and passes; 5011 and a reversed
  // range fail with the span message. Values that are missing, empty, negative, hex, spaced or
  // above 2^64 - 1 fail with the first message; a leading plus is accepted.
  const Case cases[] = {
      {"fromBlock=10&toBlock=5010", ""},
      {"fromBlock=+10&toBlock=10", ""},
      {"fromBlock=10&toBlock=5011", span},
      {"fromBlock=10&toBlock=9", span},
      {"fromBlock=10", give},
      {"fromBlock=10&toBlock=", give},
      {"fromBlock=10&toBlock=-1", give},
      {"fromBlock=1 &toBlock=2", give},
      {"fromBlock=0x1&toBlock=2", give},
      {"toBlock=2", give},
      {"fromBlock=1&toBlock=18446744073709551616", give},
      {"fromBlock=18446744073709551615&toBlock=18446744073709551615", ""},
  };
  for (const Case& c : cases) {
    const Response r = api.get("dex/events?" + c.query);
    // Accepted ranges over blocks past the tip answer an empty list.
    if (c.error.empty()) {
      EXPECT_EQ(r.body, R"({"events":[]})") << c.query;
    } else {
      EXPECT_EQ(r.status, 400) << c.query;
      EXPECT_EQ(r.body, R"({"error":")" + c.error + R"("})") << c.query;
    }
  }
}

TEST_F(ExchangeTest, TotalsWalkBackADayAndStopAtAnEmptyEvent) {
  // The blocks are timed at t, t + 1 s and t + 1 s + one day. The type 2 and type 3 events carry 1
  // and 2 units.
  const std::uint64_t t = kStart + 10'000;
  call(0, exchange, raw_events({raw_event(2, 73, {1})}), 0, t);
  call(0, exchange, raw_events({raw_event(3, 73, {2})}), 0, t + 1000);
  // A day after the second trade: it still counts, the first does not.
  call(0, exchange, raw_events({raw_event(4, 73, {100})}), 0, t + 1000 + kDay);
  // The type 3 trade lies exactly 24 hours before the tip and still counts, so the boundary is
  // inclusive; the type 4 event is not a trade.
  json totals = api.get_json("dex/totals");
  EXPECT_EQ(totals["trades_24h"], 1);
  EXPECT_EQ(totals["volume_24h"], "0.000002");

  // An empty event stops the backward walk, which hides every earlier trade.
  call(0, exchange, raw_events({Bytes{}}));
  EXPECT_EQ(api.get_json("dex/totals")["trades_24h"], 0);
  // Two trades follow the empty event. UINT64_MAX + 5 would wrap, so the sum is held at
  // UINT64_MAX.
  call(0, exchange, raw_events({raw_event(2, 73, {UINT64_MAX}), raw_event(2, 80, {5})}));
  totals = api.get_json("dex/totals");
  EXPECT_EQ(totals["trades_24h"], 2);
  EXPECT_EQ(totals["volume_24h"], ledger::format_amount(UINT64_MAX)) << "the volume stops at the largest number";
  // The empty event is never listed.
  EXPECT_EQ(events(0, tip()).size(), 5u);
}

}  // namespace
}  // namespace l1::api
