// Number forms of the answers and the reading of query texts.
#include "api/json_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/exchange_events.h"
#include "api/json_text.h"
#include "api/query_text.h"

namespace l1::api {
namespace {

// decimal_text writes the shortest digits that parse back to the same double, never with an
// exponent: 1e22 is written out in full, and denorm_min becomes 323 zeros and a 5 after the point.
// float_text adds ".0" to whole numbers and writes infinity as null. 18446744073709551615 is not a
// double, so it becomes 2^64 and prints as ...616.
TEST(JsonFormsTest, DecimalsAreShortestRoundTripsWithoutExponent) {
  struct Case {
    double value;
    const char* decimal;
    const char* json_float;
  };
  const Case cases[] = {
      {14.0, "14", "14.0"},
      {0.5, "0.5", "0.5"},
      {1e-7, "0.0000001", "0.0000001"},
      {1.0 / 86'400'000.0, "0.000000011574074074074074", "0.000000011574074074074074"},
      {1e22, "10000000000000000000000", "10000000000000000000000.0"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {18446744073709551615.0, "18446744073709551616", "18446744073709551616.0"},
      {0.0, "0", "0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_text(c.value), c.decimal);
    EXPECT_EQ(float_text(c.value), c.json_float);
    // Each decimal text must read back as exactly the same double.
    EXPECT_EQ(std::stod(decimal_text(c.value)), c.value);
  }
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(decimal_text(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5");
}

// There are always two places after the point: 100/3 rounds down to 33.33, 200/3 rounds up to
// 66.67, and 0.004 becomes 0.00.
TEST(JsonFormsTest, SharesHaveExactlyTwoDecimals) {
  EXPECT_EQ(two_decimals(100.0), "100.00");
  EXPECT_EQ(two_decimals(100.0 / 3.0), "33.33");
  EXPECT_EQ(two_decimals(200.0 / 3.0), "66.67");
  EXPECT_EQ(two_decimals(0.0), "0.00");
  EXPECT_EQ(two_decimals(0.004), "0.00");
  EXPECT_EQ(two_decimals(0.125), "0.12");  // exactly half: to even, as printf does
}

// The float member is placed by key order among the others. "m" comes before "z" and also before
// "m_", since a prefix sorts first. A string value that looks like JSON text stays one quoted
// string.
TEST(JsonFormsTest, AFloatMemberTakesItsPlaceInTheSortedObject) {
  const Response r = json_answer_with_float({{"a", "x\":null"}, {"z", 1}}, "m", 1.0 / 86'400'000.0);
  EXPECT_EQ(r.body, R"({"a":"x\":null","m":0.000000011574074074074074,"z":1})");
  EXPECT_EQ(json_answer_with_float({{"m_", 2}}, "m", 14.0).body, R"({"m":14.0,"m_":2})");
}

// JsonObjectText must write exactly what json_answer writes for the same object. This holds for
// every ASCII character, valid and invalid UTF-8 and the empty string. Keys come sorted whatever
// the insertion order, also inside the raw nested object, UINT64_MAX stays exact and hex is lower
// case.
TEST(JsonTextTest, ObjectsReadAsNlohmannWritesThem) {
  std::string every_ascii;
  for (int c = 0; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
  const Bytes bytes{0, 0xab, 0xff};
  for (const std::string& text : {every_ascii, std::string("caf\xc3\xa9"), std::string("bad \xff\xfe end"), std::string()}) {
    JsonObjectText o;
    o.string("zeta", text).number("alpha", UINT64_MAX).boolean("b", false).null("a_").hex("hex", bytes);
    JsonObjectText inner;
    inner.number("y", 2).number("x", 1);
    o.raw("nested", inner.text()).raw("list", "[1,2]");
    const nlohmann::json expected = {{"zeta", text}, {"alpha", UINT64_MAX}, {"b", false}, {"a_", nullptr},
                                     {"hex", "00abff"}, {"nested", {{"x", 1}, {"y", 2}}}, {"list", {1, 2}}};
    EXPECT_EQ(o.text(), json_answer(expected).body) << text;
  }
  // An empty array is "[]", add_raw inserts its text unchanged, and take is called on an rvalue.
  JsonArrayText list;
  EXPECT_EQ(JsonArrayText().take(), "[]");
  list.add(JsonObjectText()).add_raw("3");
  EXPECT_EQ(std::move(list).take(), "[{},3]");
}

// Only an exact, case-sensitive key match counts, and the first one wins. The value runs from the
// first '=' to the next '&', so a=b keeps its '=', and a key without '=' gives an empty value.
// Empty pairs are skipped, and nothing is decoded or trimmed.
TEST(QueryTextTest, AValueIsTakenFromTheFirstPairWithItsKey) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"id=abc", "id", "abc"},
      {"x=1&id=a=b&id=c", "id", "a=b"},
      {"idx=1&id", "id", ""},
      {"id=", "id", ""},
      {"ID=1", "id", std::nullopt},
      {"", "id", std::nullopt},
      {"&&id=%41", "id", "%41"},
      {"fromBlock=+10&toBlock= 5", "toBlock", " 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value(c.query, c.key), c.value) << c.query;
}

// Pairs are read in order. limit defaults to 25, and 0 or empty becomes 1. Anything above 100,
// even past 64 bits, becomes 100, and a leading '+' is allowed but '-' is not. A bad limit keeps
// the earlier value, but a bad or zero before clears an earlier one, as before=9&before=x shows.
TEST(QueryTextTest, PagingReadsEveryPairInOrder) {
  struct Case {
    const char* query;
    std::uint64_t limit;
    std::optional<std::uint64_t> before;
  };
  const Case cases[] = {
      {"", 25, std::nullopt},
      {"limit=0", 1, std::nullopt},
      {"limit=", 1, std::nullopt},
      {"limit=500", 100, std::nullopt},
      {"limit=99999999999999999999999", 100, std::nullopt},
      {"limit=abc", 25, std::nullopt},
      {"limit=7&limit=abc", 7, std::nullopt},
      {"limit=-3", 25, std::nullopt},
      {"limit=+3", 3, std::nullopt},
      {"before=5", 25, 5},
      {"before=0", 25, std::nullopt},
      {"before=", 25, std::nullopt},
      {"before=x&limit=2", 2, std::nullopt},
      {"before=9&before=x", 25, std::nullopt},
      {"limit", 25, std::nullopt},
  };
  for (const Case& c : cases) {
    const Paging p = parse_paging(c.query);
    EXPECT_EQ(p.limit, c.limit) << c.query;
    EXPECT_EQ(p.before, c.before) << c.query;
  }
}

// top is the highest number on the page and size is how many numbers run down from it, with top 0
// for an empty page. With count 10 and skipped 6, only 7 to 10 are held. No before gives top 10
// and size 4, before=9 gives 8 and 7, and before=7 gives nothing.
TEST(QueryTextTest, PagesRunNewestFirstBelowBefore) {
  struct Case {
    Paging paging;
    std::uint64_t count;
    std::uint64_t top;
    std::uint64_t size;
    std::uint64_t skipped = 0;  // numbers up to it are not held
  };
  const Case cases[] = {
      {{25, std::nullopt}, 0, 0, 0},
      {{25, std::nullopt}, 10, 10, 10},
      {{3, std::nullopt}, 10, 10, 3},
      {{25, 1}, 10, 0, 0},
      {{25, 5}, 10, 4, 4},
      {{2, 5}, 10, 4, 2},
      {{25, 500}, 10, 10, 10},
      {{25, std::nullopt}, 10, 10, 4, 6},
      {{3, std::nullopt}, 10, 10, 3, 6},
      {{25, 9}, 10, 8, 2, 6},
      {{25, 7}, 10, 0, 0, 6},
      {{25, 3}, 10, 0, 0, 6},
      {{25, std::nullopt}, 6, 0, 0, 6},
  };
  for (const Case& c : cases) {
    const PageRange r = page_range(c.paging, c.count, c.skipped);
    EXPECT_EQ(r.top, c.top) << c.count << " " << c.skipped;
    EXPECT_EQ(r.size, c.size) << c.count << " " << c.skipped;
  }
}

// Byte 0 is the type and bytes 1 to 64 count up from 1, with the rest zero, so numbers placed from
// offset 65 on start from zeros.
Bytes event(std::uint8_t type, std::size_t size) {
  Bytes data(size, 0);
  if (size > 0) data[0] = type;
  for (std::size_t i = 1; i < size && i < 65; ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

// Writes value little-endian and stops at the end of data, so a number placed near the end keeps
// only its low bytes.
void put(Bytes& data, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8 && offset + i < data.size(); ++i) data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A number at offset 113 needs 121 bytes. With 120 bytes it reads as 0 rather than as a partial
// number.
TEST(ExchangeEventTest, NumbersAreReadOnlyWhenTheDataReachesTheirLastByte) {
  Bytes data = event(2, 121);
  put(data, 113, 7);
  EXPECT_EQ(number_at(data, 113), 7u);
  EXPECT_EQ(number_at(ByteSpan(data).first(120), 113), 0u);
  EXPECT_EQ(number_at(ByteSpan(data).first(113), 113), 0u);
}

// Parses the text that event_fields writes so its members can be checked, and gives nullopt when
// the event has no fields.
std::optional<nlohmann::json> fields_of(ByteSpan data) {
  std::optional<JsonObjectText> fields = event_fields(data);
  if (!fields) return std::nullopt;
  return nlohmann::json::parse(fields->text());
}

// Types 0, 1, 5, 8 and 255 give nothing, and a type-2 event needs at least 65 bytes.
TEST(ExchangeEventTest, TypesDecideTheFieldsAndUnlistedEventsGiveNothing) {
  for (const std::uint8_t type : {0, 1, 5, 8, 255}) EXPECT_FALSE(fields_of(event(type, 121))) << int(type);
  EXPECT_FALSE(fields_of(event(2, 64)));
  ASSERT_TRUE(fields_of(event(2, 65)));

  Bytes swap = event(3, 121);
  put(swap, 65, 1'500'000);  // A
  put(swap, 73, 2'000'000);  // B
  put(swap, 97, 3'000'000);  // R1
  put(swap, 105, 6'000'000);  // R0
  put(swap, 113, 1'000'000);  // Q
  // In a type-3 swap, B is asset0In, A is asset1Out and the reserves are R0 and R1. The expected
  // price fits (R1 + Q) / R0, that is (3 + 1) / 6 = 0.6666666666666666. Amounts have six decimals,
  // so 2'000'000 reads "2".
  const nlohmann::json sell = *fields_of(swap);
  EXPECT_EQ(sell["eventType"], "swap");
  EXPECT_EQ(sell["asset0In"], "2");
  EXPECT_EQ(sell["asset1Out"], "1.5");
  EXPECT_EQ(sell["priceNative"], "0.6666666666666666");
  EXPECT_EQ(sell["reserves"], (nlohmann::json{{"asset0", "6"}, {"asset1", "3"}}));
  EXPECT_FALSE(sell.contains("asset1In"));

  // Type 4 swaps which asset goes in and which goes out.
  swap[0] = 4;
  const nlohmann::json other = *fields_of(swap);
  EXPECT_EQ(other["asset1In"], "1.5");
  EXPECT_EQ(other["asset0Out"], "2");

  // 113 bytes: no Q; 112 bytes: no R0.
  EXPECT_EQ((*fields_of(ByteSpan(swap).first(113)))["priceNative"], "0.5");
  // Cut to 112 bytes, R0 reads as 0 and the price is "0" rather than a division by zero. At 113
  // bytes only Q is lost, giving 3 / 6.
  EXPECT_EQ((*fields_of(ByteSpan(swap).first(112)))["priceNative"], "0");

  // At 100 bytes the number at 97 keeps only three bytes, so it reads as 0 and shows as reserve
  // asset0 "0". amount0 is the number at 73 and amount1 the one at 65, both in millionths. Type 7
  // has the same layout, named exit.
  Bytes join = event(6, 100);
  put(join, 65, 1);
  put(join, 73, 2);
  put(join, 89, 3'000'000);
  put(join, 97, 4'000'000);  // cut at byte 99
  const nlohmann::json pool = *fields_of(join);
  EXPECT_EQ(pool["eventType"], "join");
  EXPECT_EQ(pool["amount0"], "0.000002");
  EXPECT_EQ(pool["amount1"], "0.000001");
  EXPECT_EQ(pool["reserves"], (nlohmann::json{{"asset0", "0"}, {"asset1", "3"}}));
  EXPECT_FALSE(pool.contains("priceNative"));
  join[0] = 7;
  EXPECT_EQ((*fields_of(join))["eventType"], "exit");
}

// The expected values fit (a + b) / c. A zero divisor gives "0", UINT64_MAX + UINT64_MAX exceeds
// 64 bits yet comes out as 2^65, and 1 / 10'000'000 is written in full.
TEST(ExchangeEventTest, PricesNeverUseAnExponent) {
  EXPECT_EQ(price_native(1, 0, 10'000'000), "0.0000001");
  EXPECT_EQ(price_native(4, 0, 2), "2");
  EXPECT_EQ(price_native(1, 0, 3), "0.3333333333333333");
  EXPECT_EQ(price_native(UINT64_MAX, UINT64_MAX, 1), "36893488147419103232");
  EXPECT_EQ(price_native(5, 5, 0), "0");
}

}  // namespace
}  // namespace l1::api
