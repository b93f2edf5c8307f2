// The exchange indexer: what one exchange contract, named by RAVOX_CONTRACT,
// did on the chain (from the chain index) and what it and its tokens answer
// to read-only queries at the tip.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "api/exchange_events.h"
#include "api/handlers.h"
#include "api/json_text.h"
#include "api/query_text.h"
#include "crypto/auth_policy.h"
#include "ledger/execution/contract.h"
#include "ledger/records/amount.h"
#include "ledger/state/account_entries.h"
#include "util/hex.h"
#include "util/text.h"

namespace l1::api {
namespace {

using nlohmann::json;

// Widest range one events request may ask for, measured as toBlock minus fromBlock, so 5000 allows
// 5001 heights, e.g. 100 through 5100.
constexpr std::uint64_t kMaxBlockSpan = 5000;
// One day in milliseconds; the totals count only events from blocks at most this much older than
// the tip.
constexpr std::uint64_t kDayMs = 86'400'000;
// Query request codes and the answers' layouts.
constexpr std::uint8_t kPairQuery = 6;
constexpr std::uint8_t kTokenQuery = 7;
constexpr std::uint8_t kSummaryQuery = 9;
// Offsets are byte positions in a query's output, read by number_at as 8-byte little-endian
// numbers; a record shorter than its size constant is refused, and a longer one is accepted.
constexpr std::size_t kPairRecordSize = 170;
constexpr std::size_t kPairFeeClass = 16;
constexpr std::size_t kPairCreated = 80;
constexpr std::size_t kTokenRecordSize = 128;
constexpr std::size_t kTokenSupply = 70;
// This offset holds a single length byte, and the name starts at the byte after it.
constexpr std::size_t kTokenNameLength = 126;
// The summary answer must be exactly this long, unlike the pair and token records, which may run
// longer.
constexpr std::size_t kSummarySize = 88;
constexpr std::size_t kSummaryPools = 80;

RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

Response no_exchange() { return error_answer(404, "No exchange is set on this node"); }

// Read at every request, so the exchange can be named without a restart.
std::optional<crypto::Address> exchange_address() {
  const char* text = std::getenv("RAVOX_CONTRACT");
  // An unset variable, text that is not valid UTF-8, or text the address parser rejects all mean
  // no exchange, and each handler that needs one then answers 404.
  if (text == nullptr || !is_valid_utf8(text)) return std::nullopt;
  auto address = crypto::parse_address(text);
  if (!address) return std::nullopt;
  return *address;
}

// A query with the all-zero caller at the tip; nothing when it fails.
std::optional<Bytes> query_output(const node::NodeState& node, const crypto::Address& contract, const Bytes& input) {
  // Runs read-only against the tip's state, height and timestamp, so every answer reflects the
  // newest block; only a successful receipt's output is kept.
  ledger::Receipt receipt =
      ledger::query(node.tip.state(), node.tip.height(), node.tip.timestamp(), crypto::Address{}, contract, input);
  if (!receipt.success) return std::nullopt;
  return std::move(receipt.output);
}

std::string block_object(std::uint64_t height, std::uint64_t time_ms) {
  JsonObjectText o;
  // Milliseconds become whole seconds by integer division, e.g. 1'700'000'999 ms gives 1'700'000.
  o.number("blockNumber", height).number("blockTimestamp", time_ms / 1000);
  return o.text();
}

}  // namespace

RouteOutcome get_dex_latest_block(const node::NodeState& node, const RouteCall&) {
  JsonObjectText latest;
  // Needs only the tip, so it answers even when no exchange is set.
  latest.raw("block", block_object(node.tip.height(), node.tip.timestamp()));
  return answer(Response{.body = latest.text()});
}

RouteOutcome get_dex_pair(const node::NodeState& node, const RouteCall& call) {
  const std::optional<crypto::Address> exchange = exchange_address();
  if (!exchange) return answer(no_exchange());
  // A missing id is treated as empty text and goes through the same parse as any other id.
  const std::string_view id = query_value(call.request.query, "id").value_or("");
  auto pair = crypto::parse_address(id);
  if (!pair) return answer(error_answer(400, "Unknown pair"));
  // The request is the pair-query code followed by the pair's address bytes.
  Bytes input{kPairQuery};
  input.insert(input.end(), pair->begin(), pair->end());
  const std::optional<Bytes> record = query_output(node, *exchange, input);
  // A failed query and a record shorter than kPairRecordSize both answer 404; bytes past the
  // record are ignored.
  if (!record || record->size() < kPairRecordSize) return answer(error_answer(404, "Unknown pair"));
  // The fee class at offset 16 picks the fee: 0 gives 30 basis points, any other value 100; the
  // creation time is turned from milliseconds into seconds.
  return answer(json_answer({{"pair",
                              {
                                  {"id", id},
                                  {"dexKey", "ravox"},
                                  {"asset0Id", id},
                                  {"asset1Id", node.genesis.ticker},
                                  {"createdAtBlockTimestamp", number_at(*record, kPairCreated) / 1000},
                                  {"feeBps", number_at(*record, kPairFeeClass) == 0 ? 30 : 100},
                              }}}));
}

RouteOutcome get_dex_asset(const node::NodeState& node, const RouteCall& call) {
  const std::string_view id = query_value(call.request.query, "id").value_or("");
  // The chain's own coin is named by its ticker and answered from genesis with no query.
  if (id == node.genesis.ticker) {
    return answer(json_answer({{"asset", {{"id", id}, {"name", node.genesis.name}, {"symbol", node.genesis.ticker}}}}));
  }
  auto token = crypto::parse_address(id);
  if (!token) return answer(error_answer(400, "Unknown asset"));
  // The token contract itself is queried, with the token-query code as the whole input.
  const std::optional<Bytes> record = query_output(node, *token, Bytes{kTokenQuery});
  if (!record || record->size() < kTokenRecordSize) return answer(error_answer(404, "Unknown asset"));
  const ByteSpan bytes(*record);
  // A record of at least 128 bytes guarantees the length byte at 126 and at least one byte after
  // it.
  const std::size_t name_length = bytes[kTokenNameLength];
  const std::size_t name_start = kTokenNameLength + 1;
  // The name is clamped to the bytes left, e.g. a length byte of 200 in a 150-byte record gives
  // the 23 bytes from 127 to 149.
  const ByteSpan name = bytes.subspan(name_start, std::min(name_length, bytes.size() - name_start));
  // One byte after the name is skipped and the symbol is the rest of the record, e.g. name length
  // 5 in a 140-byte record: name 127-131, skip 132, symbol 133-139; a start at or past the end
  // gives an empty symbol.
  const std::size_t symbol_start = name_start + name_length + 1;
  const ByteSpan symbol = symbol_start < bytes.size() ? bytes.subspan(symbol_start) : ByteSpan{};
  // The one supply number fills both totalSupply and circulatingSupply.
  const std::string supply = ledger::format_amount(number_at(bytes, kTokenSupply));
  return answer(json_answer({{"asset",
                              {
                                  {"id", id},
                                  {"name", utf8_lossy(name)},
                                  {"symbol", utf8_lossy(symbol)},
                                  {"totalSupply", supply},
                                  {"circulatingSupply", supply},
                              }}}));
}

RouteOutcome get_dex_events(const node::NodeState& node, const RouteCall& call) {
  const std::optional<crypto::Address> exchange = exchange_address();
  if (!exchange) return answer(no_exchange());
  const std::optional<std::string_view> from_text = query_value(call.request.query, "fromBlock");
  const std::optional<std::string_view> to_text = query_value(call.request.query, "toBlock");
  // Both bounds must parse as unsigned numbers no larger than UINT64_MAX, or the request gets 400.
  const ParsedNumber from = parse_unsigned(from_text.value_or(""), UINT64_MAX);
  const ParsedNumber to = parse_unsigned(to_text.value_or(""), UINT64_MAX);
  if (from.error || to.error) return answer(error_answer(400, "Give fromBlock and toBlock"));
  // Bounds are inclusive and must be in order; testing to < from first keeps the subtraction from
  // wrapping.
  if (to.value < from.value || to.value - from.value > kMaxBlockSpan) {
    return answer(error_answer(400, "Ask for at most " + std::to_string(kMaxBlockSpan) + " blocks at a time"));
  }

  const node::ChainIndex& index = node.index;
  JsonArrayText events;
  const node::AddressEntry* entry = index.find(*exchange);
  // An exchange that never emitted an event has no index entry and gets an empty list.
  if (!entry) return answer(Response{.body = R"({"events":[]})"});
  // Maps a position in the exchange's event list to the height of the transaction that emitted it.
  auto height_of = [&](std::uint32_t position) { return index.tx(index.event(position).tx).height; };
  // Binary search for the first event at or above fromBlock, which relies on the exchange's event
  // positions rising with height.
  auto it = std::partition_point(entry->events.begin(), entry->events.end(),
                                 [&](std::uint32_t position) { return height_of(position) < from.value; });
  // Unless the first event's transaction position equals this maximum, the first event starts a
  // new transaction and gets eventIndex 0.
  std::uint32_t previous_tx = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t event_index = 0;
  // All events of one transaction share its height, so the start point never splits a transaction
  // and eventIndex counts from its first exchange event.
  for (; it != entry->events.end() && height_of(*it) <= to.value; ++it) {
    const node::EventEntry& event = index.event(*it);
    // Every exchange event of the transaction is numbered, listed or not.
    event_index = event.tx == previous_tx ? event_index + 1 : 0;
    previous_tx = event.tx;
    std::optional<JsonObjectText> fields = event_fields(index.event_data(event));
    // A skipped event has already advanced eventIndex, e.g. one transaction's events typed 3, 5, 2
    // are listed with eventIndex 0 and 2.
    if (!fields) continue;
    const node::TxSummary& tx = index.tx(event.tx);
    fields->raw("block", block_object(tx.height, index.block(tx.height).time_ms));
    // txnIndex is the transaction's place within its block, not its position in the whole index.
    fields->hex("txnId", tx.id).number("txnIndex", index.index_in_block(event.tx)).number("eventIndex", event_index);
    events.add(*fields);
  }
  JsonObjectText answer_object;
  answer_object.raw("events", std::move(events).take());
  return answer(Response{.body = answer_object.text()});
}

RouteOutcome get_dex_totals(const node::NodeState& node, const RouteCall&) {
  const std::optional<crypto::Address> exchange = exchange_address();
  if (!exchange) return answer(no_exchange());
  const node::ChainIndex& index = node.index;
  std::uint64_t trades = 0;
  std::uint64_t volume = 0;
  if (const node::AddressEntry* entry = index.find(*exchange)) {
    const std::uint64_t tip_time = node.tip.timestamp();
    // Walks the exchange's events newest first, so the walk can stop at the first one older than a
    // day.
    for (auto it = entry->events.rbegin(); it != entry->events.rend(); ++it) {
      const node::EventEntry& event = index.event(*it);
      const ByteSpan data = index.event_data(event);
      // An event with no data ends the walk, and events older than it are not counted.
      if (data.empty()) break;
      // An event exactly a day older than the tip still counts.
      const std::uint64_t time = index.block(index.tx(event.tx).height).time_ms;
      // The tip_time guard keeps the subtraction from wrapping: while the tip is at most a day
      // past time zero every event counts; a tip of 90'000'000 ms keeps events at or after
      // 3'600'000.
      if (tip_time > kDayMs && time < tip_time - kDayMs) break;
      // Only types 2 and 3 count; a type-4 swap is listed by the events route but adds nothing
      // here.
      if (!is_trade(data[0])) continue;
      ++trades;
      const std::uint64_t a = event_amount_a(data);  // 0 when the data stops short of it
      // Volume saturates at the largest uint64 value instead of wrapping, e.g. max minus 10 plus
      // 20 stays at max.
      volume = a > std::numeric_limits<std::uint64_t>::max() - volume ? std::numeric_limits<std::uint64_t>::max()
                                                                      : volume + a;
    }
  }
  std::uint64_t pools = 0;
  if (const std::optional<Bytes> summary = query_output(node, *exchange, Bytes{kSummaryQuery});
      summary && summary->size() == kSummarySize) {
    pools = number_at(*summary, kSummaryPools);
  }
  // coins_locked is the exchange account's balance read from the tip state.
  return answer(json_answer({
      {"contract", to_hex(*exchange)},
      {"height", node.tip.height()},
      {"coins_locked", ledger::format_amount(ledger::read_account(node.tip.state(), *exchange).balance)},
      {"volume_24h", ledger::format_amount(volume)},
      {"trades_24h", trades},
      {"pools", pools},
  }));
}

}  // namespace l1::api
