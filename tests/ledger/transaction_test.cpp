// Transactions: byte layout, the seven actions, decoding failures, the three
// hashes and real signed witnesses.
#include <gtest/gtest.h>

#include <functional>

#include "codec/blake3.h"
#include "crypto/account_keys.h"
#include "crypto/signature.h"
#include "ledger/blocks/tx_digest.h"
#include "ledger/records/limits.h"
#include "ledger/records/transaction.h"
#include "ledger/records/tx_signing.h"

namespace l1::ledger {
namespace {

using crypto::SchemeId;

Address addr(std::uint8_t fill) {
  Address a;
  a.fill(fill);
  return a;
}

// An ML-DSA-65 public key of 1952 filler bytes; only its length and encoding matter, and nothing
// is verified against it.
crypto::AuthPolicy fake_single_policy(std::uint8_t fill) {
  return crypto::AuthPolicy::single({SchemeId::kMlDsa65, Bytes(1952, fill)});
}

// Filler of the scheme's exact signature length, so it encodes and decodes but cannot verify.
crypto::IndexedSig fake_sig(std::uint8_t index, SchemeId scheme) {
  return {index, {scheme, Bytes(crypto::signature_length(scheme), 0x5a)}};
}

// Positional body fields, checked in TransferByteLayout: chain id 0x01020304, sender of 0x11
// bytes, nonce 3, max fee 5000.
TxBody body_with(Action action) { return {0x01020304, addr(0x11), 3, 5000, std::move(action)}; }

Transaction fake_transfer() {
  return {body_with(Transfer{addr(0x22), 1'000'000}), {std::nullopt, {fake_sig(0, SchemeId::kMlDsa65)}}};
}

// Reads width bytes at offset at as a little-endian integer; bytes 04 03 02 01 give 0x01020304.
std::uint64_t le(const Bytes& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

TEST(Transaction, TransferByteLayout) {
  const Transaction tx = fake_transfer();
  const Bytes enc = tx.encode();
  // 3413 = 52-byte body header + 41-byte Transfer (tag, 32-byte recipient, 8-byte amount) + 1
  // policy flag + 4 count + 1 key index + 1 scheme + 4 length + 3309 signature bytes.
  ASSERT_EQ(enc.size(), 3413u);
  EXPECT_EQ(tx.size(), enc.size());
  EXPECT_EQ(le(enc, 0, 4), 0x01020304u);                       // chain_id
  EXPECT_EQ(Bytes(enc.begin() + 4, enc.begin() + 36), Bytes(32, 0x11));  // from
  EXPECT_EQ(le(enc, 36, 8), 3u);                               // nonce
  EXPECT_EQ(le(enc, 44, 8), 5000u);                            // max_fee
  EXPECT_EQ(enc[52], 0);                                       // Transfer
  EXPECT_EQ(Bytes(enc.begin() + 53, enc.begin() + 85), Bytes(32, 0x22));
  EXPECT_EQ(le(enc, 85, 8), 1'000'000u);
  EXPECT_EQ(enc[93], 0);                                       // no policy
  EXPECT_EQ(le(enc, 94, 4), 1u);                               // one signature
  EXPECT_EQ(enc[98], 0);                                       // key index
  EXPECT_EQ(enc[99], 1);                                       // ML-DSA-65
  // The 3309 signature bytes follow from offset 104 to the end.
  EXPECT_EQ(le(enc, 100, 4), 3309u);
}

TEST(Transaction, EveryActionEncodesSizesAndRoundTrips) {
  const crypto::AuthPolicy policy = fake_single_policy(7);
  struct Case {
    Action action;
    std::size_t action_bytes;  // variant byte included
    const char* label;
  };
  // Tags follow array order 0 to 6, checked by enc[52] == i; the policy encodes to 1 + 4 + 1 + 4 +
  // 1952 = 1962, and Stake adds its 8-byte amount, a 4-byte count and one 6 + 3309 signature
  // entry.
  const Case cases[] = {
      {Transfer{addr(2), 9}, 1 + 40, "Transfer"},
      {SetPolicy{policy}, 1 + 1962, "Key change"},
      {Stake{policy, 10'000, {fake_sig(0, SchemeId::kMlDsa65)}}, 1 + 1962 + 8 + 4 + 6 + 3309, "Stake"},
      {Unstake{addr(3)}, 1 + 32, "Unstake"},
      {Unjail{addr(4)}, 1 + 32, "Rejoin"},
      {Deploy{Bytes(10, 0xc0), Bytes(3, 1), 77}, 1 + 4 + 10 + 4 + 3 + 8, "New contract"},
      {Call{addr(5), Bytes(3, 2), 88}, 1 + 32 + 4 + 3 + 8, "Contract call"},
  };
  const Witness witnesses[] = {
      {std::nullopt, {}},
      {policy, {fake_sig(0, SchemeId::kMlDsa65), fake_sig(1, SchemeId::kSlhDsaSha2_128s)}},
  };
  // The empty witness is a flag and a zero count; the second reveals the policy (1 + 1962), then a
  // count and two signature entries of 6 + 3309 and 6 + 7856.
  const std::size_t witness_bytes[] = {1 + 4, 1 + 1962 + 4 + 6 + 3309 + 6 + 7856};
  EXPECT_EQ(scheme_label(witnesses[0]), "ML-DSA-65");
  EXPECT_EQ(scheme_label(witnesses[1]), "ML-DSA-65 + SLH-DSA");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kind_label(c.action), c.label);
    for (std::size_t w = 0; w < std::size(witnesses); ++w) {
      SCOPED_TRACE(std::string(c.label) + " witness " + std::to_string(w));
      const Transaction tx{body_with(c.action), witnesses[w]};
      const Bytes enc = tx.encode();
      EXPECT_EQ(enc.size(), 52 + c.action_bytes + witness_bytes[w]);
      EXPECT_EQ(tx.size(), enc.size());
      EXPECT_EQ(enc[52], i);
      // The body encoding must be an exact prefix of the transaction, since the id and signing
      // hash are taken over those bytes.
      EXPECT_EQ(tx.body.encode(), Bytes(enc.begin(), enc.begin() + 52 + c.action_bytes));
      auto back = Transaction::decode(enc);
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_EQ(*back, tx);
      EXPECT_EQ(*TxBody::decode(tx.body.encode()), tx.body);
      EXPECT_EQ(*Witness::decode(tx.witness.encode()), tx.witness);
    }
  }
}

TEST(Transaction, DecodingFailures) {
  // Offsets in the encoded fake transfer (see TransferByteLayout).
  constexpr std::size_t kAction = 52, kPolicyFlag = 93, kSigCount = 94, kScheme = 99, kSigLength = 100;
  // set writes one byte; fill4 writes four 0xff bytes, so a 4-byte length or count reads as
  // 2^32-1.
  auto set = [](std::size_t at, std::uint8_t v) { return [=](Bytes& b) { b[at] = v; }; };
  auto fill4 = [](std::size_t at) { return [=](Bytes& b) { std::fill_n(b.begin() + at, 4, 0xff); }; };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* text;
  };
  // Action tags past the seventh and scheme tags 0 or 3 are rejected; truncating at 93 keeps the
  // whole body but drops the witness; the huge length and count run past the input and fail as
  // short input.
  const Case cases[] = {
      {"action variant 7", set(kAction, 7), "Unexpected variant tag: 7"},
      {"action variant 255", set(kAction, 255), "Unexpected variant tag: 255"},
      {"policy flag 2", set(kPolicyFlag, 2), "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {"signature scheme 0", set(kScheme, 0), "Unexpected variant tag: 0"},
      {"signature scheme 3", set(kScheme, 3), "Unexpected variant tag: 3"},
      {"one byte appended", [](Bytes& b) { b.push_back(0); }, "Not all bytes read"},
      {"last byte missing", [](Bytes& b) { b.pop_back(); }, "Unexpected length of input"},
      {"body only", [](Bytes& b) { b.resize(kPolicyFlag); }, "Unexpected length of input"},
      {"empty", [](Bytes& b) { b.clear(); }, "Unexpected length of input"},
      {"signature length 2^32-1", fill4(kSigLength), "Unexpected length of input"},
      {"signature count 2^32-1", fill4(kSigCount), "Unexpected length of input"},
  };
  const Bytes good = fake_transfer().encode();
  for (const Case& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    auto r = Transaction::decode(bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

Hash32 derive_key_hash(const char* context, ByteSpan bytes) {
  codec::Blake3 h = codec::Blake3::derive_key(context);
  h.update(bytes);
  return h.finalize();
}

TEST(Transaction, HashesCoverWhatTheyName) {
  const Transaction a = fake_transfer();
  Transaction b = a;
  b.witness.policy = fake_single_policy(9);
  const Bytes enc = a.encode();
  // The first 93 bytes are the body (52 + 41 for Transfer); the rest is the witness.
  const ByteSpan body_bytes(enc.data(), 93);
  const ByteSpan witness_bytes(enc.data() + 93, enc.size() - 93);

  // id and sighash hash the same bytes under different contexts, which is why they differ below.
  EXPECT_EQ(a.id(), derive_key_hash("l1.tx.id.v1", body_bytes));
  EXPECT_EQ(a.body.sighash(), derive_key_hash("l1.tx.sighash.v1", body_bytes));
  EXPECT_EQ(a.witness_hash(), derive_key_hash("l1.tx.witness.v1", witness_bytes));

  // The policy lives in the witness, so changing it moves the witness hash but not the id.
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a.witness_hash(), b.witness_hash());
  EXPECT_NE(a.id(), a.body.sighash());
  // A body change such as the nonce moves both the id and the signing hash.
  b.body.nonce += 1;
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(a.body.sighash(), b.body.sighash());
}

TEST(Transaction, SizeCountsTheWholeTransaction) {
  const Transaction deploy{body_with(Deploy{Bytes(kMaxTxBytes, 0), {}, 0}), {}};
  // Size covers the whole encoding: body header, Deploy tag, 4-byte length and code, 4-byte empty
  // args length, 8-byte value, then a 1 + 4 empty witness, so it exceeds kMaxTxBytes.
  EXPECT_EQ(deploy.size(), 52 + 1 + 4 + kMaxTxBytes + 4 + 8 + 1 + 4);
  EXPECT_GT(deploy.size(), kMaxTxBytes);
}

crypto::Seed seed_of(std::uint8_t b) {
  crypto::Seed s;
  s.fill(b);
  return s;
}

TEST(TxSigning, SingleKeyTransferSizesAndSignatures) {
  const crypto::AccountKeys keys = crypto::account_keys(seed_of(1), false);
  const TxBody body{7, keys.address, 0, 5375, Transfer{addr(2), 1}};

  const Transaction first = sign_transaction(body, keys, RevealPolicy::kYes);
  // Revealing adds the 1962 policy bytes to the 3413-byte unrevealed form: 3413 + 1962 = 5375.
  EXPECT_EQ(first.size(), 5375u);
  EXPECT_EQ(first.encode().size(), 5375u);
  ASSERT_TRUE(first.witness.policy.has_value());
  EXPECT_EQ(first.witness.policy->address(), body.from);
  EXPECT_TRUE(crypto::verify(keys.policy, body.sighash(), first.witness.sigs));

  const Transaction later = sign_transaction(body, keys, RevealPolicy::kNo);
  EXPECT_EQ(later.size(), 3413u);
  EXPECT_EQ(later.encode().size(), 3413u);
  EXPECT_FALSE(later.witness.policy.has_value());
  // The id depends only on the body, so revealing or not leaves it unchanged.
  EXPECT_EQ(later.id(), first.id());
  EXPECT_TRUE(crypto::verify(keys.policy, body.sighash(), later.witness.sigs));

  // The signature is over the signing hash, not the id, and not another body.
  TxBody other = body;
  other.nonce = 1;
  EXPECT_FALSE(crypto::verify(keys.policy, other.sighash(), later.witness.sigs));
  EXPECT_FALSE(crypto::verify(keys.policy, body.id(), later.witness.sigs));
}

TEST(TxSigning, HybridWitnessHasBothSignaturesInKeyOrder) {
  const crypto::AccountKeys keys = crypto::account_keys(seed_of(2), true);
  const TxBody body{7, keys.address, 4, 20'000, Unstake{addr(3)}};
  // Key pairs handed over in reverse order still give entries 0, 1.
  std::vector<crypto::Keypair> reversed;
  reversed.push_back(crypto::Keypair::from_seed(SchemeId::kSlhDsaSha2_128s, seed_of(2)));
  reversed.push_back(crypto::Keypair::from_seed(SchemeId::kMlDsa65, seed_of(2)));
  // Signatures come out in the policy's key order, whatever order the key pairs are passed in.
  const Witness w = sign_witness(body, reversed, keys.policy, RevealPolicy::kYes);
  ASSERT_EQ(w.sigs.size(), 2u);
  EXPECT_EQ(w.sigs[0].key_index, 0);
  EXPECT_EQ(w.sigs[1].key_index, 1);
  EXPECT_TRUE(crypto::verify(keys.policy, body.sighash(), w.sigs));
  const Transaction tx{body, w};
  // Unstake is 1 + 32; the revealed hybrid policy takes 1 + 1999, followed by a count and both
  // signature entries.
  EXPECT_EQ(tx.size(), 52 + 1 + 32 + 1 + 1999 + 4 + (6 + 3309) + (6 + 7856));
  EXPECT_EQ(tx.size(), tx.encode().size());

  // Key pairs outside the policy sign nothing.
  const crypto::AccountKeys stranger = crypto::account_keys(seed_of(3), false);
  // Key pairs that match no key of the policy produce an empty signature list rather than an
  // error.
  EXPECT_TRUE(sign_witness(body, stranger.keypairs, keys.policy, RevealPolicy::kNo).sigs.empty());
}

// A batch digest equals the one-by-one hashes, and settles a reveal only
// for a valid policy of the sender.
TEST(TxDigest, BatchMatchesSingleHashesAndChecksReveals) {
  const crypto::AccountKeys keys = crypto::account_keys(seed_of(1), false);
  const crypto::AccountKeys other = crypto::account_keys(seed_of(4), false);
  const TxBody body{7, keys.address, 0, 9'000, Transfer{addr(2), 1}};
  std::vector<Transaction> txs;
  txs.push_back(sign_transaction(body, keys, RevealPolicy::kYes));
  txs.push_back(sign_transaction(body, keys, RevealPolicy::kNo));
  txs.push_back(txs[0]);
  txs.back().witness.policy = other.policy;  // another account's policy
  txs.push_back(txs[0]);
  txs.back().witness.policy->threshold = 2;  // more than its keys
  txs.push_back(Transaction{TxBody{7, addr(5), 3, 1, Deploy{Bytes(3'000, 0x11), {}, 0}}, Witness{}});
  // Only transaction 0 reveals a well-formed policy belonging to its sender; 1 reveals nothing, 2
  // and 3 reveal policies that fail the check, and 4 has an empty witness.
  const bool settled[] = {true, false, false, false, false};

  std::vector<TxParts> parts;
  // parts point into txs, so txs must not change or reallocate before digesting ends.
  for (const Transaction& tx : txs) parts.push_back({&tx.body, &tx.witness});
  // digests is sized by the caller; digest_transactions fills one entry per part in order, using
  // scratch as working space.
  std::vector<TxDigest> digests(txs.size());
  Bytes scratch;
  digest_transactions(parts, digests.data(), scratch);
  for (std::size_t i = 0; i < txs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(digests[i].id, txs[i].id());
    EXPECT_EQ(digests[i].sighash, txs[i].body.sighash());
    EXPECT_EQ(digests[i].witness_hash, txs[i].witness.hash());
    EXPECT_EQ(digests[i].size, txs[i].size());
    EXPECT_EQ(digests[i].reveal_checked, settled[i]);
    // The one-at-a-time path must agree with the batch, even when it reuses the same scratch
    // buffer.
    const TxDigest single = digest_transaction(txs[i].body, txs[i].witness, scratch);
    EXPECT_EQ(single.id, digests[i].id);
    EXPECT_EQ(single.reveal_checked, settled[i]);
  }
}

}  // namespace
}  // namespace l1::ledger
