// SLH-DSA-SHA2-128s against the NIST ACVP vectors, on every SHA-256 path this
// CPU can run, plus the SHA-256 paths against each other and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crypto/slhdsa/sha256.h"
#include "crypto/slhdsa/slhdsa_sha2_128s.h"
#include "util/hex.h"

namespace l1::crypto::slhdsa {
namespace {

nlohmann::json load_cases(const std::string& name) {
  std::ifstream in(std::string(L1_TEST_DATA_DIR) + "/vectors/" + name);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in)["cases"];
}

Bytes hex(const nlohmann::json& j) { return *from_hex(j.get<std::string>()); }

N n_of(const Bytes& b) { return N(b.data(), kN); }

// Deterministic filler that differs per seed.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// A SHA-256 backend, with or without the sixteen-stream kernel on top.
struct Sha256Path {
  Sha256Backend backend;
  bool x16;
};

std::string path_name(const testing::TestParamInfo<Sha256Path>& info) {
  const std::string base = info.param.backend == Sha256Backend::kShaNi ? "ShaNi" : "Portable";
  return info.param.x16 ? base + "X16" : base;
}

// Runs a test once per SHA-256 path; paths the CPU lacks are skipped.
class SlhDsaPath : public testing::TestWithParam<Sha256Path> {
 protected:
  void SetUp() override {
    saved_ = sha256_backend();
    saved_x16_ = sha256_x16();
    if (!set_sha256_backend(GetParam().backend) || !set_sha256_x16(GetParam().x16)) {
      GTEST_SKIP() << "path not supported on this CPU";
    }
  }
  void TearDown() override {
    set_sha256_backend(saved_);
    set_sha256_x16(saved_x16_);
  }

 private:
  Sha256Backend saved_ = Sha256Backend::kPortable;
  bool saved_x16_ = false;
};

INSTANTIATE_TEST_SUITE_P(Sha256, SlhDsaPath,
                         testing::Values(Sha256Path{Sha256Backend::kPortable, false},
                                         Sha256Path{Sha256Backend::kShaNi, false},
                                         Sha256Path{Sha256Backend::kPortable, true},
                                         Sha256Path{Sha256Backend::kShaNi, true}),
                         path_name);

std::array<std::uint8_t, kSha256DigestBytes> openssl_sha256(ByteSpan data) {
  std::array<std::uint8_t, kSha256DigestBytes> out{};
  unsigned len = 0;
  EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr));
  return out;
}

// Lengths around the padding boundaries (55/56 bytes) and block multiples.
TEST_P(SlhDsaPath, Sha256MatchesOpenSsl) {
  for (std::size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 128, 1000}) {
    const Bytes data = pattern(len, static_cast<std::uint32_t>(len));
    EXPECT_EQ(sha256(data), openssl_sha256(data)) << len;
    // Fed in uneven pieces through the streaming interface.
    Sha256 h;
    for (std::size_t at = 0; at < len;) {
      const std::size_t take = std::min<std::size_t>(len - at, 1 + at % 37);
      h.update(ByteSpan(data).subspan(at, take));
      at += take;
    }
    std::array<std::uint8_t, kSha256DigestBytes> streamed{};
    h.finish(streamed);
    EXPECT_EQ(streamed, openssl_sha256(data)) << len;
  }
}

// Every lane count of the interleaved calls (up to two full batches of
// sixteen and a remainder), against the portable compression stream by stream.
TEST_P(SlhDsaPath, MultiStreamCallsMatchPortable) {
  for (std::size_t count = 1; count <= 35; ++count) {
    std::vector<Bytes> blocks;
    std::vector<const std::uint8_t*> block_ptrs;
    std::vector<Sha256State> states(count, kSha256Iv);
    for (std::size_t i = 0; i < count; ++i) {
      blocks.push_back(pattern(3 * kSha256BlockBytes, static_cast<std::uint32_t>(10 * count + i)));
      states[i].h[i % 8] ^= static_cast<std::uint32_t>(i);  // different starting states
    }
    for (const Bytes& b : blocks) block_ptrs.push_back(b.data());

    // Three blocks per stream, up to kSha256MaxLanes streams per call.
    if (count <= kSha256MaxLanes) {
      std::vector<Sha256State> got = states;
      sha256_compress_many(count, got.data(), block_ptrs.data(), 3);
      for (std::size_t i = 0; i < count; ++i) {
        Sha256State want = states[i];
        sha256_compress_portable(want, blocks[i].data(), 3);
        EXPECT_EQ(0, std::memcmp(got[i].h, want.h, sizeof want.h)) << count << " lanes, lane " << i;
      }
    }

    // One last block per message on a shared state, any count.
    std::vector<std::array<std::uint8_t, 16>> got(count);
    std::vector<std::uint8_t*> out_ptrs;
    for (auto& o : got) out_ptrs.push_back(o.data());
    sha256_last_block_trunc16(states[0], count, block_ptrs.data(), out_ptrs.data());
    for (std::size_t i = 0; i < count; ++i) {
      Sha256State want = states[0];
      sha256_compress_portable(want, blocks[i].data(), 1);
      std::array<std::uint8_t, 16> want_bytes{};
      sha256_digest_bytes(want, want_bytes.data(), 16);
      EXPECT_EQ(got[i], want_bytes) << count << " messages, message " << i;
    }
  }
}

TEST_P(SlhDsaPath, KeygenMatchesAcvp) {
  for (const auto& c : load_cases("slhdsa_sha2_128s_keygen.json")) {
    const Bytes sk_seed = hex(c["skSeed"]), sk_prf = hex(c["skPrf"]), pk_seed = hex(c["pkSeed"]);
    std::array<std::uint8_t, kPublicKeyBytes> pk{};
    std::array<std::uint8_t, kSecretKeyBytes> sk{};
    keygen_internal(n_of(sk_seed), n_of(sk_prf), n_of(pk_seed), pk, sk);
    EXPECT_EQ(to_hex(pk), c["pk"].get<std::string>()) << "tcId " << c["tcId"];
    EXPECT_EQ(to_hex(sk), c["sk"].get<std::string>()) << "tcId " << c["tcId"];
  }
}

TEST_P(SlhDsaPath, VerifyMatchesAcvp) {
  for (const auto& c : load_cases("slhdsa_sha2_128s_sigver.json")) {
    EXPECT_EQ(verify(hex(c["pk"]), hex(c["message"]), hex(c["context"]), hex(c["signature"])),
              c["testPassed"].get<bool>())
        << "tcId " << c["tcId"] << ": " << c["reason"];
  }
}

// Signing is slow under the sanitizers: only the two official cases, on the
// default path.
TEST(SlhDsa, SignMatchesAcvpDeterministicAndHedged) {
  for (const auto& c : load_cases("slhdsa_sha2_128s_siggen.json")) {
    const Bytes sk = hex(c["sk"]), pk = hex(c["pk"]), message = hex(c["message"]);
    const Bytes ctx = hex(c["context"]);
    const bool deterministic = c["deterministic"].get<bool>();
    // Deterministic signing takes PK.seed, the third quarter of sk, as opt_rand.
    const Bytes opt_rand = deterministic ? Bytes(sk.begin() + 2 * kN, sk.begin() + 3 * kN)
                                         : hex(c["additionalRandomness"]);
    std::vector<std::uint8_t> sig(kSignatureBytes);
    ASSERT_TRUE(sign(SignatureOut(sig.data(), kSignatureBytes),
                     SecretKeyIn(sk.data(), kSecretKeyBytes), message, ctx, n_of(opt_rand)));
    EXPECT_EQ(to_hex(sig), c["signature"].get<std::string>()) << "tcId " << c["tcId"];
    EXPECT_TRUE(verify(pk, message, ctx, sig));
  }
}

// The first passing sigVer case, reused for the rejection rules.
struct GoodCase {
  Bytes pk, message, ctx, sig;
};

GoodCase good_case() {
  for (const auto& c : load_cases("slhdsa_sha2_128s_sigver.json")) {
    if (c["testPassed"].get<bool>()) {
      return {hex(c["pk"]), hex(c["message"]), hex(c["context"]), hex(c["signature"])};
    }
  }
  ADD_FAILURE() << "no passing case";
  return {};
}

TEST(SlhDsa, VerifyRejectsWrongLengthsAndOtherContexts) {
  const GoodCase g = good_case();
  ASSERT_EQ(g.ctx.size(), 255u);  // the longest context that is allowed
  ASSERT_TRUE(verify(g.pk, g.message, g.ctx, g.sig));

  Bytes pk_short(g.pk.begin(), g.pk.end() - 1), pk_long = g.pk;
  pk_long.push_back(0);
  Bytes ctx_long = g.ctx;
  ctx_long.push_back(0);
  const Bytes ctx_other(g.ctx.begin(), g.ctx.end() - 1);
  const struct {
    const char* what;
    ByteSpan pk, ctx, sig;
  } rows[] = {
      {"public key of 31 bytes", pk_short, g.ctx, g.sig},
      {"public key of 33 bytes", pk_long, g.ctx, g.sig},
      {"empty signature", g.pk, g.ctx, {}},
      {"context of 256 bytes", g.pk, ctx_long, g.sig},
      {"another context", g.pk, ctx_other, g.sig},
      {"empty context", g.pk, {}, g.sig},
  };
  for (const auto& r : rows) EXPECT_FALSE(verify(r.pk, g.message, r.ctx, r.sig)) << r.what;
}

TEST(SlhDsa, SignRefusesContextOver255Bytes) {
  const std::array<std::uint8_t, kSecretKeyBytes> sk{};
  const std::array<std::uint8_t, kN> opt_rand{};
  const Bytes ctx(256, 0x61);
  std::vector<std::uint8_t> sig(kSignatureBytes, 0xEE);
  EXPECT_FALSE(sign(SignatureOut(sig.data(), kSignatureBytes), sk, {}, ctx, opt_rand));
}

}  // namespace
}  // namespace l1::crypto::slhdsa
