// Pseudorandom sampling of FIPS 204 section 7.3: ExpandA, ExpandS, ExpandMask
// and SampleInBall (Algorithms 29-34), four SHAKE instances at a time where
// the standard asks for several independent streams.
#pragma once

#include <cstdint>

#include "crypto/mldsa/params.h"
#include "crypto/mldsa/polyvec.h"

namespace l1::crypto::mldsa {

// ExpandA: Â[r][s] = RejNTTPoly(ρ ‖ s ‖ r), coefficients in [0, q) and
// already in the NTT domain. ρ is public.
void expand_a(Matrix& a_hat, const std::uint8_t rho[kRhoBytes]);

// ExpandS: s1[r] = RejBoundedPoly(ρ' ‖ r), s2[r] = RejBoundedPoly(ρ' ‖ r + ℓ),
// coefficients in [-η, η]. ρ' is secret: only the number of rejected
// nibbles, which says nothing about the kept ones, affects the timing.
void expand_s(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[kRhoPrimeBytes]);

// ExpandMask: y[r] = BitUnpack(H(ρ'' ‖ (κ + r), 640), γ1 - 1, γ1), coefficients
// in [-γ1 + 1, γ1]. Constant time.
void expand_mask(PolyVecL& y, const std::uint8_t rho_pp[kRhoPrimeBytes], int kappa);

// SampleInBall: c with τ coefficients ±1 and the rest 0. The positions are
// written without secret-dependent addresses or branches (c of a rejected
// attempt stays hidden); only rejected draws of j > i cost time.
void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]);

#if defined(__x86_64__)
// RejNTTPoly's parsing of buf from byte pos into a from position ctr, as far
// as whole 8-candidate steps go; advances pos and returns the new count. The
// portable parser finishes the rest.
int rej_ntt_coeffs_avx2(std::int32_t a[kN], int ctr, const std::uint8_t* buf, std::size_t len,
                        std::size_t& pos);
#endif

}  // namespace l1::crypto::mldsa
