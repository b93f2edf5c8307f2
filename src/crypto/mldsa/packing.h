// Encodings of FIPS 204 section 7.2 (Algorithms 22-28): public key, secret
// key, signature and w1. Buffers are fixed-size; decoders of untrusted bytes
// say whether the bytes are well formed.
#pragma once

#include <cstdint>

#include "crypto/mldsa/params.h"
#include "crypto/mldsa/polyvec.h"

namespace l1::crypto::mldsa {

// pkEncode. In: t1 in [0, 2^10).
void pk_encode(std::uint8_t pk[kPkBytes], const std::uint8_t rho[kRhoBytes], const PolyVecK& t1);
// pkDecode. Every 1952-byte string decodes.
void pk_decode(std::uint8_t rho[kRhoBytes], PolyVecK& t1, const std::uint8_t pk[kPkBytes]);

// skEncode. In: s1, s2 in [-η, η], t0 in (-2^12, 2^12].
void sk_encode(std::uint8_t sk[kSkBytes], const std::uint8_t rho[kRhoBytes],
               const std::uint8_t key[kKeyBytes], const std::uint8_t tr[kTrBytes],
               const PolyVecL& s1, const PolyVecK& s2, const PolyVecK& t0);
// skDecode. The key is trusted: coefficients are unpacked without range
// checks (s in [η - 15, η], t0 in [-2^12 + 1, 2^12]).
void sk_decode(std::uint8_t rho[kRhoBytes], std::uint8_t key[kKeyBytes],
               std::uint8_t tr[kTrBytes], PolyVecL& s1, PolyVecK& s2, PolyVecK& t0,
               const std::uint8_t sk[kSkBytes]);

// sigEncode. In: |z_i| < γ1 (centred), h in {0, 1} with at most ω ones.
void sig_encode(std::uint8_t sig[kSigBytes], const std::uint8_t c_tilde[kCTildeBytes],
                const PolyVecL& z, const PolyVecK& h);
// sigDecode. False when the hint part is malformed (HintBitUnpack gives ⊥).
// Out: z in [-γ1 + 1, γ1], h in {0, 1}.
bool sig_decode(std::uint8_t c_tilde[kCTildeBytes], PolyVecL& z, PolyVecK& h,
                const std::uint8_t sig[kSigBytes]);

// BitUnpack(v, γ1 - 1, γ1) of one polynomial: the z of a signature and the
// y of ExpandMask. Out: [-γ1 + 1, γ1].
void z_unpack(Poly& z, const std::uint8_t in[kZPolyBytes]);

// One polynomial's share of w1Encode. In: w1 in [0, 16).
void w1_pack(std::uint8_t out[kW1PolyBytes], const Poly& w1);

}  // namespace l1::crypto::mldsa
