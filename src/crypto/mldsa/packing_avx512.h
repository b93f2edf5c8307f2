// AVX-512 bit packing behind packing.cpp: whole polynomials, 16 coefficients
// per step, any alignment.
#pragma once

#if defined(__x86_64__)

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

// BitPack / SimpleBitPack of the kinds of coefficients the encodings use:
// offset - a_i (the negating ones) or a_i, in `bits` bits.
void pack_eta_avx512(std::uint8_t* out, const std::int32_t a[kN]);
void pack_t0_avx512(std::uint8_t* out, const std::int32_t a[kN]);
void pack_t1_avx512(std::uint8_t* out, const std::int32_t a[kN]);
void pack_z_avx512(std::uint8_t* out, const std::int32_t a[kN]);
void pack_w1_avx512(std::uint8_t* out, const std::int32_t a[kN]);

// Their inverses.
void unpack_eta_avx512(std::int32_t a[kN], const std::uint8_t* in);
void unpack_t0_avx512(std::int32_t a[kN], const std::uint8_t* in);
void unpack_t1_avx512(std::int32_t a[kN], const std::uint8_t* in);
void unpack_z_avx512(std::int32_t a[kN], const std::uint8_t* in);

}  // namespace l1::crypto::mldsa

#endif
