// Decoding the exchange's events by byte ranges.
#include "api/exchange_events.h"

#include "api/json_forms.h"
#include "ledger/records/amount.h"

namespace l1::api {
namespace {

// Byte positions of the event layout.
constexpr std::size_t kPair = 1;
// The pair id fills bytes 1-32 and the maker bytes 33-64, both inside the 65 bytes a listed event
// needs; every number below lies further out and reads 0 when the data is too short.
constexpr std::size_t kMaker = 33;
constexpr std::size_t kAmountA = 65;
constexpr std::size_t kAmountB = 73;
constexpr std::size_t kPoolReserve1 = 89;  // joins and exits: asset 1
constexpr std::size_t kPoolReserve0 = 97;  // joins and exits: asset 0
// Offset 97 is the asset-0 reserve in joins and exits but R1 in swaps; the event type decides
// which reading applies.
constexpr std::size_t kSwapReserve1 = 97;  // swaps: R1
constexpr std::size_t kSwapReserve0 = 105;  // swaps: R0
constexpr std::size_t kPriceAddend = 113;  // swaps: Q

std::string reserves(std::uint64_t asset0, std::uint64_t asset1) {
  JsonObjectText o;
  o.string("asset0", ledger::format_amount(asset0)).string("asset1", ledger::format_amount(asset1));
  return o.text();
}

}  // namespace

std::uint64_t number_at(ByteSpan data, std::size_t offset) {
  // Needs offset + 8 bytes, e.g. offset 65 reads only from data of 73 bytes or more.
  if (data.size() < offset + 8) return 0;
  std::uint64_t value = 0;
  // Byte i supplies bits 8i to 8i+7, so bytes 01 02 00 00 00 00 00 00 read as 513.
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{data[offset + i]} << (8 * i);
  return value;
}

bool is_trade(std::uint8_t type) { return type == 2 || type == 3; }

std::uint64_t event_amount_a(ByteSpan data) { return number_at(data, kAmountA); }

std::string price_native(std::uint64_t r1, std::uint64_t q, std::uint64_t r0) {
  if (r0 == 0) return "0";
  // The arithmetic is in double, so values above 2^53 lose their exact digits; e.g. R1 100, Q 50,
  // R0 300 give 0.5.
  return decimal_text((static_cast<double>(q) + static_cast<double>(r1)) / static_cast<double>(r0));
}

std::optional<JsonObjectText> event_fields(ByteSpan data) {
  if (data.size() < kListedEventSize) return std::nullopt;
  const std::uint8_t type = data[0];
  const std::uint64_t a = number_at(data, kAmountA);
  const std::uint64_t b = number_at(data, kAmountB);
  JsonObjectText fields;
  switch (type) {
    case 2:
    case 3:
    case 4: {
      const std::uint64_t r1 = number_at(data, kSwapReserve1);
      const std::uint64_t r0 = number_at(data, kSwapReserve0);
      fields.string("eventType", "swap");
      if (type == 3) {
        fields.string("asset0In", ledger::format_amount(b)).string("asset1Out", ledger::format_amount(a));
      } else {
        fields.string("asset1In", ledger::format_amount(a)).string("asset0Out", ledger::format_amount(b));
      }
      fields.string("priceNative", price_native(r1, number_at(data, kPriceAddend), r0));
      fields.raw("reserves", reserves(r0, r1));
      break;
    }
    case 6:
    case 7:
      fields.string("eventType", type == 6 ? "join" : "exit");
      // Amount B is reported as asset 0 and amount A as asset 1, the same pairing swaps use.
      fields.string("amount0", ledger::format_amount(b)).string("amount1", ledger::format_amount(a));
      fields.raw("reserves", reserves(number_at(data, kPoolReserve0), number_at(data, kPoolReserve1)));
      break;
    default:
      return std::nullopt;
  }
  // pairId and maker are added after the type's own members, so they come last in the object.
  fields.hex("pairId", data.subspan(kPair, 32)).hex("maker", data.subspan(kMaker, 32));
  return fields;
}

}  // namespace l1::api
