// Unicode trimming and the command-line number syntax.
#include "util/text.h"

#include <gtest/gtest.h>

namespace l1 {
namespace {

// Each listed character goes once before and twice after "a b"; trimming must strip all of them
// from both ends yet keep the inner space, so only the ends are touched.
TEST(Text, TrimsEveryWhiteSpaceCharacter) {
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000",
                          "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const char* s : spaces) {
    std::string text = std::string(s) + "a b" + s + s;
    EXPECT_EQ(trim_unicode(text), "a b") << text;
  }
  // Not white space: zero-width space U+200B, and a lone continuation byte.
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");
  // A lone 0x80 byte is no whole character; trimming must leave it in place rather than drop it or
  // read it as white space.
  EXPECT_EQ(trim_unicode("x\x80"), "x\x80");
  EXPECT_EQ(trim_unicode(" \u3000 "), "");
}

// The maximum is inclusive: "100" passes with max 100 and "101" is too large. The full 64-bit
// range parses, and "18446744073709551616" reports kTooLarge instead of wrapping. One leading plus
// is allowed. An empty string and a lone plus both report kEmpty, while a second sign, a minus, a
// leading space or a separator is an invalid digit.
TEST(Text, UnsignedNumbers) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::uint64_t value;
    std::optional<NumberError> error;
  };
  const Case cases[] = {
      {"42", 100, 42, {}},
      {"+42", 100, 42, {}},
      {"0007", 100, 7, {}},
      {"100", 100, 100, {}},
      {"101", 100, 0, NumberError::kTooLarge},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX, {}},
      {"18446744073709551616", UINT64_MAX, 0, NumberError::kTooLarge},
      {"", 100, 0, NumberError::kEmpty},
      {"+", 100, 0, NumberError::kEmpty},
      {"++1", 100, 0, NumberError::kInvalidDigit},
      {"-1", 100, 0, NumberError::kInvalidDigit},
      {" 1", 100, 0, NumberError::kInvalidDigit},
      {"1_000", 100000, 0, NumberError::kInvalidDigit},
  };
  for (const Case& c : cases) {
    ParsedNumber n = parse_unsigned(c.text, c.max);
    EXPECT_EQ(n.error, c.error) << c.text;
    if (!c.error) {
      EXPECT_EQ(n.value, c.value) << c.text;
    }
  }
}

// Decimals, exponents and a leading minus parse. "1e-400" underflows to zero without error, while
// an overflowing exponent of either sign is kTooLarge, and infinity and NaN in each spelling shown
// are kNotFinite.
TEST(Text, FiniteFloats) {
  struct Case {
    const char* text;
    double value;
    std::optional<FloatError> error;
  };
  const Case cases[] = {
      {"14", 14, {}},
      {"0.5", 0.5, {}},
      {"1e1", 10, {}},
      {"-2", -2, {}},
      {"1e-400", 0, {}},
      {"", 0, FloatError::kEmpty},
      {"1,5", 0, FloatError::kInvalid},
      {" 1", 0, FloatError::kInvalid},
      {"0x10", 0, FloatError::kInvalid},
      {"1e400", 0, FloatError::kTooLarge},
      {"-1e400", 0, FloatError::kTooLarge},
      {"inf", 0, FloatError::kNotFinite},
      {"-Infinity", 0, FloatError::kNotFinite},
      {"nan", 0, FloatError::kNotFinite},
  };
  for (const Case& c : cases) {
    ParsedFloat f = parse_float(c.text);
    EXPECT_EQ(f.error, c.error) << c.text;
    if (!c.error) {
      EXPECT_EQ(f.value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace l1
