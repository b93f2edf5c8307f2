// Keccak-f[1600] and SHAKE: known answers, incremental use, the four- and
// eight-way permutations and the four-way SHAKE, on every path this CPU
// can run.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/keccak.h"
#include "util/hex.h"

namespace l1::crypto::keccak {
namespace {

enum class Xof { kShake128, kShake256 };

// Builds a fresh sponge for the chosen function; callers rely on rate() from it, which differs
// between the two.
Shake make(Xof xof) { return xof == Xof::kShake128 ? Shake::shake128() : Shake::shake256(); }

// Deterministic filler that differs per seed.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // A xorshift generator whose starting state comes from the seed; each output byte is the top
  // byte of the state after one step, so different seeds give different streams of the same
  // length.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// The reference for all incremental and multi-lane tests: one absorb of the whole input, then one
// squeeze of the whole output.
Bytes shake(Xof xof, ByteSpan in, std::size_t out_len) {
  Shake s = make(xof);
  s.absorb(in);
  Bytes out(out_len);
  s.squeeze(out);
  return out;
}

// OpenSSL serves as an independent oracle for lengths no table lists.
Bytes openssl_shake(Xof xof, ByteSpan in, std::size_t out_len) {
  // The EXPECT_EQ checks record a failure without returning early, so a failed OpenSSL call still
  // yields a buffer, which then shows up as a mismatch.
  Bytes out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(1, EVP_DigestInit_ex(ctx, xof == Xof::kShake128 ? EVP_shake128() : EVP_shake256(),
                                 nullptr));
  EXPECT_EQ(1, EVP_DigestUpdate(ctx, in.data(), in.size()));
  EXPECT_EQ(1, EVP_DigestFinalXOF(ctx, out.data(), out.size()));
  EVP_MD_CTX_free(ctx);
  return out;
}

// Supplies the suffix each parameterized test name gets; the final return only covers values
// outside the three listed.
std::string impl_name(const testing::TestParamInfo<Impl>& info) {
  switch (info.param) {
    case Impl::kPortable:
      return "Portable";
    case Impl::kAvx2:
      return "Avx2";
    case Impl::kAvx512:
      return "Avx512";
  }
  return "Unknown";
}

// Runs each test once per permutation path; paths the CPU lacks are skipped.
class KeccakPath : public testing::TestWithParam<Impl> {
 protected:
  // A path the CPU cannot run is skipped before use_impl is called, so no test runs on a path it
  // lacks.
  void SetUp() override {
    if (!impl_supported(GetParam())) GTEST_SKIP() << "path not supported on this CPU";
    use_impl(GetParam());
  }
  // Calls force_portable(false) once each test ends.
  void TearDown() override { force_portable(false); }
};

INSTANTIATE_TEST_SUITE_P(AllPaths, KeccakPath,
                         testing::Values(Impl::kPortable, Impl::kAvx2, Impl::kAvx512), impl_name);

TEST_P(KeccakPath, PermutationOfZeroStateTwice) {
  // Keccak-f[1600] applied once and twice to the all-zero state.
  const std::uint64_t once[25] = {
      0xf1258f7940e1dde7, 0x84d5ccf933c0478a, 0xd598261ea65aa9ee, 0xbd1547306f80494d,
      0x8b284e056253d057, 0xff97a42d7f8e6fd4, 0x90fee5a0a44647c4, 0x8c5bda0cd6192e76,
      0xad30a6f71b19059c, 0x30935ab7d08ffc64, 0xeb5aa93f2317d635, 0xa9a6e6260d712103,
      0x81a57c16dbcf555f, 0x43b831cd0347c826, 0x01f22f1a11a5569f, 0x05e5635a21d9ae61,
      0x64befef28cc970f2, 0x613670957bc46611, 0xb87c5a554fd00ecb, 0x8c3ee88a1ccf32c8,
      0x940c7922ae3a2614, 0x1841f924a2c509e4, 0x16f53526e70465c2, 0x75f644e97f30a13b,
      0xeaf1ff7b5ceca249};
  const std::uint64_t twice[25] = {
      0x2d5c954df96ecb3c, 0x6a332cd07057b56d, 0x093d8d1270d76b6c, 0x8a20d9b25569d094,
      0x4f9c4f99e5e7f156, 0xf957b9a2da65fb38, 0x85773dae1275af0d, 0xfaf4f247c3d810f7,
      0x1f1b9ee6f79a8759, 0xe4fecc0fee98b425, 0x68ce61b6b9ce68a1, 0xdeea66c4ba8f974f,
      0x33c43d836eafb1f5, 0xe00654042719dbd9, 0x7cf8a9f009831265, 0xfd5449a6bf174743,
      0x97ddad33d8994b40, 0x48ead5fc5d0be774, 0xe3b8c8ee55b7b03c, 0x91a0226e649e42e9,
      0x900e3129e7badd7b, 0x202a9ec5faa3cce8, 0x5b3402464e1c3db6, 0x609f4e62a44c1059,
      0x20d06cd26a8fbf5c};
  // The permutation works in place, so the second call starts from the result of the first, which
  // is why the second table is checked after it.
  State s = {};
  f1600(s);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(once[i], s[i]) << "lane " << i;
  f1600(s);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(twice[i], s[i]) << "lane " << i;

  // The same through the four-way permutation, in every slot.
  State four[4] = {};
  // Two calls on four zeroed states must leave each of them equal to the twice table, which shows
  // no slot is mixed with another.
  f1600_x4(four);
  f1600_x4(four);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(twice[i], four[k][i]) << "state " << k;
}

TEST_P(KeccakPath, KnownAnswers) {
  struct Case {
    Xof xof;
    Bytes message;
    std::size_t out_len;
    // Lets a long output be checked only at its end: with 512 bytes and check_from 480, the last
    // 32 bytes are compared, which is 64 hex digits.
    std::size_t check_from;  // only out[check_from..] is listed
    std::string expected;
  };
  const Bytes abc = {'a', 'b', 'c'};
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Bytes long_msg(two_blocks.begin(), two_blocks.end());
  // FIPS 202 example: 200 bytes of 0xa3, 4096 output bits.
  const Bytes a3(200, 0xa3);
  const Case cases[] = {
      {Xof::kShake128, {}, 32, 0,
       "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {Xof::kShake256, {}, 64, 0,
       "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
       "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be"},
      {Xof::kShake128, abc, 32, 0,
       "5881092dd818bf5cf8a3ddb793fbcba74097d5c526a6d35f97b83351940f2cc8"},
      {Xof::kShake256, abc, 64, 0,
       "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739"
       "d5a15bef186a5386c75744c0527e1faa9f8726e462a12a4feb06bd8801e751e4"},
      {Xof::kShake128, long_msg, 32, 0,
       "1a96182b50fb8c7e74e0a707788f55e98209b8d91fade8f32f8dd5cff7bf21f5"},
      {Xof::kShake256, long_msg, 64, 0,
       "4d8c2dd2435a0128eefbb8c36f6f87133a7911e18d979ee1ae6be5d4fd2e3329"
       "40d8688a4e6a59aa8060f1f9bc996c05aca3c696a8b66279dc672c740bb224ec"},
      {Xof::kShake128, a3, 512, 480,
       "44c9fb359fd56ac0a9a75a743cff6862f17d7259ab075216c0699511643b6439"},
      {Xof::kShake256, a3, 512, 480,
       "6a1a9d7846436e4dca5728b6f760eef0ca92bf0be5615e96959d767197a0beeb"},
  };
  for (const auto& c : cases) {
    const Bytes out = shake(c.xof, c.message, c.out_len);
    // Each case runs through the single-lane Shake on the path chosen in SetUp.
    EXPECT_EQ(c.expected, to_hex(ByteSpan(out).subspan(c.check_from)))
        << "message length " << c.message.size();
  }
}

TEST_P(KeccakPath, MatchesOpenSslAtRateBoundaries) {
  for (Xof xof : {Xof::kShake128, Xof::kShake256}) {
    // The lengths sit around the rate: for a rate of 168 they are 1, 167, 168, 169, 336 and 511.
    // The output of 2 * rate + 5 bytes spans two full blocks and part of a third.
    const std::size_t rate = make(xof).rate();
    for (std::size_t len : {std::size_t{1}, rate - 1, rate, rate + 1, 2 * rate, 3 * rate + 7}) {
      // Seeding the filler with the length gives every length its own input.
      const Bytes in = pattern(len, static_cast<std::uint32_t>(len));
      EXPECT_EQ(openssl_shake(xof, in, 2 * rate + 5), shake(xof, in, 2 * rate + 5))
          << "rate " << rate << " length " << len;
    }
  }
}

TEST_P(KeccakPath, OddPiecesEqualOneShot) {
  // Piece sizes straddle lane and block edges in both directions.
  const std::size_t pieces[] = {0, 1, 7, 3, 8, 13, 136, 169, 2, 168, 64, 5};
  for (Xof xof : {Xof::kShake128, Xof::kShake256}) {
    const Bytes in = pattern(600, 7);
    const Bytes want = shake(xof, in, 1000);

    Shake s = make(xof);
    std::size_t at = 0;
    // The pieces sum to 576 per cycle. The 600-byte input therefore takes one full cycle, then 0,
    // 1, 7, 3 and 8 bytes (reaching 595), and then a 13-byte piece clipped to 5 by std::min.
    for (std::size_t i = 0; at < in.size(); ++i) {
      const std::size_t n = std::min(pieces[i % std::size(pieces)], in.size() - at);
      s.absorb(ByteSpan(in).subspan(at, n));
      at += n;
    }
    Bytes got(want.size());
    at = 0;
    for (std::size_t i = 0; at < got.size(); ++i) {
      // Squeezing starts three entries further into the table, so its cut points fall elsewhere
      // than those of absorbing.
      const std::size_t n = std::min(pieces[(i + 3) % std::size(pieces)], got.size() - at);
      s.squeeze(std::span(got).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(want, got);
  }
}

TEST_P(KeccakPath, SqueezeBlocksEqualsSqueeze) {
  for (Xof xof : {Xof::kShake128, Xof::kShake256}) {
    const Bytes in = pattern(34, 1);
    Shake s = make(xof);
    s.absorb(in);
    const std::size_t rate = s.rate();
    Bytes got(6 * rate);
    // The blocks are written in order: block 0 first, then a request for zero blocks that must
    // write nothing, then blocks 1 and 2, then block 3 through squeeze, then blocks 4 and 5, for 6
    // * rate bytes in all.
    s.squeeze_blocks(got.data(), 1);
    s.squeeze_blocks(got.data() + rate, 0);
    s.squeeze_blocks(got.data() + rate, 2);
    s.squeeze(std::span(got).subspan(3 * rate, rate));  // whole block: blocks may follow
    s.squeeze_blocks(got.data() + 4 * rate, 2);
    EXPECT_EQ(shake(xof, in, got.size()), got);
  }
}

template <int W>
void check_lanes_equal_single(Xof xof) {
  const std::size_t rate = make(xof).rate();
  // The lengths include an empty input and lengths on either side of one and two blocks.
  for (std::size_t len : {std::size_t{0}, std::size_t{34}, std::size_t{66}, rate - 1, rate,
                          rate + 1, 2 * rate + 9}) {
    Bytes in[W];
    const std::uint8_t* in_ptrs[W];
    for (int k = 0; k < W; ++k) {
      // Each lane gets its own input, seeded from 100 * len + k, so a lane that reads another
      // lane's data would fail.
      in[k] = pattern(len, static_cast<std::uint32_t>(100 * len + k));
      in_ptrs[k] = in[k].data();
    }
    ShakeLanes<W> lanes =
        xof == Xof::kShake128 ? ShakeLanes<W>::shake128() : ShakeLanes<W>::shake256();
    lanes.absorb_once(in_ptrs, len);
    Bytes out[W];
    std::uint8_t* out_ptrs[W];
    for (int k = 0; k < W; ++k) {
      out[k].resize(5 * rate);
      out_ptrs[k] = out[k].data();
    }
    lanes.squeeze_blocks(out_ptrs, 2);
    // Moves each output pointer past the two blocks already written, so the next three blocks
    // follow them.
    for (int k = 0; k < W; ++k) out_ptrs[k] += 2 * rate;
    lanes.squeeze_blocks(out_ptrs, 3);
    // Each lane must match a single-lane SHAKE of its own input over all five blocks.
    for (int k = 0; k < W; ++k)
      EXPECT_EQ(shake(xof, in[k], 5 * rate), out[k])
          << W << " lanes, length " << len << " state " << k;
  }
}

TEST_P(KeccakPath, FourWayEqualsFourSingle) {
  for (Xof xof : {Xof::kShake128, Xof::kShake256}) check_lanes_equal_single<4>(xof);
}

template <int W>
void check_interleaved_permutation() {
  // In the interleaved layout, lanes[i][k] holds word i of state k. Alignment to 64 bytes suits
  // the widest path as well.
  alignas(64) Lanes<W> lanes;
  State single[W];
  for (int k = 0; k < W; ++k) {
    const Bytes fill = pattern(200, 70 + k);
    std::memcpy(single[k], fill.data(), 200);
    // Transposes the state-major copy into the interleaved layout, so both forms start out equal.
    for (int i = 0; i < 25; ++i) lanes[i][k] = single[k][i];
  }
  // Three rounds, compared only at the end, so any slip in one round carries into the final
  // result.
  for (int round = 0; round < 3; ++round) {
    if constexpr (W == 8) {
      f1600_x8_lanes(lanes);
    } else {
      f1600_x4_lanes(lanes);
    }
    for (auto& s : single) f1600(s);
  }
  for (int k = 0; k < W; ++k)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(single[k][i], lanes[i][k]) << W << " lanes, state " << k;
}

TEST_P(KeccakPath, InterleavedPermutationsEqualSingle) {
  check_interleaved_permutation<4>();
  check_interleaved_permutation<8>();
}

// Permuting part of the eight states leaves the others as they were.
TEST_P(KeccakPath, PartialPermutationsTouchOnlyTheirStates) {
  alignas(64) LanesX8 lanes;
  State single[8];
  for (int k = 0; k < 8; ++k) {
    const Bytes fill = pattern(200, 90 + k);
    std::memcpy(single[k], fill.data(), 200);
    for (int i = 0; i < 25; ++i) lanes[i][k] = single[k][i];
  }
  // After these calls, states 0 to 3 have been permuted twice and state 6 once, while states 4, 5
  // and 7 must stay exactly as they were loaded.
  f1600_first4_lanes(lanes);
  for (int k = 0; k < 4; ++k) f1600(single[k]);
  f1600_lane(lanes, 6);
  f1600(single[6]);
  f1600_first4_lanes(lanes);
  for (int k = 0; k < 4; ++k) f1600(single[k]);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(single[k][i], lanes[i][k]) << "state " << k;

  alignas(32) LanesX4 four;
  // Builds a four-way layout from the current states, so this second part starts from the results
  // of the first.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 25; ++i) four[i][k] = single[k][i];
  // Permutes only state 1 of the four, so states 0, 2 and 3 must stay as they were.
  f1600_lane(four, 1);
  f1600(single[1]);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(single[k][i], four[i][k]) << "four, state " << k;
}

// Every word count a caller may ask for, with guard bytes after each output
// that must stay untouched.
template <int W>
void check_deinterleave() {
  alignas(64) Lanes<W> lanes;
  const Bytes fill = pattern(sizeof lanes, 7 * W);
  // Fills the interleaved lanes with arbitrary bytes; only their positions matter here.
  std::memcpy(lanes, fill.data(), sizeof lanes);
  constexpr std::size_t kGuard = 72;
  for (std::size_t nwords = 0; nwords <= 25; ++nwords) {
    // Each output holds 8 * nwords bytes plus 72 guard bytes, all set to 0xa5. For nwords = 3,
    // bytes 0 to 23 must receive words 0 to 2 of their state, and bytes 24 to 95 must stay 0xa5.
    std::vector<Bytes> out(W, Bytes(8 * nwords + kGuard, 0xa5));
    std::uint8_t* ptrs[W];
    for (int k = 0; k < W; ++k) ptrs[k] = out[k].data();
    if constexpr (W == 8) {
      deinterleave_x8(lanes, nwords, ptrs);
    } else {
      deinterleave_x4(lanes, nwords, ptrs);
    }
    for (int k = 0; k < W; ++k) {
      Bytes want(8 * nwords + kGuard, 0xa5);
      // The expected output for state k is word i of that state at offset 8 * i, read from the
      // interleaved layout.
      for (std::size_t i = 0; i < nwords; ++i) std::memcpy(want.data() + 8 * i, &lanes[i][k], 8);
      EXPECT_EQ(want, out[k]) << W << " lanes, " << nwords << " words, state " << k;
    }
  }
}

TEST_P(KeccakPath, DeinterleaveCopiesExactlyTheWordsAsked) {
  check_deinterleave<4>();
  check_deinterleave<8>();
}

TEST_P(KeccakPath, FourWayPermutationEqualsSingle) {
  State four[4];
  State single[4];
  for (int k = 0; k < 4; ++k) {
    const Bytes fill = pattern(200, 50 + k);
    std::memcpy(four[k], fill.data(), 200);
    std::memcpy(single[k], fill.data(), 200);
  }
  for (int round = 0; round < 3; ++round) {
    // Here f1600_x4 takes four whole states, one after another in memory, rather than the
    // interleaved layout used by the _lanes variants.
    f1600_x4(four);
    for (auto& s : single) f1600(s);
  }
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(single[k][i], four[k][i]) << "state " << k;
}

// Each x86 path against the portable one on the same random states, so a
// fault in one path cannot hide behind another.
TEST(KeccakPaths, AgreeWithPortable) {
  // A plain TEST rather than a parameterized one: each x86 path is compared directly with the
  // named portable functions, so the path set by use_impl plays no part.
  alignas(32) LanesX4 start;
  const Bytes fill = pattern(sizeof(start), 99);
  std::memcpy(start, fill.data(), sizeof(start));
  alignas(32) LanesX4 want_x4;
  std::memcpy(want_x4, start, sizeof(start));
  f1600_x4_portable(want_x4);
  State want;
  // The single-state reference is the first 200 bytes of the same buffer, taken as one state.
  std::memcpy(want, start, sizeof(want));
  f1600_portable(want);
#if defined(__x86_64__)
  // Passes a pointer to the first word together with a count of 4, as the signature of the x4
  // functions requires.
  const auto check_x4 = [&](void (*permute)(std::uint64_t*, std::size_t)) {
    alignas(32) LanesX4 got;
    std::memcpy(got, start, sizeof(start));
    permute(got[0], 4);
    return std::memcmp(want_x4, got, sizeof(got)) == 0;
  };
  // Transposes the start buffer into four whole states and compares the result with the
  // interleaved portable reference, so state-major and lane-major paths are held to the same
  // answer.
  const auto check_states = [&](void (*permute)(State(&)[4])) {
    State got[4];
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 25; ++i) got[k][i] = start[i][k];
    permute(got);
    bool same = true;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 25; ++i) same = same && got[k][i] == want_x4[i][k];
    return same;
  };
  const auto check_single = [&](void (*permute)(State&)) {
    State got;
    std::memcpy(got, start, sizeof(got));
    permute(got);
    return std::memcmp(want, got, sizeof(got)) == 0;
  };
  // Each path is checked only when the CPU supports it; on other architectures only the portable
  // references are computed and nothing is compared.
  if (impl_supported(Impl::kAvx2)) {
    EXPECT_TRUE(check_x4(f1600_x4_avx2));
    EXPECT_TRUE(check_states(f1600_x4_states_avx2));
    EXPECT_TRUE(check_single(f1600_bmi2));
  }
  if (impl_supported(Impl::kAvx512)) {
    alignas(64) LanesX8 want_x8, got_x8;
    for (int i = 0; i < 25; ++i)
      for (int k = 0; k < 8; ++k) want_x8[i][k] = got_x8[i][k] = start[i][k % 4] ^ (k / 4);
    f1600_x8_portable(want_x8);
    f1600_x8_avx512(got_x8);
    EXPECT_EQ(0, std::memcmp(want_x8, got_x8, sizeof got_x8));
    EXPECT_TRUE(check_x4(f1600_x4_avx512));
    EXPECT_TRUE(check_states(f1600_x4_states_avx512));
    EXPECT_TRUE(check_single(f1600_avx512));
  }
#endif
}

}  // namespace
}  // namespace l1::crypto::keccak
