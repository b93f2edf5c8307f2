// XMSS, the Merkle signature scheme of the hypertree layers (FIPS 205,
// section 6).
#pragma once

#include <cstdint>

#include "crypto/slhdsa/address.h"
#include "crypto/slhdsa/hash.h"

namespace l1::crypto::slhdsa {

// adrs holds the layer and tree address of the XMSS tree; it is copied, not
// changed. All nodes and messages are n bytes.

// xmss_node (Algorithm 9): the node at height z, index i (i < 2^(h′−z)).
void xmss_node(const HashContext& ctx, std::uint32_t i, std::uint32_t z, const Adrs& adrs,
               std::uint8_t* node);

// xmss_sign (Algorithm 10): sig is (len + h′)·n bytes. Also writes the tree's
// root, which equals xmss_pkFromSig of the new signature and comes for free
// from the authentication path computation. root may equal m.
void xmss_sign(const HashContext& ctx, const std::uint8_t* m, std::uint32_t idx, const Adrs& adrs,
               std::uint8_t* sig, std::uint8_t* root);

// xmss_pkFromSig (Algorithm 11).
void xmss_pk_from_sig(const HashContext& ctx, std::uint32_t idx, const std::uint8_t* sig,
                      const std::uint8_t* m, const Adrs& adrs, std::uint8_t* root);

}  // namespace l1::crypto::slhdsa
