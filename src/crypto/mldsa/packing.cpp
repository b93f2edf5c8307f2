// Bit packing of polynomials and the key and signature layouts of FIPS 204.
#include "crypto/mldsa/packing.h"

#include <cstring>
#include <type_traits>

#include "crypto/mldsa/packing_avx2.h"
#include "crypto/mldsa/packing_avx512.h"
#include "crypto/mldsa/simd.h"

namespace l1::crypto::mldsa {
namespace {

// The fewest coefficients whose bits fill whole bytes: 2 for 4 and 20 bits,
// 4 for 10 bits, 8 for 13 bits.
template <int kBits>
constexpr int group_size() {
  int g = 1;
  while ((g * kBits) % 8 != 0) g *= 2;
  return g;
}

__extension__ using Uint128 = unsigned __int128;

// Holds one group of packed coefficients.
template <int kBits>
using GroupWord =
    std::conditional_t<(group_size<kBits>() * kBits <= 64), std::uint64_t, Uint128>;

// SimpleBitPack / BitPack: each coefficient becomes the kBits-bit value w_i
// (SimpleBitPack) or offset - w_i (BitPack, kNegate), least significant bit
// first. The control flow depends on positions only, never on the values.
template <int kBits, bool kNegate>
void pack(std::uint8_t* out, const Poly& a, std::int32_t offset) {
  constexpr int kGroup = group_size<kBits>();
  constexpr int kBytes = kGroup * kBits / 8;
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  for (int i = 0; i < kN; i += kGroup, out += kBytes) {
    GroupWord<kBits> acc = 0;
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      const std::int32_t v = kNegate ? offset - a.coeffs[i + k] : a.coeffs[i + k];
      acc |= GroupWord<kBits>{static_cast<std::uint32_t>(v) & kMask} << (k * kBits);
    }
#pragma GCC unroll 16
    for (int b = 0; b < kBytes; ++b) out[b] = static_cast<std::uint8_t>(acc >> (8 * b));
  }
}

// SimpleBitUnpack / BitUnpack: the inverse of pack, from coefficient `first`
// on (a multiple of 8, where a vector path stopped).
template <int kBits, bool kNegate>
void unpack(Poly& a, const std::uint8_t* in, std::int32_t offset, int first = 0) {
  constexpr int kGroup = group_size<kBits>();
  constexpr int kBytes = kGroup * kBits / 8;
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  in += first / kGroup * kBytes;
  for (int i = first; i < kN; i += kGroup, in += kBytes) {
    GroupWord<kBits> acc = 0;
#pragma GCC unroll 16
    for (int b = 0; b < kBytes; ++b) acc |= GroupWord<kBits>{in[b]} << (8 * b);
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc >> (k * kBits)) & kMask);
      a.coeffs[i + k] = kNegate ? offset - v : v;
    }
  }
}

constexpr int kT1Bits = 10;
constexpr int kEtaBits = 4;
constexpr int kZBits = 20;
constexpr int kW1Bits = 4;

// The unpackings on the hot paths, through the vector code where it runs.
void t1_unpack(Poly& t1, const std::uint8_t* in) {
  int first = 0;
#if defined(__x86_64__)
  if (use_avx512()) return unpack_t1_avx512(t1.coeffs, in);
  if (use_avx2()) first = unpack_t1_avx2(t1.coeffs, in);
#endif
  unpack<kT1Bits, false>(t1, in, 0, first);
}

void eta_unpack(Poly& s, const std::uint8_t* in) {
  int first = 0;
#if defined(__x86_64__)
  if (use_avx512()) return unpack_eta_avx512(s.coeffs, in);
  if (use_avx2()) first = unpack_eta_avx2(s.coeffs, in);
#endif
  unpack<kEtaBits, true>(s, in, kEta, first);
}

void t0_unpack(Poly& t0, const std::uint8_t* in) {
  int first = 0;
#if defined(__x86_64__)
  if (use_avx512()) return unpack_t0_avx512(t0.coeffs, in);
  if (use_avx2()) first = unpack_t0_avx2(t0.coeffs, in);
#endif
  unpack<kD, true>(t0, in, 1 << (kD - 1), first);
}

// The packings, through AVX-512 where it runs.
void t1_pack(std::uint8_t* out, const Poly& t1) {
#if defined(__x86_64__)
  if (use_avx512()) return pack_t1_avx512(out, t1.coeffs);
#endif
  pack<kT1Bits, false>(out, t1, 0);
}

void eta_pack(std::uint8_t* out, const Poly& s) {
#if defined(__x86_64__)
  if (use_avx512()) return pack_eta_avx512(out, s.coeffs);
#endif
  pack<kEtaBits, true>(out, s, kEta);
}

void t0_pack(std::uint8_t* out, const Poly& t0) {
#if defined(__x86_64__)
  if (use_avx512()) return pack_t0_avx512(out, t0.coeffs);
#endif
  pack<kD, true>(out, t0, 1 << (kD - 1));
}

void z_pack(std::uint8_t* out, const Poly& z) {
#if defined(__x86_64__)
  if (use_avx512()) return pack_z_avx512(out, z.coeffs);
#endif
  pack<kZBits, true>(out, z, kGamma1);
}

}  // namespace

void pk_encode(std::uint8_t pk[kPkBytes], const std::uint8_t rho[kRhoBytes], const PolyVecK& t1) {
  std::memcpy(pk, rho, kRhoBytes);
  for (int r = 0; r < kK; ++r) t1_pack(pk + kRhoBytes + r * kT1PolyBytes, t1[r]);
}

void pk_decode(std::uint8_t rho[kRhoBytes], PolyVecK& t1, const std::uint8_t pk[kPkBytes]) {
  std::memcpy(rho, pk, kRhoBytes);
  for (int r = 0; r < kK; ++r) t1_unpack(t1[r], pk + kRhoBytes + r * kT1PolyBytes);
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
    eta_pack(p, s);
    p += kEtaPolyBytes;
  }
  for (const Poly& s : s2) {
    eta_pack(p, s);
    p += kEtaPolyBytes;
  }
  for (const Poly& t : t0) {
    t0_pack(p, t);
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
    eta_unpack(s, p);
    p += kEtaPolyBytes;
  }
  for (Poly& s : s2) {
    eta_unpack(s, p);
    p += kEtaPolyBytes;
  }
  for (Poly& t : t0) {
    t0_unpack(t, p);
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
    z_pack(p, zi);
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

void z_unpack(Poly& z, const std::uint8_t in[kZPolyBytes]) {
  int first = 0;
#if defined(__x86_64__)
  if (use_avx512()) return unpack_z_avx512(z.coeffs, in);
  if (use_avx2()) first = unpack_z_avx2(z.coeffs, in);
#endif
  unpack<kZBits, true>(z, in, kGamma1, first);
}

void w1_pack(std::uint8_t out[kW1PolyBytes], const Poly& w1) {
#if defined(__x86_64__)
  if (use_avx512()) return pack_w1_avx512(out, w1.coeffs);
#endif
  pack<kW1Bits, false>(out, w1, 0);
}

}  // namespace l1::crypto::mldsa
