// Lower-case hexadecimal display and parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace l1 {

std::string to_hex(ByteSpan bytes);

// Accepts digits of either case; an odd length or any other character fails.
std::optional<Bytes> from_hex(std::string_view text);

// Parses exactly 2 * N hex digits into a fixed array.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex_fixed(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = (*bytes)[i];
  return out;
}

}  // namespace l1
