// SLH-DSA-SHA2-128s (FIPS 205): key generation, hedged signing, verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace l1::crypto::slhdsa {

inline constexpr std::size_t kN = 16;
inline constexpr std::size_t kPublicKeyBytes = 32;   // PK.seed ‖ PK.root
inline constexpr std::size_t kSecretKeyBytes = 64;   // SK.seed ‖ SK.prf ‖ PK.seed ‖ PK.root
inline constexpr std::size_t kSignatureBytes = 7856;

using N = std::span<const std::uint8_t, kN>;
using PublicKeyOut = std::span<std::uint8_t, kPublicKeyBytes>;
using SecretKeyOut = std::span<std::uint8_t, kSecretKeyBytes>;
using SignatureOut = std::span<std::uint8_t, kSignatureBytes>;
using SecretKeyIn = std::span<const std::uint8_t, kSecretKeyBytes>;

// slh_keygen_internal (Algorithm 18).
void keygen_internal(N sk_seed, N sk_prf, N pk_seed, PublicKeyOut pk, SecretKeyOut sk);

// slh_sign (Algorithm 22) with opt_rand supplied by the caller:
// M' = 0 ‖ |ctx| ‖ ctx ‖ M. False only when ctx is longer than 255 bytes.
// Deterministic signing passes PK.seed as opt_rand.
bool sign(SignatureOut sig, SecretKeyIn sk, ByteSpan message, ByteSpan ctx, N opt_rand);

// slh_verify (Algorithm 24). Wrong lengths or ctx over 255 bytes reject.
bool verify(ByteSpan pk, ByteSpan message, ByteSpan ctx, ByteSpan sig);

}  // namespace l1::crypto::slhdsa
