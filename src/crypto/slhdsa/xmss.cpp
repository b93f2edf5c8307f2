// XMSS trees over WOTS+ keys.
#include "crypto/slhdsa/xmss.h"

#include <algorithm>
#include <cstring>

#include "crypto/slhdsa/merkle.h"
#include "crypto/slhdsa/params.h"
#include "crypto/slhdsa/wots.h"

namespace l1::crypto::slhdsa {
namespace {

// The tree with root index i at height z: its leaves are the WOTS+ public
// keys of key pairs i·2^z .. (i+1)·2^z − 1.
void tree(const HashContext& ctx, std::uint32_t i, std::uint32_t z, std::uint32_t idx,
          const Adrs& adrs, std::uint8_t* root, std::uint8_t* auth) {
  // A copy of the caller's address is changed here; the header promises that `adrs` itself stays
  // untouched.
  Adrs leaf_adrs = adrs;
  leaf_adrs.set_type_and_clear(AdrsType::kWotsHash);
  auto leaves = [&](std::uint32_t first, std::size_t count, std::uint8_t* out) {
    // Public keys are made `kBatch` at a time, and the last batch takes only what is left. For
    // example, with a batch of 4 and 10 leaves, the calls start at offsets 0, 4 and 8 and make 4,
    // 4 and 2 keys.
    for (std::size_t j = 0; j < count; j += kBatch) {
      // Each batch starts at its own key pair index; `wots_pk_gen` is given only the first one and
      // a count.
      leaf_adrs.set_key_pair_address(first + static_cast<std::uint32_t>(j));
      wots_pk_gen(ctx, leaf_adrs, std::min(kBatch, count - j), out + j * kN);
    }
  };
  Adrs node_adrs = adrs;
  node_adrs.set_type_and_clear(AdrsType::kTree);
  // The first leaf index is `i << z`. For example, i = 3 and z = 2 give leaves 12 to 15. `idx`
  // picks the leaf whose authentication path goes to `auth`.
  merkle_tree(ctx, z, idx, node_adrs, i << z, leaves, root, auth);
}

}  // namespace

void xmss_node(const HashContext& ctx, std::uint32_t i, std::uint32_t z, const Adrs& adrs,
               std::uint8_t* node) {
  // With a null `auth` only the root is wanted, so `idx` 0 is a placeholder leaf.
  tree(ctx, i, z, 0, adrs, node, nullptr);
}

void xmss_sign(const HashContext& ctx, const std::uint8_t* m, std::uint32_t idx, const Adrs& adrs,
               std::uint8_t* sig, std::uint8_t* root) {
  Adrs wots_adrs = adrs;
  wots_adrs.set_type_and_clear(AdrsType::kWotsHash);
  wots_adrs.set_key_pair_address(idx);
  // The WOTS+ signature is made before the tree because `root` may alias `m`, and `tree` writes
  // `root`.
  wots_sign(ctx, m, wots_adrs, sig);
  // The whole tree (index 0, height `kHp`) is rebuilt. Its authentication path for `idx` follows
  // the `kLen`·n bytes of WOTS+ signature.
  tree(ctx, 0, kHp, idx, adrs, root, sig + kLen * kN);
}

void xmss_pk_from_sig(const HashContext& ctx, std::uint32_t idx, const std::uint8_t* sig,
                      const std::uint8_t* m, const Adrs& adrs, std::uint8_t* root) {
  Adrs a = adrs;
  a.set_type_and_clear(AdrsType::kWotsHash);
  a.set_key_pair_address(idx);
  std::uint8_t node[kN];
  // The climb starts from the leaf, which is the WOTS+ public key recovered from the signature.
  wots_pk_from_sig(ctx, sig, m, a, node);
  const std::uint8_t* auth = sig + kLen * kN;
  a.set_type_and_clear(AdrsType::kTree);
  a.set_tree_index(idx);
  for (std::uint32_t k = 0; k < kHp; ++k) {
    a.set_tree_height(k + 1);
    std::uint8_t pair[2 * kN];
    // Bit k of `idx` says whether the current node is a left (0) or right (1) child. For idx = 5
    // (binary 101) the node is right, then left, then right, and the tree index goes 5 → 2 → 1 →
    // 0.
    if (((idx >> k) & 1) == 0) {
      a.set_tree_index(a.get_tree_index() / 2);
      std::memcpy(pair, node, kN);
      std::memcpy(pair + kN, auth + k * kN, kN);
    } else {
      a.set_tree_index((a.get_tree_index() - 1) / 2);
      std::memcpy(pair, auth + k * kN, kN);
      std::memcpy(pair + kN, node, kN);
    }
    // `node` is overwritten in place with the parent's hash, ready for the next level.
    H(ctx, a, pair, node);
  }
  // `root` is written only once, at the end.
  std::memcpy(root, node, kN);
}

}  // namespace l1::crypto::slhdsa
