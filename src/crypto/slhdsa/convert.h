// toInt, toByte and base_2b (FIPS 205, Algorithms 2–4).
#pragma once

#include <cstddef>
#include <cstdint>

namespace l1::crypto::slhdsa {

// toInt: the big-endian value of n bytes (n <= 8).
inline std::uint64_t to_int(const std::uint8_t* x, std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total = (total << 8) | x[i];
  return total;
}

// toByte: x as n big-endian bytes (n <= 8).
inline void to_byte(std::uint64_t x, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(x);
    x >>= 8;
  }
}

// base_2b: out_len integers of b bits (b <= 16) read from X, most
// significant bits first. X holds at least ceil(out_len * b / 8) bytes.
inline void base_2b(const std::uint8_t* x, unsigned b, std::size_t out_len,
                    std::uint32_t* out) {
  std::size_t in = 0;
  unsigned bits = 0;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < out_len; ++i) {
    while (bits < b) {
      total = (total << 8) + x[in++];
      bits += 8;
    }
    bits -= b;
    out[i] = (total >> bits) & ((1u << b) - 1);
  }
}

}  // namespace l1::crypto::slhdsa
