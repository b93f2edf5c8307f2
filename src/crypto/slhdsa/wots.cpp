// WOTS+ over the SHA-256 hash functions. The len chains of one key are
// independent, so they are run two at a time through hash_block_x2.
#include "crypto/slhdsa/wots.h"

#include <array>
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
// same buffer.
void chains(const HashContext& ctx, Adrs adrs, const std::uint8_t* x, const std::uint32_t* start,
            const std::uint32_t* steps, std::uint8_t* out) {
  std::size_t next = 0;
  // Starts the next chain that has any steps to run; false when none is left.
  auto load = [&](Lane& lane) {
    while (next < kLen) {
      const std::size_t i = next++;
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
  // After one F on the lane: finish its chain or point it at the next step.
  auto advance = [&](Lane& lane) {
    if (++lane.j == lane.end) {
      std::memcpy(out + lane.chain * kN, lane.block.data(), kN);
      return load(lane);
    }
    lane.block.set_hash_address_low(static_cast<std::uint8_t>(lane.j));
    return true;
  };

  Lane a, b;
  bool busy_a = load(a);
  bool busy_b = load(b);
  while (busy_a && busy_b) {
    hash_block_x2(ctx, a.block, a.block.data(), b.block, b.block.data());
    busy_a = advance(a);
    busy_b = advance(b);
  }
  Lane& last = busy_a ? a : b;
  bool busy = busy_a || busy_b;
  while (busy) {
    hash_block(ctx, last.block, last.block.data());
    busy = advance(last);
  }
}

// The WOTS+ secret values sk[i] = PRF(PK.seed, SK.seed, skADRS) for every
// chain i, into sk (len·n bytes).
void secret_values(const HashContext& ctx, const Adrs& adrs, std::uint8_t* sk) {
  Adrs sk_adrs = adrs;
  sk_adrs.set_type_and_clear(AdrsType::kWotsPrf);
  sk_adrs.set_key_pair_address(adrs.get_key_pair_address());
  Adrs sk_adrs1 = sk_adrs;
  std::size_t i = 0;
  for (; i + 1 < kLen; i += 2) {
    sk_adrs.set_chain_address(static_cast<std::uint32_t>(i));
    sk_adrs1.set_chain_address(static_cast<std::uint32_t>(i + 1));
    PRF_x2(ctx, sk_adrs, sk + i * kN, sk_adrs1, sk + (i + 1) * kN);
  }
  if (i < kLen) {
    sk_adrs.set_chain_address(static_cast<std::uint32_t>(i));
    PRF(ctx, sk_adrs, sk + i * kN);
  }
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

void wots_pk_gen(const HashContext& ctx, const Adrs& adrs, std::uint8_t* pk) {
  static constexpr std::uint32_t kZero[kLen] = {};
  static constexpr auto kFull = [] {
    std::array<std::uint32_t, kLen> s{};
    s.fill(kW - 1);
    return s;
  }();
  std::uint8_t tmp[kLen * kN];
  secret_values(ctx, adrs, tmp);
  chains(ctx, adrs, tmp, kZero, kFull.data(), tmp);
  compress_ends(ctx, adrs, tmp, pk);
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
