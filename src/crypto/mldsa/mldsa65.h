// ML-DSA-65 (FIPS 204): key generation, hedged signing, verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace l1::crypto::mldsa {

inline constexpr std::size_t kSeedBytes = 32;       // ξ
inline constexpr std::size_t kRndBytes = 32;        // rnd
inline constexpr std::size_t kPublicKeyBytes = 1952;
inline constexpr std::size_t kSecretKeyBytes = 4032;
inline constexpr std::size_t kSignatureBytes = 3309;

using Seed = std::span<const std::uint8_t, kSeedBytes>;
using Rnd = std::span<const std::uint8_t, kRndBytes>;
using PublicKeyOut = std::span<std::uint8_t, kPublicKeyBytes>;
using SecretKeyOut = std::span<std::uint8_t, kSecretKeyBytes>;
using SignatureOut = std::span<std::uint8_t, kSignatureBytes>;
using PublicKeyIn = std::span<const std::uint8_t, kPublicKeyBytes>;
using SecretKeyIn = std::span<const std::uint8_t, kSecretKeyBytes>;

// ML-DSA.KeyGen_internal(ξ) (Algorithm 6).
void keygen_internal(Seed xi, PublicKeyOut pk, SecretKeyOut sk);

// ML-DSA.Sign (Algorithm 2) with the randomness supplied by the caller:
// M' = 0 ‖ |ctx| ‖ ctx ‖ M. False only when ctx is longer than 255 bytes.
bool sign(SignatureOut sig, SecretKeyIn sk, ByteSpan message, ByteSpan ctx, Rnd rnd);

// ML-DSA.Sign_internal (Algorithm 7) on an already formatted M'. For test
// vectors only; production signs through sign().
void sign_internal(SignatureOut sig, SecretKeyIn sk, ByteSpan formatted_message, Rnd rnd);
// Sign_internal from a precomputed μ (64 bytes). For test vectors only.
void sign_mu(SignatureOut sig, SecretKeyIn sk, std::span<const std::uint8_t, 64> mu, Rnd rnd);

// ML-DSA.Verify (Algorithm 3). Any length of pk or sig other than the
// encoded sizes, or ctx over 255 bytes, is a rejection.
bool verify(ByteSpan pk, ByteSpan message, ByteSpan ctx, ByteSpan sig);

// One signature of verify_many; `ok` is its answer.
struct VerifyItem {
  ByteSpan pk;
  ByteSpan message;
  ByteSpan ctx;
  ByteSpan sig;
  bool ok = false;
  // Optional 64 bytes for tr = H(pk): read when tr_known (the hash is then
  // skipped), else written and tr_known set once the key has decoded.
  std::uint8_t* tr = nullptr;
  bool tr_known = false;
};

// verify() of every item, with the hashes of up to four signatures computed
// side by side: cheaper per signature than one verify() after another. A
// known tr must be H(pk) of that very key.
void verify_many(std::span<VerifyItem> items);

// Whether the bytes decode as an ML-DSA-65 public key (pkDecode).
bool public_key_decodes(ByteSpan pk);

}  // namespace l1::crypto::mldsa
