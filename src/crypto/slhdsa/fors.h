// FORS, the few-time signature that signs the message digest (FIPS 205,
// section 8).
#pragma once

#include <cstdint>

#include "crypto/slhdsa/address.h"
#include "crypto/slhdsa/hash.h"

namespace l1::crypto::slhdsa {

// adrs is of type FORS_TREE with the tree and key pair address of the FORS
// key; it is copied, not changed. md is ceil(k·a / 8) bytes.

// fors_sign (Algorithm 16): sig is k·(a + 1)·n bytes. Also writes PK_FORS
// (n bytes), which equals fors_pkFromSig of the new signature: the k roots
// fall out of the authentication path computation.
void fors_sign(const HashContext& ctx, const std::uint8_t* md, const Adrs& adrs, std::uint8_t* sig,
               std::uint8_t* pk);

// fors_pkFromSig (Algorithm 17).
void fors_pk_from_sig(const HashContext& ctx, const std::uint8_t* sig, const std::uint8_t* md,
                      const Adrs& adrs, std::uint8_t* pk);

}  // namespace l1::crypto::slhdsa
