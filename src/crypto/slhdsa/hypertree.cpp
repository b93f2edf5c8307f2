// Hypertree signing and verification.
#include "crypto/slhdsa/hypertree.h"

#include <cstring>

#include "crypto/slhdsa/params.h"
#include "crypto/slhdsa/xmss.h"

namespace l1::crypto::slhdsa {

// Layer 0 uses the caller's indices; each layer's XMSS signature of (len + h′)·n bytes lands at
// slot j of sig.
void ht_sign(const HashContext& ctx, const std::uint8_t* m, std::uint64_t idx_tree,
             std::uint32_t idx_leaf, std::uint8_t* sig) {
  Adrs adrs;
  std::uint8_t root[kN];
  std::memcpy(root, m, kN);
  for (std::uint32_t j = 0; j < kD; ++j) {
    if (j > 0) {
      // From layer 1 on, the leaf is the low h′ = 9 bits of the tree index and the tree is the
      // rest: idx_tree 0x605 gives idx_leaf 5 and idx_tree 3.
      idx_leaf = static_cast<std::uint32_t>(idx_tree & ((1u << kHp) - 1));
      idx_tree >>= kHp;
    }
    adrs.set_layer_address(j);
    adrs.set_tree_address(idx_tree);
    // Each layer's root is the message of the layer above.
    xmss_sign(ctx, root, idx_leaf, adrs, sig + j * kXmssSigBytes, root);
  }
}

bool ht_verify(const HashContext& ctx, const std::uint8_t* m, const std::uint8_t* sig,
               std::uint64_t idx_tree, std::uint32_t idx_leaf, const std::uint8_t* pk_root) {
  Adrs adrs;
  std::uint8_t node[kN];
  std::memcpy(node, m, kN);
  for (std::uint32_t j = 0; j < kD; ++j) {
    if (j > 0) {
      idx_leaf = static_cast<std::uint32_t>(idx_tree & ((1u << kHp) - 1));
      idx_tree >>= kHp;
    }
    adrs.set_layer_address(j);
    adrs.set_tree_address(idx_tree);
    // node is both message and output, so after layer d − 1 it holds the rebuilt top root.
    xmss_pk_from_sig(ctx, idx_leaf, sig + j * kXmssSigBytes, node, adrs, node);
  }
  return std::memcmp(node, pk_root, kN) == 0;
}

}  // namespace l1::crypto::slhdsa
