// The SLH-DSA-SHA2-128s parameter set (FIPS 205, Table 2) and the sizes that
// follow from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/slhdsa/slhdsa_sha2_128s.h"

namespace l1::crypto::slhdsa {

inline constexpr std::size_t kH = 63;       // h: total hypertree height
inline constexpr std::size_t kD = 7;        // d: hypertree layers
inline constexpr std::size_t kHp = 9;       // h′ = h / d: XMSS tree height
inline constexpr std::size_t kA = 12;       // a: FORS tree height
inline constexpr std::size_t kK = 14;       // k: FORS trees
inline constexpr std::size_t kLgW = 4;      // lg_w
inline constexpr std::size_t kW = 16;       // w = 2^lg_w
inline constexpr std::size_t kM = 30;       // m: H_msg output bytes
inline constexpr std::size_t kLen1 = 32;    // len1 = 8n / lg_w
inline constexpr std::size_t kLen2 = 3;     // len2 (Algorithm 1)
inline constexpr std::size_t kLen = kLen1 + kLen2;

inline constexpr std::size_t kWotsSigBytes = kLen * kN;
inline constexpr std::size_t kXmssSigBytes = (kLen + kHp) * kN;
inline constexpr std::size_t kHtSigBytes = kD * kXmssSigBytes;
inline constexpr std::size_t kForsSigBytes = kK * (kA + 1) * kN;

// Split of the H_msg digest (Algorithm 19, lines 7–9).
inline constexpr std::size_t kMdBytes = (kK * kA + 7) / 8;
inline constexpr std::size_t kTreeIdxBytes = (kH - kHp + 7) / 8;
inline constexpr std::size_t kLeafIdxBytes = (kHp + 7) / 8;

static_assert(kHp * kD == kH);
static_assert(kMdBytes + kTreeIdxBytes + kLeafIdxBytes == kM);
static_assert(kN + kForsSigBytes + kHtSigBytes == kSignatureBytes);

}  // namespace l1::crypto::slhdsa
