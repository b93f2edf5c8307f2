/*
 * Text helpers over UTF-8 bytes: trimming Unicode white space from both ends, replacing malformed
 * sequences, and strict parsing of floats and unsigned integers into value-or-error pairs with
 * fixed messages. Trimming walks forward with space_at and backward with space_before, which
 * reuses space_at at each candidate start; is_valid_utf8 reuses the lossy conversion.
 */
#include "util/text.h"

#include <cmath>
#include <cstdlib>

namespace l1 {
namespace {

// Length of the White_Space character starting at text[i], or 0.
std::size_t space_at(std::string_view t, std::size_t i) {
  // Requires i < t.size(). One byte covers tab through carriage return, and space; multi-byte
  // forms are checked only when enough bytes remain.
  unsigned char c = static_cast<unsigned char>(t[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
  std::size_t left = t.size() - i;
  if (c == 0xC2 && left >= 2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of a White_Space character ending just before text[end], or 0.
std::size_t space_before(std::string_view t, std::size_t end) {
  // Tries each start one to three bytes back; a match counts only if the character found there
  // ends exactly at end.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(t, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = space_before(text, end);
    // The second test keeps the back end from moving past bytes already trimmed at the front.
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte.
    std::size_t need = 0;
    // Narrowing the second byte's range after lead bytes E0, ED, F0 and F4 rejects overlong forms,
    // surrogates and code points above the Unicode maximum.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t good = 1;  // bytes of the longest valid prefix
    if (need > 0) {
      // Stops at the end of input, so a truncated sequence counts as a short prefix.
      while (good < need && i + good < b.size()) {
        const std::uint8_t d = b[i + good];
        const std::uint8_t min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
        if (d < min || d > max) break;
        ++good;
      }
    }
    if (need > 0 && good == need) {
      out.append(reinterpret_cast<const char*>(&b[i]), need);
    } else {
      out += "\xEF\xBF\xBD";
    }
    // Skipping the whole valid prefix gives one replacement per bad run: bytes E2 82 41 give one
    // replacement for E2 82, then A. Lead bytes that start nothing, such as 0x80 or 0xFF, are
    // replaced alone.
    i += good;
  }
  return out;
}

ParsedFloat parse_float(std::string_view text) {
  if (text.empty()) return {0, FloatError::kEmpty};
  bool named = false;  // "inf", "infinity" or "nan" rather than digits
  for (char c : text) {
    // The filter rejects input strtod would otherwise accept, such as leading spaces or
    // hexadecimal forms.
    const bool digit_like = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    const bool letter = std::string_view("infINFaAtTyY").find(c) != std::string_view::npos;
    if (!digit_like && !letter) return {0, FloatError::kInvalid};
    named = named || letter;
  }
  // Copied because strtod needs a terminated string and the view may not be one.
  std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return {0, FloatError::kInvalid};
  // Infinity spelt in letters is kNotFinite; from digits, as in 1e999, it is an overflow and
  // kTooLarge.
  if (!std::isfinite(v)) return {0, named ? FloatError::kNotFinite : FloatError::kTooLarge};
  return {v, std::nullopt};
}

std::string_view float_error_text(FloatError e) {
  switch (e) {
    case FloatError::kEmpty: return "cannot parse float from empty string";
    case FloatError::kInvalid: return "invalid float literal";
    case FloatError::kTooLarge: return "number too large to fit in target type";
    case FloatError::kNotFinite: return "infinity and NaN are not allowed";
  }
  return "";
}

std::string_view number_error_text(NumberError e) {
  switch (e) {
    case NumberError::kEmpty: return "cannot parse integer from empty string";
    case NumberError::kInvalidDigit: return "invalid digit found in string";
    case NumberError::kTooLarge: return "number too large to fit in target type";
  }
  return "";
}

ParsedNumber parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return {0, NumberError::kEmpty};
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return {0, NumberError::kInvalidDigit};
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so nothing wraps: with max 255 and digit 6, any value above 24
    // fails, since 25 * 10 + 6 exceeds 255.
    if (value > (max - d) / 10) too_large = true;
    // Scanning continues after overflow so that a later non-digit still reports kInvalidDigit.
    if (!too_large) value = value * 10 + d;
  }
  if (too_large) return {0, NumberError::kTooLarge};
  return {value, std::nullopt};
}

bool is_valid_utf8(std::string_view text) {
  // Valid exactly when the lossy conversion changes nothing.
  return utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) == text;
}

}  // namespace l1
