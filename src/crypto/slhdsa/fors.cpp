// FORS over k trees of height a.
#include "crypto/slhdsa/fors.h"

#include <algorithm>
#include <cstring>

#include "crypto/slhdsa/convert.h"
#include "crypto/slhdsa/merkle.h"
#include "crypto/slhdsa/params.h"

namespace l1::crypto::slhdsa {
namespace {

// fors_skGen (Algorithm 14): the address of the secret value with tree index idx.
Adrs sk_address(const Adrs& adrs, std::uint32_t idx) {
  // The copy keeps layer and tree address; set_type_and_clear zeroes the key pair address, so it
  // is set again from adrs.
  Adrs sk_adrs = adrs;
  sk_adrs.set_type_and_clear(AdrsType::kForsPrf);
  sk_adrs.set_key_pair_address(adrs.get_key_pair_address());
  sk_adrs.set_tree_index(idx);
  return sk_adrs;
}

// PK_FORS = T_k(PK.seed, forspkADRS, root).
void compress_roots(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* roots,
                    std::uint8_t* pk) {
  // Same pattern as sk_address, now for the kForsRoots address that T_l compresses the kK roots
  // under.
  Adrs pk_adrs = adrs;
  pk_adrs.set_type_and_clear(AdrsType::kForsRoots);
  pk_adrs.set_key_pair_address(adrs.get_key_pair_address());
  T_l(ctx, pk_adrs, roots, kK, pk);
}

}  // namespace

void fors_sign(const HashContext& ctx, const std::uint8_t* md, const Adrs& adrs, std::uint8_t* sig,
               std::uint8_t* pk) {
  // kK values of kA bits each, one chosen leaf per tree, read from md most significant bits first.
  std::uint32_t indices[kK];
  base_2b(md, kA, kK, indices);

  // Leaves with tree index t: F(PK.seed, ADRS, fors_skGen(t)), kBatch at a time.
  auto leaves = [&](std::uint32_t first, std::size_t count, std::uint8_t* out) {
    // Chunks of kBatch; a count that is not a multiple of kBatch ends with a shorter chunk.
    for (std::size_t j = 0; j < count; j += kBatch) {
      const std::size_t c = std::min(kBatch, count - j);
      Adrs sk_adrs[kBatch], leaf_adrs[kBatch];
      for (std::size_t i = 0; i < c; ++i) {
        const auto t = first + static_cast<std::uint32_t>(j + i);
        sk_adrs[i] = sk_address(adrs, t);
        leaf_adrs[i] = adrs;
        leaf_adrs[i].set_tree_height(0);
        leaf_adrs[i].set_tree_index(t);
      }
      PRF_batch(ctx, c, sk_adrs, out + j * kN);
      // In place: each chunk's inputs are copied into hash blocks before any output is written, so
      // leaves overwrite their secret values.
      F_batch(ctx, c, leaf_adrs, out + j * kN, out + j * kN);
    }
  };

  std::uint8_t roots[kK * kN];
  for (std::uint32_t i = 0; i < kK; ++i) {
    // Tree i's part is kA + 1 values of n bytes: the revealed secret value, then kA authentication
    // nodes.
    std::uint8_t* part = sig + i * (kA + 1) * kN;
    // Tree i's leaves have tree indexes offset to offset + 2^kA − 1; if kA were 3, tree 2 would
    // cover 16 to 23.
    const std::uint32_t offset = i << kA;
    PRF(ctx, sk_address(adrs, offset + indices[i]), part);
    // Writes tree i's root into roots and its authentication path after the secret value.
    merkle_tree(ctx, kA, indices[i], adrs, offset, leaves, roots + i * kN, part + kN);
  }
  compress_roots(ctx, adrs, roots, pk);
}

void fors_pk_from_sig(const HashContext& ctx, const std::uint8_t* sig, const std::uint8_t* md,
                      const Adrs& adrs, std::uint8_t* pk) {
  std::uint32_t indices[kK];
  base_2b(md, kA, kK, indices);
  std::uint8_t roots[kK * kN];
  // The k trees are independent: kBatch of them climb side by side.
  for (std::uint32_t first = 0; first < kK; first += kBatch) {
    // The last group is shorter when kBatch does not divide kK.
    const std::size_t count = std::min<std::size_t>(kBatch, kK - first);
    Adrs a[kBatch];
    std::uint8_t sk[kBatch * kN];
    for (std::size_t s = 0; s < count; ++s) {
      const std::uint32_t i = first + static_cast<std::uint32_t>(s);
      std::memcpy(sk + s * kN, sig + i * (kA + 1) * kN, kN);
      a[s] = adrs;
      a[s].set_tree_height(0);
      // The chosen leaf's index across all trees, the same value fors_sign used.
      a[s].set_tree_index((i << kA) + indices[i]);
    }
    std::uint8_t* node = roots + first * kN;  // node s of the group at node + s·n
    // Each group's leaves are hashed from the revealed secrets into the slots where their roots
    // end up.
    F_batch(ctx, count, a, sk, node);
    for (std::uint32_t j = 0; j < kA; ++j) {
      std::uint8_t pairs[kBatch * 2 * kN];
      for (std::size_t s = 0; s < count; ++s) {
        const std::uint32_t i = first + static_cast<std::uint32_t>(s);
        // Authentication node j of tree i, after its secret value.
        const std::uint8_t* auth = sig + i * (kA + 1) * kN + kN + j * kN;
        std::uint8_t* pair = pairs + s * 2 * kN;
        a[s].set_tree_height(j + 1);
        // Bit j of the leaf index says which child the node is: for index 5 (binary 101), at j = 0
        // the node is a right child, so its sibling goes first and the parent index is (index − 1)
        // / 2.
        if (((indices[i] >> j) & 1) == 0) {
          a[s].set_tree_index(a[s].get_tree_index() / 2);
          std::memcpy(pair, node + s * kN, kN);
          std::memcpy(pair + kN, auth, kN);
        } else {
          a[s].set_tree_index((a[s].get_tree_index() - 1) / 2);
          std::memcpy(pair, auth, kN);
          std::memcpy(pair + kN, node + s * kN, kN);
        }
      }
      // Parents overwrite their nodes, so after kA levels roots holds every tree's root.
      H_batch(ctx, count, a, pairs, node);
    }
  }
  compress_roots(ctx, adrs, roots, pk);
}

}  // namespace l1::crypto::slhdsa
