// Merkle tree hashing shared by XMSS (xmss_node, Algorithm 9) and FORS
// (fors_node, Algorithm 15): the root and one authentication path in a single
// pass over the leaves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/slhdsa/address.h"
#include "crypto/slhdsa/hash.h"
#include "crypto/slhdsa/params.h"

namespace l1::crypto::slhdsa {

// Leaves are made and folded in chunks of 2^kChunkHeight, so the working
// memory stays a few KiB however tall the tree.
inline constexpr std::size_t kChunkHeight = 6;
inline constexpr std::size_t kMaxTreeHeight = 12;
static_assert(kHp <= kMaxTreeHeight && kA <= kMaxTreeHeight);

namespace merkle_detail {

// Folds count nodes of level `level` (tree-local indices first..first+count−1)
// up `levels` levels in place; buf[0] ends as their common ancestor. Records
// into auth the sibling of leaf idx's path wherever it passes by.
inline void fold(const HashContext& ctx, Adrs& adrs, std::uint32_t offset, std::uint8_t* buf,
                 std::size_t count, std::size_t level, std::size_t levels, std::uint32_t first,
                 std::uint32_t idx, std::uint8_t* auth) {
  for (std::size_t l = level; l < level + levels; ++l, count /= 2, first /= 2) {
    const std::uint32_t sibling = (idx >> l) ^ 1;
    if (auth != nullptr && sibling >= first && sibling < first + count) {
      std::memcpy(auth + l * kN, buf + (sibling - first) * kN, kN);
    }
    const std::uint32_t parent_base = (offset >> (l + 1)) + first / 2;
    adrs.set_tree_height(static_cast<std::uint32_t>(l + 1));
    const std::size_t parents = count / 2;
    for (std::size_t p = 0; p < parents; p += kBatch) {
      const std::size_t c = std::min(kBatch, parents - p);
      Adrs a[kBatch];
      for (std::size_t i = 0; i < c; ++i) {
        a[i] = adrs;
        a[i].set_tree_index(parent_base + static_cast<std::uint32_t>(p + i));
      }
      H_batch(ctx, c, a, buf + 2 * p * kN, buf + p * kN);
    }
  }
}

}  // namespace merkle_detail

// Computes the root of a tree of height z whose leaf j (0 <= j < 2^z) is
// the node at tree index offset + j. leaves(first, count, out) writes the
// count leaves starting at tree index `first` (count is a power of two).
// adrs carries the node type (TREE or FORS_TREE) and its key pair address;
// nodes above the leaves are H(left ‖ right) under tree height and tree
// index. When auth is not null it receives the z nodes of the authentication
// path of leaf idx (tree-local), n bytes each.
template <class Leaves>
void merkle_tree(const HashContext& ctx, std::size_t z, std::uint32_t idx, Adrs adrs,
                 std::uint32_t offset, Leaves&& leaves, std::uint8_t* root, std::uint8_t* auth) {
  const std::size_t c = std::min(z, kChunkHeight);
  const std::size_t chunk = std::size_t{1} << c;
  const std::size_t chunks = std::size_t{1} << (z - c);
  std::uint8_t nodes[(std::size_t{1} << kChunkHeight) * kN];
  std::uint8_t tops[(std::size_t{1} << (kMaxTreeHeight - kChunkHeight)) * kN];
  for (std::size_t q = 0; q < chunks; ++q) {
    const auto first = static_cast<std::uint32_t>(q * chunk);
    leaves(offset + first, chunk, nodes);
    merkle_detail::fold(ctx, adrs, offset, nodes, chunk, 0, c, first, idx, auth);
    std::memcpy(tops + q * kN, nodes, kN);
  }
  merkle_detail::fold(ctx, adrs, offset, tops, chunks, c, z - c, 0, idx, auth);
  std::memcpy(root, tops, kN);
}

}  // namespace l1::crypto::slhdsa
