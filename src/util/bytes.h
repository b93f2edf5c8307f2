// Byte containers shared by every layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace l1 {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace l1

namespace l1 {

// Hash-map hasher for keys that are themselves hash outputs (addresses,
// state keys): their first bytes are already uniform.
struct Hash32Hasher {
  std::size_t operator()(const Hash32& h) const {
    std::size_t x = 0;
    for (std::size_t i = 0; i < sizeof x; ++i) x |= static_cast<std::size_t>(h[i]) << (8 * i);
    return x;
  }
};

}  // namespace l1
