// Amount text: parsing and formatting.
#include "ledger/records/amount.h"

#include <gtest/gtest.h>

namespace l1::ledger {
namespace {

// The three refusal texts that amount_error_text must produce; each case below names one, or none
// when parsing should succeed.
constexpr const char* kSyntax = "Amount must be a number with at most 6 decimals";
constexpr const char* kTooLarge = "Amount too large";
constexpr const char* kZero = "Amount must be more than zero";

// Amounts are counted in millionths, so "2.5" parses to 2'500'000. Surrounding ASCII and Unicode
// whitespace is trimmed, but a space inside the number is a syntax error. The largest accepted
// text, 18446744073709.551615, is 2^64 − 1 units; one unit more is too large.
TEST(Amount, Parse) {
  struct Case {
    std::string text;
    Amount units;          // when error is null
    const char* error;
  };
  const Case cases[] = {
      {"2.5", 2'500'000, nullptr},
      {" \t2.5\u3000", 2'500'000, nullptr},
      {"\u00a0\u20282.5\u205f\n", 2'500'000, nullptr},
      {"2 .5", 0, kSyntax},
      {"0", 0, kZero},
      {"0.0", 0, kZero},
      {"0.000000", 0, kZero},
      {"0.000001", 1, nullptr},
      {"1.1234567", 0, kSyntax},
      {"1.123456", 1'123'456, nullptr},
      {"18446744073709.551615", 18446744073709551615ull, nullptr},
      {"18446744073709.551616", 0, kTooLarge},
      {"18446744073710", 0, kTooLarge},
      {"99999999999999999999999", 0, kTooLarge},
      {"-1", 0, kSyntax},
      {"+1", 0, kSyntax},
      {"1e3", 0, kSyntax},
      {"1,000", 0, kSyntax},
      {"", 0, kSyntax},
      {"   ", 0, kSyntax},
      {".", 0, kSyntax},
      {"1.2.3", 0, kSyntax},
      {"5.", 5'000'000, nullptr},
      {".5", 500'000, nullptr},
      {"007.50", 7'500'000, nullptr},
      {"\u0661", 0, kSyntax},  // Arabic-Indic digit one
  };
  for (const Case& c : cases) {
    auto r = parse_amount(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(amount_error_text(r.error()), c.error) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.units) << c.text;
    }
  }
}

// Zero formats as "0" but is skipped in the round trip, since parsing "0" is refused as not more
// than zero. Trailing fractional zeros are dropped: 1'230'000 formats as "1.23".
TEST(Amount, FormatAndRoundTrip) {
  const std::pair<Amount, const char*> cases[] = {
      {0, "0"}, {1'000'000, "1"}, {1'500'000, "1.5"}, {1, "0.000001"},
      {18446744073709551615ull, "18446744073709.551615"}, {10'000'000, "10"}, {1'230'000, "1.23"}};
  for (auto [units, text] : cases) {
    EXPECT_EQ(format_amount(units), text);
    if (units != 0) {
      EXPECT_EQ(*parse_amount(format_amount(units)), units);
    }
  }
}

}  // namespace
}  // namespace l1::ledger
