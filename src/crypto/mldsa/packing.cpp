// Bit packing of polynomials and the key and signature layouts of FIPS 204.
#include "crypto/mldsa/packing.h"

#include <cstring>

namespace l1::crypto::mldsa {
namespace {

// SimpleBitPack / BitPack: each coefficient becomes the kBits-bit value
// offset - w_i (or w_i itself for SimpleBitPack, offset = 0 and negated = no),
// written least significant bit first. The control flow depends on positions
// only, never on the values.
template <int kBits, bool kNegate>
void pack(std::uint8_t* out, const Poly& a, std::int32_t offset) {
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  std::uint64_t acc = 0;
  int filled = 0;
  for (int i = 0; i < kN; ++i) {
    const std::int32_t v = kNegate ? offset - a.coeffs[i] : a.coeffs[i];
    acc |= std::uint64_t{static_cast<std::uint32_t>(v) & kMask} << filled;
    filled += kBits;
    while (filled >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      filled -= 8;
    }
  }
}

// SimpleBitUnpack / BitUnpack: the inverse of pack.
template <int kBits, bool kNegate>
void unpack(Poly& a, const std::uint8_t* in, std::int32_t offset) {
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  std::uint64_t acc = 0;
  int filled = 0;
  for (int i = 0; i < kN; ++i) {
    while (filled < kBits) {
      acc |= std::uint64_t{*in++} << filled;
      filled += 8;
    }
    const auto v = static_cast<std::int32_t>(acc & kMask);
    acc >>= kBits;
    filled -= kBits;
    a.coeffs[i] = kNegate ? offset - v : v;
  }
}

constexpr int kT1Bits = 10;
constexpr int kEtaBits = 4;
constexpr int kZBits = 20;
constexpr int kW1Bits = 4;

}  // namespace

void pk_encode(std::uint8_t pk[kPkBytes], const std::uint8_t rho[kRhoBytes], const PolyVecK& t1) {
  std::memcpy(pk, rho, kRhoBytes);
  for (int r = 0; r < kK; ++r) pack<kT1Bits, false>(pk + kRhoBytes + r * kT1PolyBytes, t1[r], 0);
}

void pk_decode(std::uint8_t rho[kRhoBytes], PolyVecK& t1, const std::uint8_t pk[kPkBytes]) {
  std::memcpy(rho, pk, kRhoBytes);
  for (int r = 0; r < kK; ++r) unpack<kT1Bits, false>(t1[r], pk + kRhoBytes + r * kT1PolyBytes, 0);
}

void sk_encode(std::uint8_t sk[kSkBytes], const std::uint8_t rho[kRhoBytes],
               const std::uint8_t key[kKeyBytes], const std::uint8_t tr[kTrBytes],
               const PolyVecL& s1, const PolyVecK& s2, const PolyVecK& t0) {
  std::uint8_t* p = sk;
  std::memcpy(p, rho, kRhoBytes);
  p += kRhoBytes;
  std::memcpy(p, key, kKeyBytes);
  p += kKeyBytes;
  std::memcpy(p, tr, kTrBytes);
  p += kTrBytes;
  for (const Poly& s : s1) {
    pack<kEtaBits, true>(p, s, kEta);
    p += kEtaPolyBytes;
  }
  for (const Poly& s : s2) {
    pack<kEtaBits, true>(p, s, kEta);
    p += kEtaPolyBytes;
  }
  for (const Poly& t : t0) {
    pack<kD, true>(p, t, 1 << (kD - 1));
    p += kT0PolyBytes;
  }
}

void sk_decode(std::uint8_t rho[kRhoBytes], std::uint8_t key[kKeyBytes],
               std::uint8_t tr[kTrBytes], PolyVecL& s1, PolyVecK& s2, PolyVecK& t0,
               const std::uint8_t sk[kSkBytes]) {
  const std::uint8_t* p = sk;
  std::memcpy(rho, p, kRhoBytes);
  p += kRhoBytes;
  std::memcpy(key, p, kKeyBytes);
  p += kKeyBytes;
  std::memcpy(tr, p, kTrBytes);
  p += kTrBytes;
  for (Poly& s : s1) {
    unpack<kEtaBits, true>(s, p, kEta);
    p += kEtaPolyBytes;
  }
  for (Poly& s : s2) {
    unpack<kEtaBits, true>(s, p, kEta);
    p += kEtaPolyBytes;
  }
  for (Poly& t : t0) {
    unpack<kD, true>(t, p, 1 << (kD - 1));
    p += kT0PolyBytes;
  }
}

// HintBitPack (Algorithm 20) writes the positions of the ones, then per
// polynomial the running count. Only accepted signatures get here, so h is
// public and may steer branches.
void sig_encode(std::uint8_t sig[kSigBytes], const std::uint8_t c_tilde[kCTildeBytes],
                const PolyVecL& z, const PolyVecK& h) {
  std::uint8_t* p = sig;
  std::memcpy(p, c_tilde, kCTildeBytes);
  p += kCTildeBytes;
  for (const Poly& zi : z) {
    pack<kZBits, true>(p, zi, kGamma1);
    p += kZPolyBytes;
  }
  std::memset(p, 0, kHintBytes);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (h[i].coeffs[j] != 0) p[index++] = static_cast<std::uint8_t>(j);
    }
    p[kOmega + i] = static_cast<std::uint8_t>(index);
  }
}

// HintBitUnpack (Algorithm 21) accepts only the one encoding of each hint
// vector: counts that never decrease and stay within ω, strictly increasing
// positions within each polynomial, and zero padding.
bool sig_decode(std::uint8_t c_tilde[kCTildeBytes], PolyVecL& z, PolyVecK& h,
                const std::uint8_t sig[kSigBytes]) {
  const std::uint8_t* p = sig;
  std::memcpy(c_tilde, p, kCTildeBytes);
  p += kCTildeBytes;
  for (Poly& zi : z) {
    z_unpack(zi, p);
    p += kZPolyBytes;
  }
  for (Poly& hi : h) std::memset(hi.coeffs, 0, sizeof hi.coeffs);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int end = p[kOmega + i];
    if (end < index || end > kOmega) return false;
    for (int first = index; index < end; ++index) {
      if (index > first && p[index - 1] >= p[index]) return false;
      h[i].coeffs[p[index]] = 1;
    }
  }
  for (; index < kOmega; ++index) {
    if (p[index] != 0) return false;
  }
  return true;
}

void z_unpack(Poly& z, const std::uint8_t in[kZPolyBytes]) { unpack<kZBits, true>(z, in, kGamma1); }

void w1_encode(std::uint8_t out[kW1Bytes], const PolyVecK& w1) {
  for (int r = 0; r < kK; ++r) pack<kW1Bits, false>(out + r * kW1PolyBytes, w1[r], 0);
}

}  // namespace l1::crypto::mldsa
