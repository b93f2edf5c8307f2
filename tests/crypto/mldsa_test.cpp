// ML-DSA-65 against the NIST ACVP vectors on both arithmetic paths, the
// vector arithmetic against the portable one, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "crypto/mldsa/mldsa65.h"
#include "crypto/mldsa/ntt.h"
#include "crypto/mldsa/poly.h"
#include "crypto/mldsa/rounding.h"
#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/keccak.h"
#include "crypto/mldsa/simd.h"
#include "crypto/mldsa/xof_lanes.h"
#include "util/hex.h"
#include "util/os_random.h"

namespace l1::crypto::mldsa {
namespace {

// Reads one ACVP vector file from the test data directory and returns only its "cases" array; a
// missing file is reported as a failed expectation before parsing is attempted.
nlohmann::json load_cases(const std::string& name) {
  std::ifstream in(std::string(L1_TEST_DATA_DIR) + "/vectors/" + name);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in)["cases"];
}

// Dereferences the decode result without checking it, so every vector field passed here must be
// valid hex.
Bytes hex(const nlohmann::json& j) { return *from_hex(j.get<std::string>()); }

Bytes text(std::string_view s) {
  const ByteSpan b = as_bytes(s);
  return Bytes(b.begin(), b.end());
}

enum class Path { kPortable, kAvx2, kAvx512 };

// Names each instantiation by indexing with the enum value, so the array order must stay in step
// with Path.
std::string path_name(const testing::TestParamInfo<Path>& info) {
  static const char* const kNames[] = {"Portable", "Avx2", "Avx512"};
  return kNames[static_cast<int>(info.param)];
}

// Runs a test once per path: everything portable (Keccak included, as a
// WebAssembly build runs it), or the vector arithmetic of one width, skipped
// on CPUs without it.
class MlDsaPath : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    // Path is cast straight to Arith, which relies on both enums numbering their members the same
    // way; the static_assert after the instantiation checks the last member.
    const auto path = static_cast<Arith>(GetParam());
    if (!arith_supported(path)) GTEST_SKIP() << "the CPU lacks this path";
    force_arith(path);
    // Keccak is forced portable only on the portable path, so the vector paths still exercise the
    // vector Keccak while their arithmetic is pinned.
    keccak::force_portable(GetParam() == Path::kPortable);
    ASSERT_EQ(arith(), path);
  }
  void TearDown() override {
    // Both settings are reset after every test, skipped or not, so no other test in the binary
    // runs with this test's choice still in force.
    force_portable(false);
    keccak::force_portable(false);
  }
};

TEST_P(MlDsaPath, KeyGenVectors) {
  for (const auto& c : load_cases("mldsa65_keygen.json")) {
    const Bytes seed = hex(c["seed"]);
    std::array<std::uint8_t, kPublicKeyBytes> pk{};
    std::array<std::uint8_t, kSecretKeyBytes> sk{};
    // The seed field is viewed as exactly kSeedBytes bytes, so a vector with a longer seed would
    // be silently truncated.
    keygen_internal(Seed(seed.data(), kSeedBytes), pk, sk);
    EXPECT_EQ(to_hex(pk), c["pk"].get<std::string>()) << "tcId " << c["tcId"];
    EXPECT_EQ(to_hex(sk), c["sk"].get<std::string>()) << "tcId " << c["tcId"];
  }
}

TEST_P(MlDsaPath, SigGenVectors) {
  for (const auto& c : load_cases("mldsa65_siggen.json")) {
    const Bytes sk = hex(c["sk"]);
    // Deterministic cases keep rnd at all zeros, which is how ML-DSA defines its deterministic
    // variant; hedged cases copy the vector's rnd over it.
    std::array<std::uint8_t, kRndBytes> rnd{};
    if (!c["deterministic"].get<bool>()) {
      const Bytes r = hex(c["rnd"]);
      std::copy(r.begin(), r.end(), rnd.begin());
    }
    std::array<std::uint8_t, kSignatureBytes> sig{};
    const SecretKeyIn key(sk.data(), kSecretKeyBytes);
    // Three signing entry points are covered: the external interface with a context, one that
    // takes a precomputed 64-byte mu, and the internal one that signs the message as given.
    if (c["interface"] == "external") {
      ASSERT_TRUE(sign(sig, key, hex(c["message"]), hex(c["context"]), rnd));
    } else if (c["externalMu"].get<bool>()) {
      const Bytes mu = hex(c["mu"]);
      sign_mu(sig, key, std::span<const std::uint8_t, 64>(mu.data(), 64), rnd);
    } else {
      sign_internal(sig, key, hex(c["message"]), rnd);
    }
    EXPECT_EQ(to_hex(sig), c["signature"].get<std::string>()) << "tcId " << c["tcId"];
  }
}

TEST_P(MlDsaPath, SigVerVectors) {
  const nlohmann::json cases = load_cases("mldsa65_sigver.json");
  // All fields are decoded before any pointer into the vector is taken, because a later push_back
  // could reallocate and leave the pointers in items dangling.
  std::vector<Bytes> fields;
  for (const auto& c : cases) {
    for (const char* name : {"pk", "message", "context", "signature"}) fields.push_back(hex(c[name]));
  }
  std::vector<VerifyItem> items;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case occupies four consecutive entries, in the order pk, message, context, signature.
    const Bytes* f = &fields[4 * i];
    EXPECT_EQ(verify(f[0], f[1], f[2], f[3]), cases[i]["testPassed"].get<bool>())
        << "tcId " << cases[i]["tcId"] << ": " << cases[i]["reason"];
    items.push_back({f[0], f[1], f[2], f[3]});
  }
  // Batched: valid and invalid signatures share groups of four.
  verify_many(items);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(items[i].ok, cases[i]["testPassed"].get<bool>()) << "batched tcId " << cases[i]["tcId"];
  }
}

// Guards the Path-to-Arith cast in SetUp; the two enums must stay aligned member for member.
static_assert(static_cast<int>(Path::kAvx512) == static_cast<int>(Arith::kAvx512));

INSTANTIATE_TEST_SUITE_P(Paths, MlDsaPath,
                         testing::Values(Path::kPortable, Path::kAvx2, Path::kAvx512), path_name);

struct KeyPair {
  std::array<std::uint8_t, kPublicKeyBytes> pk{};
  std::array<std::uint8_t, kSecretKeyBytes> sk{};
};

// The key pair depends only on the fill byte, so equal fills give equal keys and different fills
// give different key pairs.
KeyPair key_pair(std::uint8_t fill) {
  std::array<std::uint8_t, kSeedBytes> xi{};
  xi.fill(fill);
  KeyPair kp;
  keygen_internal(xi, kp.pk, kp.sk);
  return kp;
}

TEST(MlDsa, RoundTripWithFreshRandomness) {
  const KeyPair kp = key_pair(7);
  const Bytes message = {1, 2, 3, 4, 5};
  const Bytes ctx = text("l1/sig/v1");
  std::array<std::uint8_t, kRndBytes> rnd{};
  std::array<std::uint8_t, kSignatureBytes> first{}, second{};
  // Two independent random values make the hedged signatures differ, and each must still verify.
  ASSERT_TRUE(os_random(rnd));
  ASSERT_TRUE(sign(first, kp.sk, message, ctx, rnd));
  ASSERT_TRUE(os_random(rnd));
  ASSERT_TRUE(sign(second, kp.sk, message, ctx, rnd));
  EXPECT_NE(first, second);
  EXPECT_TRUE(verify(kp.pk, message, ctx, first));
  EXPECT_TRUE(verify(kp.pk, message, ctx, second));

  Bytes other_message = message;
  // Each rejection below changes one input: the last message bit, the context, the context
  // removed, and the signer's key.
  other_message.back() ^= 1;
  EXPECT_FALSE(verify(kp.pk, other_message, ctx, first));
  EXPECT_FALSE(verify(kp.pk, message, text("l1/sig/v2"), first));
  EXPECT_FALSE(verify(kp.pk, message, {}, first));
  EXPECT_FALSE(verify(key_pair(8).pk, message, ctx, first));
}

// Many fresh keys and hedged signatures, beyond the few vectors, agree on
// every arithmetic path: the samplers' and encoders' vector steps meet the
// portable tails at ever different points.
TEST(MlDsa, PathsAgreeOnManyKeysAndSignatures) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::array<std::uint8_t, kSeedBytes> xi{};
    std::array<std::uint8_t, kRndBytes> rnd{};
    // The generator is seeded with a fixed value, so every run tests the same 60 seeds and rnd
    // values.
    for (auto& b : xi) b = static_cast<std::uint8_t>(rng());
    for (auto& b : rnd) b = static_cast<std::uint8_t>(rng());
    // The message has length round and every byte equal to round, so round 0 signs an empty
    // message.
    const Bytes message(round, static_cast<std::uint8_t>(round));
    KeyPair want;
    std::array<std::uint8_t, kSignatureBytes> want_sig{};
    // Portable comes first in the list, so want and want_sig are set before any vector path is
    // compared with them.
    for (const Arith path : {Arith::kPortable, Arith::kAvx2, Arith::kAvx512}) {
      if (!arith_supported(path)) continue;
      force_arith(path);
      KeyPair kp;
      std::array<std::uint8_t, kSignatureBytes> sig{};
      keygen_internal(xi, kp.pk, kp.sk);
      ASSERT_TRUE(sign(sig, kp.sk, message, {}, rnd));
      if (path == Arith::kPortable) {
        want = kp;
        want_sig = sig;
      } else {
        EXPECT_EQ(kp.pk, want.pk) << "round " << round << " path " << static_cast<int>(path);
        EXPECT_EQ(kp.sk, want.sk) << "round " << round << " path " << static_cast<int>(path);
        EXPECT_EQ(sig, want_sig) << "round " << round << " path " << static_cast<int>(path);
      }
      EXPECT_TRUE(verify(kp.pk, message, {}, sig));
    }
  }
  // Clears the path last forced in the loop so later tests are not left on it.
  force_portable(false);
}

TEST(MlDsa, ContextOver255BytesIsRejected) {
  const KeyPair kp = key_pair(1);
  const Bytes message = {9};
  // ML-DSA limits the context to 255 bytes; 256 is the first length that sign and verify must both
  // refuse.
  const Bytes ctx255(255, 0x61), ctx256(256, 0x61);
  const std::array<std::uint8_t, kRndBytes> rnd{};
  std::array<std::uint8_t, kSignatureBytes> sig{};
  EXPECT_FALSE(sign(sig, kp.sk, message, ctx256, rnd));
  ASSERT_TRUE(sign(sig, kp.sk, message, ctx255, rnd));
  EXPECT_TRUE(verify(kp.pk, message, ctx255, sig));
  EXPECT_FALSE(verify(kp.pk, message, ctx256, sig));
}

TEST(MlDsa, WrongLengthsAreRejected) {
  const KeyPair kp = key_pair(2);
  const Bytes message = {9};
  const std::array<std::uint8_t, kRndBytes> rnd{};
  std::array<std::uint8_t, kSignatureBytes> sig{};
  ASSERT_TRUE(sign(sig, kp.sk, message, {}, rnd));
  ASSERT_TRUE(verify(kp.pk, message, {}, sig));

  const Bytes pk(kp.pk.begin(), kp.pk.end());
  const Bytes s(sig.begin(), sig.end());
  // Lengths of zero and one byte either side of the exact size must fail both the decode check and
  // verify, without reading past the buffer.
  for (std::size_t n : {std::size_t{0}, kPublicKeyBytes - 1, kPublicKeyBytes + 1}) {
    Bytes p = pk;
    p.resize(n);
    EXPECT_FALSE(public_key_decodes(p)) << n;
    EXPECT_FALSE(verify(p, message, {}, s)) << n;
  }
  for (std::size_t n : {std::size_t{0}, kSignatureBytes - 1, kSignatureBytes + 1}) {
    Bytes t = s;
    t.resize(n);
    EXPECT_FALSE(verify(pk, message, {}, t)) << n;
  }
  EXPECT_TRUE(public_key_decodes(pk));
}

// A hint whose positions are not strictly increasing, or whose padding is not
// zero, is a second encoding of some hint vector and must be refused.
TEST(MlDsa, NonCanonicalHintsAreRejected) {
  const KeyPair kp = key_pair(3);
  const Bytes message = {4, 5, 6};
  std::array<std::uint8_t, kRndBytes> rnd{};
  std::array<std::uint8_t, kSignatureBytes> sig{};
  // Find a signature with at least two hints in its first polynomial.
  constexpr std::size_t kHintStart = kSignatureBytes - 55 - 6;
  for (rnd[0] = 0;; ++rnd[0]) {
    ASSERT_TRUE(sign(sig, kp.sk, message, {}, rnd));
    // The first count byte holds the number of hints in polynomial 0; two or more are needed so
    // that positions 0 and 1 can be swapped.
    if (sig[kHintStart + 55] >= 2) break;
    // Bounds the search at about 200 values of rnd[0], failing instead of looping forever or
    // letting the byte wrap around.
    ASSERT_LT(rnd[0], 200);
  }
  ASSERT_TRUE(verify(kp.pk, message, {}, sig));

  auto swapped = sig;
  // After the swap the first two positions decrease, so the hint vector is unchanged but its
  // encoding is not the canonical one.
  std::swap(swapped[kHintStart], swapped[kHintStart + 1]);
  EXPECT_FALSE(verify(kp.pk, message, {}, swapped));

  auto padded = sig;
  // The last count byte is the total number of hints; if it is below 55, slot 54 lies in the
  // padding, which must be zero.
  const std::size_t total = sig[kSignatureBytes - 1];
  ASSERT_LT(total, 55u);
  padded[kHintStart + 54] = 1;
  EXPECT_FALSE(verify(kp.pk, message, {}, padded));
}

// Collects a fixed number of output blocks.
class BlockSink final : public XofSink {
 public:
  explicit BlockSink(std::size_t blocks) : blocks_(blocks) {}
  // Collects whole blocks and returns true exactly when blocks_ blocks have arrived; the return
  // value is how the sink reports that it is full.
  bool take(const std::uint8_t* block, std::size_t rate) override {
    out.insert(out.end(), block, block + rate);
    return out.size() == blocks_ * rate;
  }
  Bytes out;

 private:
  std::size_t blocks_;
};

// Streams of mixed rates, lengths around the block boundaries and pieces,
// more of them than lanes, against one SHAKE instance each, on every Keccak
// path (eight lanes with AVX-512, four otherwise).
TEST(MlDsaXofBatch, StreamsMatchSeparateShake) {
  struct Case {
    std::size_t rate;
    std::size_t length;
    std::size_t split;  // first piece length
    std::size_t blocks;
  };
  // A rate of 136 is SHAKE256 and 168 is SHAKE128. The cases cover an empty input, lengths one
  // below, at and one above a block, splits at 0, 1, mid-block and at the end, and nine streams,
  // one more than the widest lane count.
  const Case cases[] = {{136, 0, 0, 1},   {136, 135, 100, 2}, {136, 136, 136, 1},
                        {136, 137, 1, 3}, {168, 168, 84, 2},  {168, 336, 200, 1},
                        {168, 34, 34, 5}, {136, 1952, 976, 1}, {168, 1, 0, 4}};
  for (keccak::Impl impl :
       {keccak::Impl::kPortable, keccak::Impl::kAvx2, keccak::Impl::kAvx512}) {
    if (!keccak::impl_supported(impl)) continue;
    keccak::use_impl(impl);
    std::vector<Bytes> inputs;
    std::vector<std::unique_ptr<BlockSink>> sinks;
    XofBatch batch;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      Bytes in(c.length);
      // The input bytes depend on both position and case index, so inputs differ between streams
      // and a mix-up of lanes would show.
      for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<std::uint8_t>(k * 31 + i);
      inputs.push_back(std::move(in));
      sinks.push_back(std::make_unique<BlockSink>(c.blocks));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const ByteSpan in = inputs[i];
      // Each input is passed as two pieces split at c.split, so absorbing must carry partial
      // blocks across the piece boundary.
      batch.add(cases[i].rate, {in.first(cases[i].split), in.subspan(cases[i].split)}, *sinks[i]);
    }
    batch.run();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // The reference is a single SHAKE instance over the whole input, squeezed to exactly as many
      // bytes as the sink collects.
      auto shake = cases[i].rate == 136 ? keccak::Shake::shake256() : keccak::Shake::shake128();
      shake.absorb(inputs[i]);
      Bytes expect(cases[i].blocks * cases[i].rate);
      shake.squeeze(expect);
      EXPECT_EQ(sinks[i]->out, expect) << "case " << i << " path " << static_cast<int>(impl);
    }
  }
  // Resets the Keccak setting left by use_impl in the loop.
  keccak::force_portable(false);
}

// Random coefficients at the edges of each function's input range.
std::array<std::int32_t, kN> random_poly(std::mt19937& rng, std::int32_t bound) {
  // Draws from the open interval (-bound, bound), then sets the first two coefficients to its two
  // extremes so every call includes them.
  std::uniform_int_distribution<std::int32_t> d(-bound + 1, bound - 1);
  std::array<std::int32_t, kN> a{};
  for (auto& x : a) x = d(rng);
  a[0] = bound - 1;
  a[1] = -bound + 1;
  return a;
}

#if defined(__x86_64__)
// Holds one vector width's NTT, inverse NTT, pointwise product and matrix-row accumulate, so a
// single loop can test both widths.
struct VectorArith {
  const char* name;
  Arith path;
  void (*ntt)(std::int32_t*);
  void (*invntt)(std::int32_t*);
  void (*pointwise)(std::int32_t*, const std::int32_t*, const std::int32_t*);
  void (*acc)(std::int32_t*, const std::int32_t*, const std::int32_t*, int, const std::int32_t*,
              const std::int32_t*);
};

const VectorArith kVectorArith[] = {
    {"avx2", Arith::kAvx2, ntt_avx2, invntt_tomont_avx2, pointwise_montgomery_avx2,
     pointwise_acc_montgomery_avx2},
    {"avx512", Arith::kAvx512, ntt_avx512, invntt_tomont_avx512, pointwise_montgomery_avx512,
     pointwise_acc_montgomery_avx512},
};

TEST(MlDsaArithmetic, VectorPathsMatchPortable) {
  for (const VectorArith& v : kVectorArith) {
    if (!arith_supported(v.path)) continue;
    std::mt19937 rng(1);
    for (int round = 0; round < 50; ++round) {
      // NTT inputs lie in (-q, q); the results are compared with the portable ones exactly, not
      // just modulo q.
      alignas(64) auto a = random_poly(rng, kQ);
      alignas(64) auto b = a;
      ntt_portable(a.data());
      v.ntt(b.data());
      ASSERT_EQ(a, b) << v.name << " ntt";

      a = random_poly(rng, kQ);
      b = a;
      invntt_tomont_portable(a.data());
      v.invntt(b.data());
      ASSERT_EQ(a, b) << v.name << " invntt";

      // Largest products the library forms: NTT outputs (< 9q) times each other.
      alignas(64) auto x = random_poly(rng, 9 * kQ);
      alignas(64) const auto y = random_poly(rng, 9 * kQ);
      a = x;
      b = x;
      pointwise_montgomery_portable(a.data(), x.data(), y.data());
      v.pointwise(b.data(), x.data(), y.data());
      ASSERT_EQ(a, b) << v.name << " pointwise";

      // A matrix row at its bounds: ℓ products of [0, q) by (-9q, 9q) and
      // one subtracted product of two (-9q, 9q) factors.
      alignas(64) std::array<std::int32_t, kL * kN> row{};
      alignas(64) std::array<std::int32_t, kL * kN> vec{};
      for (int s = 0; s < kL; ++s) {
        const auto r = random_poly(rng, kQ);
        const auto w = random_poly(rng, 9 * kQ);
        for (int i = 0; i < kN; ++i) {
          // Round 0 fills every coefficient with the largest magnitude allowed (row q − 1, vector
          // 9q − 1, subtracted factor −9q + 1) to hit the worst-case sum; the other rounds use the
          // absolute value of a random residue.
          row[s * kN + i] = (round == 0 ? kQ - 1 : r[i] < 0 ? -r[i] : r[i]);
          vec[s * kN + i] = (round == 0 ? 9 * kQ - 1 : w[i]);
        }
      }
      alignas(64) auto m = random_poly(rng, 9 * kQ);
      if (round == 0) m.fill(-9 * kQ + 1);
      for (const bool minus : {false, true}) {
        // Null pointers select the form with no subtracted product; non-null ones subtract m ∘ x
        // from the sum.
        const std::int32_t* m_a = minus ? m.data() : nullptr;
        const std::int32_t* m_b = minus ? x.data() : nullptr;
        pointwise_acc_montgomery_portable(a.data(), row.data(), vec.data(), kL, m_a, m_b);
        v.acc(b.data(), row.data(), vec.data(), kL, m_a, m_b);
        ASSERT_EQ(a, b) << v.name << " matrix row, minus " << minus;
        // Besides matching, the accumulated output must already be reduced to a magnitude below q.
        for (std::int32_t c : a) ASSERT_LT(c < 0 ? -c : c, kQ);
      }
    }
  }
}

// The exact sum reduced once agrees with reducing each product on its own.
TEST(MlDsaArithmetic, MatrixRowMatchesSeparateProducts) {
  std::mt19937 rng(4);
  alignas(64) std::array<std::int32_t, kL * kN> row{};
  alignas(64) std::array<std::int32_t, kL * kN> vec{};
  for (int s = 0; s < kL; ++s) {
    const auto r = random_poly(rng, kQ);
    const auto w = random_poly(rng, 9 * kQ);
    for (int i = 0; i < kN; ++i) {
      row[s * kN + i] = r[i] < 0 ? -r[i] : r[i];
      vec[s * kN + i] = w[i];
    }
  }
  std::array<std::int32_t, kN> got{};
  // Called without the subtraction arguments, this relies on the default form with no subtracted
  // product.
  pointwise_acc_montgomery_portable(got.data(), row.data(), vec.data(), kL);
  for (int i = 0; i < kN; ++i) {
    std::int64_t want = 0;
    for (int s = 0; s < kL; ++s) {
      want += montgomery_reduce(std::int64_t{row[s * kN + i]} * vec[s * kN + i]);
    }
    // The difference is normalised with two remainders because C++ % keeps the sign of a negative
    // dividend.
    EXPECT_EQ(((got[i] - want) % kQ + kQ) % kQ, 0) << i;
  }
}
#endif

// The rounding and coefficient-wise functions on every path, with residues
// in [0, q) that include the corners of Decompose (multiples of γ2 and their
// neighbours, q - 1).
TEST(MlDsaArithmetic, RoundingPathsAgree) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int32_t> residue(0, kQ - 1);
  std::uniform_int_distribution<std::int32_t> bit(0, 1);
  std::uniform_int_distribution<std::int32_t> wide(-(1 << 30), (1 << 30));
  for (int round = 0; round < 20; ++round) {
    Poly w, other, h, big;
    for (int i = 0; i < kN; ++i) {
      // Walks the multiples of γ2 with their neighbours: i = 3, 4 and 5 give γ2 − 1, γ2 and γ2 +
      // 1. Values past q − 1 (and −1 at i = 0) are clamped into range.
      const std::int32_t corner = (i / 3) * kGamma2 + (i % 3) - 1;
      w.coeffs[i] = round % 2 == 0 ? residue(rng) : std::clamp(corner, 0, kQ - 1);
      other.coeffs[i] = residue(rng);
      h.coeffs[i] = bit(rng);
      big.coeffs[i] = wide(rng);
    }
    // q − 1 is the special case of Decompose where the high part wraps to 0.
    w.coeffs[0] = kQ - 1;
    // 1.5·2^30 lies outside the wide range and above 2^30, so exceeds_norm(big, 1 << 30) must be
    // true on every round.
    big.coeffs[1] = (1 << 30) + (1 << 29);
    struct Outputs {
      Poly high, hint, used, t1, t0, frozen, reduced, added;
      std::uint8_t high_packed[kW1PolyBytes], used_packed[kW1PolyBytes];
      int ones;
      bool exceed_small, exceed_large, norm_small, norm_large;
    };
    Outputs out[3];
    for (const Arith path : {Arith::kPortable, Arith::kAvx2, Arith::kAvx512}) {
      if (!arith_supported(path)) continue;
      force_arith(path);
      // Indexes by the numeric value of Arith, so out[0] is the portable result, filled before any
      // vector path is compared with it.
      Outputs& o = out[static_cast<int>(path)];
      high_bits(o.high, w);
      o.ones = make_hint(o.hint, w, other);
      use_hint(o.used, h, w);
      high_bits_packed(o.high_packed, w);
      use_hint_packed(o.used_packed, h, w);
      o.exceed_small = low_bits_exceed(w, kGamma2 - kBeta);
      o.exceed_large = low_bits_exceed(w, kGamma2 + 1);
      power2round(o.t1, o.t0, w);
      o.frozen = big;
      freeze(o.frozen);
      o.reduced = big;
      reduce(o.reduced);
      caddq(o.reduced);
      o.added = w;
      add(o.added, other);
      sub(o.added, h);
      o.norm_small = exceeds_norm(big, 1 << 30);
      o.norm_large = exceeds_norm(w, kQ);
      if (path == Arith::kPortable) continue;
      const Outputs& p = out[0];
      const std::string name = path == Arith::kAvx2 ? "avx2" : "avx512";
      // memcmp compares the raw bytes of each polynomial, so any difference in a coefficient's
      // representation counts as a mismatch.
      EXPECT_EQ(0, std::memcmp(&p.high, &o.high, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(&p.hint, &o.hint, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(&p.used, &o.used, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(p.high_packed, o.high_packed, kW1PolyBytes)) << name;
      EXPECT_EQ(0, std::memcmp(p.used_packed, o.used_packed, kW1PolyBytes)) << name;
      EXPECT_EQ(0, std::memcmp(&p.t1, &o.t1, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(&p.t0, &o.t0, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(&p.frozen, &o.frozen, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(&p.reduced, &o.reduced, sizeof(Poly))) << name;
      EXPECT_EQ(0, std::memcmp(&p.added, &o.added, sizeof(Poly))) << name;
      EXPECT_EQ(p.ones, o.ones) << name;
      EXPECT_EQ(p.exceed_small, o.exceed_small) << name;
      EXPECT_EQ(p.norm_small, o.norm_small) << name;
      EXPECT_EQ(p.norm_large, o.norm_large) << name;
      // Low parts from Decompose never exceed γ2 in magnitude, so the bound γ2 + 1 is never
      // crossed on any path.
      EXPECT_FALSE(o.exceed_large) << name;
    }
    force_portable(false);
    EXPECT_TRUE(out[0].norm_small);
    // Coefficients of w are residues below q, so no norm check at q can report them as too large.
    EXPECT_FALSE(out[0].norm_large);
  }
}

// NTT^-1(NTT(a) ∘ NTT(b)) is the negacyclic product a b; checked against
// schoolbook multiplication mod X^256 + 1.
TEST(MlDsaArithmetic, NttMultipliesPolynomials) {
  std::mt19937 rng(2);
  const auto a = random_poly(rng, kQ);
  const auto b = random_poly(rng, kQ);
  std::array<std::int64_t, kN> expect{};
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      // Schoolbook product modulo X^256 + 1: a term with i + j ≥ 256 wraps to index i + j − 256
      // with its sign flipped (for example a[255]·b[1] is subtracted at index 0). The partial sums
      // stay in (-q, q).
      const std::int64_t p = std::int64_t{a[i]} * b[j] % kQ;
      if (i + j < kN) {
        expect[i + j] = (expect[i + j] + p) % kQ;
      } else {
        expect[i + j - kN] = (expect[i + j - kN] - p) % kQ;
      }
    }
  }
  alignas(32) auto ah = a;
  alignas(32) auto bh = b;
  alignas(32) std::array<std::int32_t, kN> c{};
  ntt_portable(ah.data());
  ntt_portable(bh.data());
  // The Montgomery factor left by the pointwise product is expected to be cancelled by the
  // to-Montgomery inverse NTT; the test asserts that the final result equals the plain product
  // modulo q.
  pointwise_montgomery_portable(c.data(), ah.data(), bh.data());
  invntt_tomont_portable(c.data());
  for (int i = 0; i < kN; ++i) {
    EXPECT_EQ(((c[i] - expect[i]) % kQ + kQ) % kQ, 0) << i;
  }
}

// The multiply-and-shift Decompose against Algorithm 36 written with
// division, for every r in [0, q).
TEST(MlDsaArithmetic, DecomposeMatchesDefinitionEverywhere) {
  for (std::int32_t r = 0; r < kQ; ++r) {
    // r0 is the centred remainder modulo 2γ2, in (-γ2, γ2]: for example r = γ2 + 1 gives r0 = 1 −
    // γ2 and r1 = 1.
    std::int32_t r0 = r % (2 * kGamma2);
    if (r0 > kGamma2) r0 -= 2 * kGamma2;
    std::int32_t r1 = (r - r0) / (2 * kGamma2);
    // For ML-DSA-65, 2γ2 = 523776 divides q − 1 sixteen times, so r = q − 1 gives r0 = 0 and r −
    // r0 = q − 1; the definition then sets r1 = 0 and r0 = −1.
    if (r - r0 == kQ - 1) {
      r1 = 0;
      r0 -= 1;
    }
    std::int32_t got0 = 0;
    const std::int32_t got1 = decompose(r, got0);
    // Stops at the first mismatch instead of piling up millions of failures over the full range of
    // residues.
    if (got1 != r1 || got0 != r0) {
      FAIL() << "r = " << r << ": got (" << got1 << ", " << got0 << "), want (" << r1 << ", "
             << r0 << ")";
    }
  }
}

}  // namespace
}  // namespace l1::crypto::mldsa
