// WOTS+ over the SHA-256 hash functions. The len chains of one key are
// independent, so several advance together through one batched hash call.
#include "crypto/slhdsa/wots.h"

#include <cstring>

#include "crypto/slhdsa/convert.h"
#include "crypto/slhdsa/params.h"

namespace l1::crypto::slhdsa {
namespace {

// The base-w digits of m followed by those of its checksum
// (Algorithm 7, lines 2–7).
void message_digits(const std::uint8_t* m, std::uint32_t (&msg)[kLen]) {
  base_2b(m, kLgW, kLen1, msg);
  std::uint32_t csum = 0;
  for (std::size_t i = 0; i < kLen1; ++i) csum += kW - 1 - msg[i];
  csum <<= (8 - ((kLen2 * kLgW) % 8)) % 8;
  std::uint8_t bytes[(kLen2 * kLgW + 7) / 8];
  to_byte(csum, bytes, sizeof bytes);
  base_2b(bytes, kLgW, kLen2, msg + kLen1);
}

// One chain in flight: its block holds ADRSc (hash address j) and the value
// reached so far.
struct Lane {
  FBlock block;
  std::size_t chain = 0;
  std::uint32_t j = 0;
  std::uint32_t end = 0;
};

// chain (Algorithm 5) for all len chains of one key: out[i] =
// chain(x[i], start[i], steps[i]). x and out are len·n bytes and may be the
// same buffer. Up to kBatch chains advance together; a lane whose chain ends
// takes up the next one. Longest chains go first, so that the lanes run out
// of work at about the same time.
void chains(const HashContext& ctx, Adrs adrs, const std::uint8_t* x, const std::uint32_t* start,
            const std::uint32_t* steps, std::uint8_t* out) {
  std::uint8_t order[kLen];
  for (std::size_t i = 0; i < kLen; ++i) {
    std::size_t k = i;
    for (; k > 0 && steps[order[k - 1]] < steps[i]; --k) order[k] = order[k - 1];
    order[k] = static_cast<std::uint8_t>(i);
  }
  std::size_t next = 0;
  // Starts the next chain that has any steps to run; false when none is left.
  auto load = [&](Lane& lane) {
    while (next < kLen) {
      const std::size_t i = order[next++];
      if (steps[i] == 0) {
        std::memmove(out + i * kN, x + i * kN, kN);
        continue;
      }
      adrs.set_chain_address(static_cast<std::uint32_t>(i));
      adrs.set_hash_address(start[i]);
      lane.block.reset(adrs, x + i * kN);
      lane.chain = i;
      lane.j = start[i];
      lane.end = start[i] + steps[i];
      return true;
    }
    return false;
  };

  Lane lanes[kBatch];
  FBlock* blocks[kBatch];
  std::uint8_t* values[kBatch];
  std::size_t busy = 0;  // lanes[0..busy) hold chains
  while (busy < kBatch && load(lanes[busy])) ++busy;
  while (busy > 0) {
    for (std::size_t i = 0; i < busy; ++i) {
      blocks[i] = &lanes[i].block;
      values[i] = lanes[i].block.data();
    }
    hash_blocks(ctx, busy, blocks, values);
    for (std::size_t i = 0; i < busy;) {
      Lane& lane = lanes[i];
      if (++lane.j < lane.end) {
        lane.block.set_hash_address_low(static_cast<std::uint8_t>(lane.j));
        ++i;
        continue;
      }
      std::memcpy(out + lane.chain * kN, lane.block.data(), kN);
      if (load(lane)) {
        ++i;
      } else if (i != --busy) {
        lane = lanes[busy];  // keep the busy lanes at the front
      }
    }
  }
}

// The WOTS+ secret values sk[i] = PRF(PK.seed, SK.seed, skADRS) for every
// chain i, into sk (len·n bytes).
void secret_values(const HashContext& ctx, const Adrs& adrs, std::uint8_t* sk) {
  Adrs sk_adrs[kLen];
  sk_adrs[0] = adrs;
  sk_adrs[0].set_type_and_clear(AdrsType::kWotsPrf);
  sk_adrs[0].set_key_pair_address(adrs.get_key_pair_address());
  for (std::size_t i = 1; i < kLen; ++i) {
    sk_adrs[i] = sk_adrs[0];
    sk_adrs[i].set_chain_address(static_cast<std::uint32_t>(i));
  }
  PRF_batch(ctx, kLen, sk_adrs, sk);
}

// Compresses the chain ends into the WOTS+ public key.
void compress_ends(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* ends,
                   std::uint8_t* pk) {
  Adrs pk_adrs = adrs;
  pk_adrs.set_type_and_clear(AdrsType::kWotsPk);
  pk_adrs.set_key_pair_address(adrs.get_key_pair_address());
  T_l(ctx, pk_adrs, ends, kLen, pk);
}

}  // namespace

void wots_pk_gen(const HashContext& ctx, const Adrs& adrs, std::size_t count, std::uint8_t* pk) {
  Adrs key_adrs[kBatch], sk_adrs[kBatch], pk_adrs[kBatch];
  for (std::size_t s = 0; s < count; ++s) {
    const auto key_pair = adrs.get_key_pair_address() + static_cast<std::uint32_t>(s);
    key_adrs[s] = adrs;
    key_adrs[s].set_key_pair_address(key_pair);
    sk_adrs[s] = adrs;
    sk_adrs[s].set_type_and_clear(AdrsType::kWotsPrf);
    sk_adrs[s].set_key_pair_address(key_pair);
    pk_adrs[s] = adrs;
    pk_adrs[s].set_type_and_clear(AdrsType::kWotsPk);
    pk_adrs[s].set_key_pair_address(key_pair);
  }
  std::uint8_t ends[kBatch][kLen * kN];
  FBlock blocks[kBatch];
  FBlock* block_ptrs[kBatch];
  std::uint8_t* values[kBatch];
  for (std::size_t i = 0; i < kLen; ++i) {
    std::uint8_t sk[kBatch * kN];
    for (std::size_t s = 0; s < count; ++s) {
      sk_adrs[s].set_chain_address(static_cast<std::uint32_t>(i));
    }
    PRF_batch(ctx, count, sk_adrs, sk);
    for (std::size_t s = 0; s < count; ++s) {
      key_adrs[s].set_chain_address(static_cast<std::uint32_t>(i));
      key_adrs[s].set_hash_address(0);
      blocks[s].reset(key_adrs[s], sk + s * kN);
      block_ptrs[s] = &blocks[s];
      values[s] = blocks[s].data();
    }
    for (std::uint32_t j = 0; j < kW - 1; ++j) {
      for (std::size_t s = 0; s < count; ++s) {
        blocks[s].set_hash_address_low(static_cast<std::uint8_t>(j));
      }
      hash_blocks(ctx, count, block_ptrs, values);
    }
    for (std::size_t s = 0; s < count; ++s) std::memcpy(ends[s] + i * kN, blocks[s].data(), kN);
  }
  T_l_batch(ctx, count, pk_adrs, ends[0], kLen, pk);
}

void wots_sign(const HashContext& ctx, const std::uint8_t* m, const Adrs& adrs,
               std::uint8_t* sig) {
  static constexpr std::uint32_t kZero[kLen] = {};
  std::uint32_t msg[kLen];
  message_digits(m, msg);
  secret_values(ctx, adrs, sig);
  chains(ctx, adrs, sig, kZero, msg, sig);
}

void wots_pk_from_sig(const HashContext& ctx, const std::uint8_t* sig, const std::uint8_t* m,
                      const Adrs& adrs, std::uint8_t* pk) {
  std::uint32_t msg[kLen];
  message_digits(m, msg);
  std::uint32_t steps[kLen];
  for (std::size_t i = 0; i < kLen; ++i) steps[i] = kW - 1 - msg[i];
  std::uint8_t tmp[kLen * kN];
  chains(ctx, adrs, sig, msg, steps, tmp);
  compress_ends(ctx, adrs, tmp, pk);
}

}  // namespace l1::crypto::slhdsa
