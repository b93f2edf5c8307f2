// WOTS+ one-time signatures (FIPS 205, section 5).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/slhdsa/address.h"
#include "crypto/slhdsa/hash.h"

namespace l1::crypto::slhdsa {

// In every function adrs holds the layer, tree and key pair address of the
// WOTS+ key (type WOTS_HASH); it is copied, not changed.

// wots_pkGen (Algorithm 6) for count (<= kBatch) keys at once, those with key
// pair addresses adrs' own and the count − 1 after it; pk receives count·n
// bytes. The keys run side by side, one chain step of each per hash call.
void wots_pk_gen(const HashContext& ctx, const Adrs& adrs, std::size_t count, std::uint8_t* pk);

// wots_sign (Algorithm 7): m is n bytes, sig is len·n bytes.
void wots_sign(const HashContext& ctx, const std::uint8_t* m, const Adrs& adrs, std::uint8_t* sig);

// wots_pkFromSig (Algorithm 8): pk is n bytes.
void wots_pk_from_sig(const HashContext& ctx, const std::uint8_t* sig, const std::uint8_t* m,
                      const Adrs& adrs, std::uint8_t* pk);

}  // namespace l1::crypto::slhdsa
