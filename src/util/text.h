// Text helpers shared by every parser that trims or reads numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace l1 {

// Removes White_Space characters (U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000, in UTF-8)
// from both ends.
std::string_view trim_unicode(std::string_view text);

// The bytes read as UTF-8, each maximal invalid subsequence replaced by
// U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// Whether the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Why a text is not an unsigned number of the wanted width.
enum class NumberError : std::uint8_t { kEmpty, kInvalidDigit, kTooLarge };
std::string_view number_error_text(NumberError e);

// The unsigned decimal syntax of command-line numbers: an optional single
// leading "+", then one or more ASCII digits, nothing else.
struct ParsedNumber {
  std::uint64_t value = 0;
  std::optional<NumberError> error;
};
ParsedNumber parse_unsigned(std::string_view text, std::uint64_t max);

// Why a text is not a finite decimal number.
enum class FloatError : std::uint8_t { kEmpty, kInvalid, kTooLarge, kNotFinite };
std::string_view float_error_text(FloatError e);

// Decimal floating point ("14", "0.5", "1e1", "-2"): no white space, no
// hexadecimal form. Only finite values: "inf", "nan" and numbers beyond the
// range of a double are refused.
struct ParsedFloat {
  double value = 0;
  std::optional<FloatError> error;
};
ParsedFloat parse_float(std::string_view text);

}  // namespace l1
