// ML-DSA-65 key generation, signing and verification (FIPS 204 Algorithms 2,
// 3, 6, 7 and 8). Everything secret is processed without branches or
// addresses that depend on it, except for the rejection loop of signing,
// whose iterations are public by design; secret intermediates are wiped.
#include "crypto/mldsa/mldsa65.h"

#include <cstring>
#include <initializer_list>
#include <optional>

#include "crypto/keccak/keccak.h"
#include "crypto/mldsa/packing.h"
#include "crypto/mldsa/params.h"
#include "crypto/mldsa/polyvec.h"
#include "crypto/mldsa/rounding.h"
#include "crypto/mldsa/sampling.h"
#include "crypto/mldsa/xof_lanes.h"
#include "util/secret.h"

namespace l1::crypto::mldsa {
namespace {

using keccak::Shake;

static_assert(kPublicKeyBytes == kPkBytes && kSecretKeyBytes == kSkBytes &&
              kSignatureBytes == kSigBytes);

constexpr std::size_t kMaxContextBytes = 255;

// μ = H(tr ‖ M', 64) with M' given as consecutive pieces.
void message_representative(std::uint8_t mu[kMuBytes], const std::uint8_t tr[kTrBytes],
                            std::initializer_list<ByteSpan> m_prime) {
  Shake h = Shake::shake256();
  h.absorb({tr, kTrBytes});
  for (ByteSpan part : m_prime) h.absorb(part);
  h.squeeze({mu, kMuBytes});
}

// c~ = H(μ ‖ w1Encode(w1), λ/4). The w1 of a rejected attempt is secret, so
// the sponge is wiped.
void commitment_hash(std::uint8_t c_tilde[kCTildeBytes], const std::uint8_t mu[kMuBytes],
                     const std::uint8_t w1_bytes[kW1Bytes]) {
  Shake h = Shake::shake256();
  h.absorb({mu, kMuBytes});
  h.absorb({w1_bytes, kW1Bytes});
  h.squeeze({c_tilde, kCTildeBytes});
  wipe(&h, sizeof h);
}

// The secret part of the signing key, in the form Sign_internal uses it.
struct SigningKey {
  std::uint8_t rho[kRhoBytes];
  std::uint8_t key[kKeyBytes];
  std::uint8_t tr[kTrBytes];
  PolyVecL s1_hat;
  PolyVecK s2_hat;
  PolyVecK t0_hat;
};

void expand_signing_key(SigningKey& sk, const std::uint8_t bytes[kSkBytes]) {
  sk_decode(sk.rho, sk.key, sk.tr, sk.s1_hat, sk.s2_hat, sk.t0_hat, bytes);
  ntt(sk.s1_hat);
  ntt(sk.s2_hat);
  ntt(sk.t0_hat);
}

// Working values of one signature. All of them say something about y or the
// key, so the record is wiped afterwards; it is kept small for that reason.
struct SignState {
  std::uint8_t rho_pp[kRhoPrimeBytes];  // ρ''
  std::uint8_t c_tilde[kCTildeBytes];
  std::uint8_t w1_bytes[kW1Bytes];
  PolyVecL y;
  PolyVecL z;
  PolyVecK w;  // w, then w - c s2, then the hint h
  Poly c_hat;
  Poly scratch;
};

// The loop of Algorithm 7 from line 6 on, given μ.
void sign_with_mu(std::uint8_t sig[kSigBytes], const SigningKey& sk, const Matrix& a_hat,
                  const std::uint8_t mu[kMuBytes], const std::uint8_t rnd[kRndBytes]) {
  SignState st;
  WipeOnExit wipe_state(st);
  {
    Shake h = Shake::shake256();
    h.absorb({sk.key, kKeyBytes});
    h.absorb({rnd, kRndBytes});
    h.absorb({mu, kMuBytes});
    h.squeeze(st.rho_pp);
    wipe(&h, sizeof h);
  }
  ExpandMask mask(st.rho_pp);
  for (;;) {
    // w = NTT^-1(Â ∘ NTT(y)) in [0, q); c~ from its high bits.
    mask.next(st.y);
    st.z = st.y;
    ntt(st.z);
    matrix_pointwise_montgomery(st.w, a_hat, st.z);
    invntt_tomont(st.w);
    caddq(st.w);
    for (int r = 0; r < kK; ++r) high_bits_packed(st.w1_bytes + r * kW1PolyBytes, st.w[r]);
    commitment_hash(st.c_tilde, mu, st.w1_bytes);
    sample_in_ball(st.c_hat, st.c_tilde);
    ntt(st.c_hat);

    // The bounds on r0 and z, tested in the order that rejects soonest for
    // the work done: r0 fails about two times in three, z two in five.
    // First w - c s2, in place of w, and the size of its low bits r0.
    bool reject = false;
    for (int r = 0; r < kK; ++r) {
      pointwise_montgomery(st.scratch, st.c_hat, sk.s2_hat[r]);
      invntt_tomont(st.scratch);
      sub(st.w[r], st.scratch);
      freeze(st.w[r]);
      reject |= low_bits_exceed(st.w[r], kGamma2 - kBeta);
    }
    if (reject) continue;

    // z = y + c s1. reduce() leaves either the centred residue or one with
    // |z_i| > q/2, whose centred residue is still above q - 6283008; both
    // are far over γ1 - β, so the test on reduce()'s output is exact.
    pointwise_poly_montgomery(st.z, st.c_hat, sk.s1_hat);
    invntt_tomont(st.z);
    add(st.z, st.y);
    reduce(st.z);
    if (exceeds_norm(st.z, kGamma1 - kBeta)) continue;

    // c t0, then h = MakeHint(-c t0, w - c s2 + c t0) in place of w - c s2.
    int ones = 0;
    for (int r = 0; r < kK; ++r) {
      pointwise_montgomery(st.scratch, st.c_hat, sk.t0_hat[r]);
      invntt_tomont(st.scratch);
      reduce(st.scratch);
      reject |= exceeds_norm(st.scratch, kGamma2);
      add(st.scratch, st.w[r]);
      freeze(st.scratch);
      ones += make_hint(st.w[r], st.scratch, st.w[r]);
    }
    if (reject || ones > kOmega) continue;

    sig_encode(sig, st.c_tilde, st.z, st.w);
    return;
  }
}

void sign_internal_mu(std::uint8_t sig[kSigBytes], const std::uint8_t sk_bytes[kSkBytes],
                      std::initializer_list<ByteSpan> m_prime, const std::uint8_t* mu_given,
                      const std::uint8_t rnd[kRndBytes]) {
  SigningKey sk;
  WipeOnExit wipe_key(sk);
  expand_signing_key(sk, sk_bytes);
  Matrix a_hat;
  expand_a(a_hat, sk.rho);
  std::uint8_t mu[kMuBytes];
  if (mu_given != nullptr) {
    std::memcpy(mu, mu_given, kMuBytes);
  } else {
    message_representative(mu, sk.tr, m_prime);
  }
  sign_with_mu(sig, sk, a_hat, mu, rnd);
}

// Secret intermediates of key generation.
struct KeyGenState {
  std::uint8_t seeds[kRhoBytes + kRhoPrimeBytes + kKeyBytes];  // ρ ‖ ρ' ‖ K
  PolyVecL s1;
  PolyVecL s1_hat;
  PolyVecK s2;
  PolyVecK t;  // t, then t0
};

}  // namespace

void keygen_internal(Seed xi, PublicKeyOut pk, SecretKeyOut sk) {
  KeyGenState st;
  WipeOnExit wipe_state(st);
  {
    // (ρ, ρ', K) = H(ξ ‖ k ‖ ℓ, 128): the parameter set is bound into the keys.
    const std::uint8_t k_l[2] = {kK, kL};
    Shake h = Shake::shake256();
    h.absorb(xi);
    h.absorb(k_l);
    h.squeeze(st.seeds);
    wipe(&h, sizeof h);
  }
  const std::uint8_t* rho = st.seeds;
  const std::uint8_t* rho_prime = st.seeds + kRhoBytes;
  const std::uint8_t* key = st.seeds + kRhoBytes + kRhoPrimeBytes;

  Matrix a_hat;
  {
    ExpandA expand_a_streams(a_hat, rho);
    ExpandS expand_s_streams(st.s1, st.s2, rho_prime);
    XofBatch batch;
    expand_a_streams.queue(batch);
    expand_s_streams.queue(batch);
    batch.run();
  }
  // t = NTT^-1(Â ∘ NTT(s1)) + s2, frozen into [0, q), then split.
  st.s1_hat = st.s1;
  ntt(st.s1_hat);
  matrix_pointwise_montgomery(st.t, a_hat, st.s1_hat);
  invntt_tomont(st.t);
  add(st.t, st.s2);
  freeze(st.t);
  PolyVecK t1;
  for (int r = 0; r < kK; ++r) power2round(t1[r], st.t[r], st.t[r]);

  pk_encode(pk.data(), rho, t1);
  std::uint8_t tr[kTrBytes];
  Shake h = Shake::shake256();
  h.absorb(ByteSpan(pk));
  h.squeeze(tr);
  sk_encode(sk.data(), rho, key, tr, st.s1, st.s2, st.t);
}

bool sign(SignatureOut sig, SecretKeyIn sk, ByteSpan message, ByteSpan ctx, Rnd rnd) {
  if (ctx.size() > kMaxContextBytes) return false;
  const std::uint8_t prefix[2] = {0, static_cast<std::uint8_t>(ctx.size())};
  sign_internal_mu(sig.data(), sk.data(), {prefix, ctx, message}, nullptr, rnd.data());
  return true;
}

void sign_internal(SignatureOut sig, SecretKeyIn sk, ByteSpan formatted_message, Rnd rnd) {
  sign_internal_mu(sig.data(), sk.data(), {formatted_message}, nullptr, rnd.data());
}

void sign_mu(SignatureOut sig, SecretKeyIn sk, std::span<const std::uint8_t, 64> mu, Rnd rnd) {
  sign_internal_mu(sig.data(), sk.data(), {}, mu.data(), rnd.data());
}

namespace {

// What verification keeps of one signature between the expensive middle and
// the two hashes at the end, which batches run side by side.
struct VerifyState {
  std::uint8_t tr[kTrBytes];
  std::uint8_t c_tilde[kCTildeBytes];
  std::uint8_t w1_bytes[kW1Bytes];
  std::uint8_t mu[kMuBytes];
  std::uint8_t prefix[2];
};

// Everything of Algorithm 8 but μ and the final c~ check: decoding, the
// norm test, tr (unless `known_tr` gives it), and w1 from the hint. False on
// a rejection, always before tr is computed.
bool verify_middle(ByteSpan pk, ByteSpan ctx, ByteSpan sig, VerifyState& st,
                   const std::uint8_t* known_tr = nullptr) {
  if (pk.size() != kPkBytes || sig.size() != kSigBytes || ctx.size() > kMaxContextBytes) {
    return false;
  }
  std::uint8_t rho[kRhoBytes];
  PolyVecK t1, h, w;
  PolyVecL z;
  pk_decode(rho, t1, pk.data());
  if (!sig_decode(st.c_tilde, z, h, sig.data())) return false;
  if (exceeds_norm(z, kGamma1 - kBeta)) return false;

  // tr = H(pk, 64), c from c~ and Â share the four Keccak lanes.
  Matrix a_hat;
  Poly c_hat;
  {
    DigestSink tr_sink(st.tr);
    SampleInBall ball(c_hat);
    ExpandA expand_a_streams(a_hat, rho);
    XofBatch batch;
    if (known_tr != nullptr) {
      std::memcpy(st.tr, known_tr, kTrBytes);
    } else {
      batch.add(keccak::kShake256Rate, {pk}, tr_sink);
    }
    batch.add(keccak::kShake256Rate, {ByteSpan(st.c_tilde, kCTildeBytes)}, ball);
    expand_a_streams.queue(batch);
    batch.run();
  }
  st.prefix[0] = 0;
  st.prefix[1] = static_cast<std::uint8_t>(ctx.size());

  // w'_Approx = NTT^-1(Â ∘ NTT(z) - NTT(c) ∘ NTT(t1 2^d)), in [0, q).
  ntt(c_hat);
  ntt(z);
  for (int r = 0; r < kK; ++r) {
    shift_left_d(t1[r]);
    ntt(t1[r]);
  }
  matrix_pointwise_montgomery_minus(w, a_hat, z, c_hat, t1);
  for (int r = 0; r < kK; ++r) {
    invntt_tomont(w[r]);
    caddq(w[r]);
    use_hint_packed(st.w1_bytes + r * kW1PolyBytes, h[r], w[r]);
  }
  return true;
}

}  // namespace

bool verify(ByteSpan pk, ByteSpan message, ByteSpan ctx, ByteSpan sig) {
  VerifyState st;
  if (!verify_middle(pk, ctx, sig, st)) return false;
  message_representative(st.mu, st.tr, {ByteSpan(st.prefix, 2), ctx, message});
  std::uint8_t c_tilde_again[kCTildeBytes];
  commitment_hash(c_tilde_again, st.mu, st.w1_bytes);
  return std::memcmp(st.c_tilde, c_tilde_again, kCTildeBytes) == 0;
}

void verify_many(std::span<VerifyItem> items) {
  constexpr std::size_t kGroup = 4;
  for (std::size_t begin = 0; begin < items.size(); begin += kGroup) {
    const std::size_t n = std::min(kGroup, items.size() - begin);
    std::span<VerifyItem> group = items.subspan(begin, n);
    VerifyState st[kGroup];
    bool live[kGroup] = {};
    for (std::size_t k = 0; k < n; ++k) {
      VerifyItem& item = group[k];
      const bool known = item.tr != nullptr && item.tr_known;
      live[k] = verify_middle(item.pk, item.ctx, item.sig, st[k], known ? item.tr : nullptr);
      if (live[k] && item.tr != nullptr && !known) {
        std::memcpy(item.tr, st[k].tr, kTrBytes);
        item.tr_known = true;
      }
    }

    // μ and then c~ of every signature, four Keccak lanes at a time.
    std::uint8_t c_tilde_again[kGroup][kCTildeBytes];
    std::optional<DigestSink> sinks[kGroup];
    XofBatch mu_batch;
    for (std::size_t k = 0; k < n; ++k) {
      if (!live[k]) continue;
      sinks[k].emplace(std::span<std::uint8_t>(st[k].mu, kMuBytes));
      mu_batch.add(keccak::kShake256Rate,
                   {ByteSpan(st[k].tr, kTrBytes), ByteSpan(st[k].prefix, 2), group[k].ctx, group[k].message},
                   *sinks[k]);
    }
    mu_batch.run();
    XofBatch c_batch;
    for (std::size_t k = 0; k < n; ++k) {
      if (!live[k]) continue;
      sinks[k].emplace(std::span<std::uint8_t>(c_tilde_again[k], kCTildeBytes));
      c_batch.add(keccak::kShake256Rate, {ByteSpan(st[k].mu, kMuBytes), ByteSpan(st[k].w1_bytes, kW1Bytes)},
                  *sinks[k]);
    }
    c_batch.run();
    for (std::size_t k = 0; k < n; ++k) {
      group[k].ok = live[k] && std::memcmp(st[k].c_tilde, c_tilde_again[k], kCTildeBytes) == 0;
    }
  }
}

bool public_key_decodes(ByteSpan pk) {
  // pkDecode reads t1 as 10-bit fields, and every 10-bit value is a valid t1
  // coefficient: the length is the whole test.
  return pk.size() == kPkBytes;
}

}  // namespace l1::crypto::mldsa
