// ML-DSA-65 parameters (FIPS 204, Table 1) and the sizes of their encodings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace l1::crypto::mldsa {

inline constexpr int kN = 256;                       // coefficients per polynomial
inline constexpr std::int32_t kQ = 8380417;          // q = 2^23 - 2^13 + 1
inline constexpr int kD = 13;                        // dropped bits of t
inline constexpr int kTau = 49;                      // ±1 coefficients of c
inline constexpr int kLambda = 192;                  // collision strength of c~
inline constexpr std::int32_t kGamma1 = 1 << 19;     // y coefficient range
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;  // low-order rounding range
inline constexpr int kK = 6;                         // rows of A
inline constexpr int kL = 5;                         // columns of A (ℓ)
inline constexpr std::int32_t kEta = 4;              // secret coefficient range
inline constexpr std::int32_t kBeta = kTau * kEta;
inline constexpr int kOmega = 55;                    // most hint ones

inline constexpr std::size_t kRhoBytes = 32;         // ρ
inline constexpr std::size_t kRhoPrimeBytes = 64;    // ρ' and ρ''
inline constexpr std::size_t kKeyBytes = 32;         // K
inline constexpr std::size_t kTrBytes = 64;          // tr
inline constexpr std::size_t kMuBytes = 64;          // μ
inline constexpr std::size_t kCTildeBytes = kLambda / 4;

// Bytes of one packed polynomial, per kind of coefficient.
inline constexpr std::size_t kT1PolyBytes = kN * 10 / 8;   // t1: 10 bits
inline constexpr std::size_t kT0PolyBytes = kN * kD / 8;   // t0: 13 bits
inline constexpr std::size_t kEtaPolyBytes = kN * 4 / 8;   // s1, s2: 4 bits
inline constexpr std::size_t kZPolyBytes = kN * 20 / 8;    // z: 20 bits
inline constexpr std::size_t kW1PolyBytes = kN * 4 / 8;    // w1: 4 bits
inline constexpr std::size_t kHintBytes = kOmega + kK;

inline constexpr std::size_t kPkBytes = kRhoBytes + kK * kT1PolyBytes;
inline constexpr std::size_t kSkBytes = kRhoBytes + kKeyBytes + kTrBytes +
                                        (kL + kK) * kEtaPolyBytes + kK * kT0PolyBytes;
inline constexpr std::size_t kSigBytes = kCTildeBytes + kL * kZPolyBytes + kHintBytes;
inline constexpr std::size_t kW1Bytes = kK * kW1PolyBytes;

static_assert(kPkBytes == 1952 && kSkBytes == 4032 && kSigBytes == 3309);

}  // namespace l1::crypto::mldsa
