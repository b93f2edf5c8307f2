// The hypertree: d layers of XMSS trees, each signing the root below it
// (FIPS 205, section 7).
#pragma once

#include <cstdint>

#include "crypto/slhdsa/hash.h"

namespace l1::crypto::slhdsa {

// ht_sign (Algorithm 12): signs the n-byte m with the XMSS key idx_leaf
// (< 2^h′) of tree idx_tree (< 2^(h − h′)) at layer 0; sig is d·(len + h′)·n
// bytes.
void ht_sign(const HashContext& ctx, const std::uint8_t* m, std::uint64_t idx_tree,
             std::uint32_t idx_leaf, std::uint8_t* sig);

// ht_verify (Algorithm 13).
bool ht_verify(const HashContext& ctx, const std::uint8_t* m, const std::uint8_t* sig,
               std::uint64_t idx_tree, std::uint32_t idx_leaf, const std::uint8_t* pk_root);

}  // namespace l1::crypto::slhdsa
