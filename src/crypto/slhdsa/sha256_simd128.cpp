// Four SHA-256 streams side by side in 128-bit vectors. WebAssembly has no
// vector rotate, but Ch and Maj are one bitselect each, so four lanes cost
// little more than one scalar stream.
#include "crypto/slhdsa/sha256_simd128.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

namespace l1::crypto::slhdsa {
namespace {

constexpr std::size_t kLanes = 4;

template <int N>
inline v128_t rotr(v128_t x) {
  return wasm_v128_or(wasm_u32x4_shr(x, N), wasm_i32x4_shl(x, 32 - N));
}

inline v128_t add(v128_t a, v128_t b) { return wasm_i32x4_add(a, b); }
inline v128_t xor3(v128_t a, v128_t b, v128_t c) { return wasm_v128_xor(wasm_v128_xor(a, b), c); }

// Big-endian words to native order within each 32-bit lane.
inline v128_t byteswap32(v128_t x) {
  return wasm_i8x16_shuffle(x, x, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// r[i] holds row i (four words); afterwards r[j] holds word j of every row.
inline void transpose4(v128_t r[4]) {
  const v128_t t0 = wasm_i32x4_shuffle(r[0], r[1], 0, 4, 1, 5);
  const v128_t t1 = wasm_i32x4_shuffle(r[0], r[1], 2, 6, 3, 7);
  const v128_t t2 = wasm_i32x4_shuffle(r[2], r[3], 0, 4, 1, 5);
  const v128_t t3 = wasm_i32x4_shuffle(r[2], r[3], 2, 6, 3, 7);
  r[0] = wasm_i64x2_shuffle(t0, t2, 0, 2);
  r[1] = wasm_i64x2_shuffle(t0, t2, 1, 3);
  r[2] = wasm_i64x2_shuffle(t1, t3, 0, 2);
  r[3] = wasm_i64x2_shuffle(t1, t3, 1, 3);
}

// w[t] gets word t of the block of every lane.
inline void load_words(const std::uint8_t* const blocks[kLanes], v128_t w[16]) {
  for (int q = 0; q < 4; ++q) {
    v128_t r[4];
    for (std::size_t i = 0; i < kLanes; ++i) r[i] = byteswap32(wasm_v128_load(blocks[i] + 16 * q));
    transpose4(r);
    for (int j = 0; j < 4; ++j) w[4 * q + j] = r[j];
  }
}

// One block in every lane: s holds the eight chaining words of every lane.
inline void compress4(v128_t s[8], v128_t w[16]) {
  v128_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#pragma clang loop unroll(full)
  for (int t = 0; t < 64; ++t) {
    if (t >= 16) {
      const v128_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
      const v128_t s0 = xor3(rotr<7>(w15), rotr<18>(w15), wasm_u32x4_shr(w15, 3));
      const v128_t s1 = xor3(rotr<17>(w2), rotr<19>(w2), wasm_u32x4_shr(w2, 10));
      w[t & 15] = add(add(w[t & 15], s0), add(w[(t - 7) & 15], s1));
    }
    const v128_t t1 = add(add(h, xor3(rotr<6>(e), rotr<11>(e), rotr<25>(e))),
                          add(wasm_v128_bitselect(f, g, e),
                              add(wasm_i32x4_splat(static_cast<std::int32_t>(kSha256K[t])), w[t & 15])));
    const v128_t t2 = add(xor3(rotr<2>(a), rotr<13>(a), rotr<22>(a)),
                          wasm_v128_bitselect(c, b, wasm_v128_xor(a, b)));
    h = g;
    g = f;
    f = e;
    e = add(d, t1);
    d = c;
    c = b;
    b = a;
    a = add(t1, t2);
  }
  s[0] = add(s[0], a);
  s[1] = add(s[1], b);
  s[2] = add(s[2], c);
  s[3] = add(s[3], d);
  s[4] = add(s[4], e);
  s[5] = add(s[5], f);
  s[6] = add(s[6], g);
  s[7] = add(s[7], h);
}

// Idle lanes hash lane 0's input again and their results are dropped.
template <typename T>
inline void fill_lanes(std::size_t count, const T* in, T out[kLanes]) {
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = in[i < count ? i : 0];
}

}  // namespace

void sha256_compress_many_simd128(std::size_t count, Sha256State* states,
                                  const std::uint8_t* const* blocks, std::size_t nblocks) {
  const std::uint8_t* at[kLanes];
  fill_lanes(count, blocks, at);
  Sha256State lanes[kLanes];
  fill_lanes(count, states, lanes);
  v128_t s[8];
  for (int half = 0; half < 2; ++half) {
    v128_t r[4];
    for (std::size_t i = 0; i < kLanes; ++i) r[i] = wasm_v128_load(lanes[i].h + 4 * half);
    transpose4(r);
    for (int j = 0; j < 4; ++j) s[4 * half + j] = r[j];
  }
  for (std::size_t n = 0; n < nblocks; ++n) {
    v128_t w[16];
    load_words(at, w);
    compress4(s, w);
    for (std::size_t i = 0; i < kLanes; ++i) at[i] += kSha256BlockBytes;
  }
  for (int half = 0; half < 2; ++half) {
    v128_t r[4] = {s[4 * half], s[4 * half + 1], s[4 * half + 2], s[4 * half + 3]};
    transpose4(r);
    for (std::size_t i = 0; i < count; ++i) wasm_v128_store(states[i].h + 4 * half, r[i]);
  }
}

void sha256_last_block_trunc16_simd128(const Sha256State& state, std::size_t count,
                                       const std::uint8_t* const* blocks, std::uint8_t* const* out) {
  for (std::size_t done = 0; done < count; done += kLanes) {
    const std::size_t n = count - done < kLanes ? count - done : kLanes;
    const std::uint8_t* at[kLanes];
    fill_lanes(n, blocks + done, at);
    v128_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = wasm_i32x4_splat(static_cast<std::int32_t>(state.h[i]));
    v128_t w[16];
    load_words(at, w);
    compress4(s, w);
    v128_t r[4] = {s[0], s[1], s[2], s[3]};
    transpose4(r);
    for (std::size_t i = 0; i < n; ++i) wasm_v128_store(out[done + i], byteswap32(r[i]));
  }
}

}  // namespace l1::crypto::slhdsa

#endif
