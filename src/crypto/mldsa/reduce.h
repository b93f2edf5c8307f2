// Modular reductions mod q: Montgomery (R = 2^32) and the cheap partial ones.
// Constant time: no branch and no table lookup on the value.
#pragma once

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

inline constexpr std::int32_t kQInv = 58728449;  // q^-1 mod 2^32
inline constexpr std::int32_t kMont = -4186625;  // 2^32 mod q, centred

// For |a| < 2^31 q returns r ≡ a 2^-32 (mod q) with |r| < q.
constexpr std::int32_t montgomery_reduce(std::int64_t a) {
  const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                           static_cast<std::uint32_t>(kQInv));
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// For a <= 2^31 - 2^22 - 1 returns r ≡ a (mod q) with |r| <= 6283008. Uses
// q = 2^23 - 2^13 + 1, so a >> 23 is close to a / q.
constexpr std::int32_t reduce32(std::int32_t a) {
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q when a is negative: (-q, q) -> [0, q).
constexpr std::int32_t caddq(std::int32_t a) { return a + ((a >> 31) & kQ); }

// The representative in [0, q) of any a <= 2^31 - 2^22 - 1.
constexpr std::int32_t freeze(std::int32_t a) { return caddq(reduce32(a)); }

}  // namespace l1::crypto::mldsa
