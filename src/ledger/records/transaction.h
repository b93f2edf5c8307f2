// Transactions: a body that says what to do and a witness that signs it. The
// id and the signing hash cover the body only, so the id stays the same
// whatever witness carries it; the witness hash pins the witness used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/decode_error.h"
#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "crypto/signature.h"
#include "ledger/records/action.h"
#include "ledger/records/amount.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::ledger {

struct TxBody {
  std::uint32_t chain_id = 0;
  Address from{};
  std::uint64_t nonce = 0;  // the sender's nonce; 0 for its first transaction
  Amount max_fee = 0;
  Action action;

  bool operator==(const TxBody&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.chain_id, self.from, self.nonce, self.max_fee, self.action); }

  Bytes encode() const;  // stops with "encode tx body" on an over-long field
  static Result<TxBody, codec::DecodeError> decode(ByteSpan bytes);

  Hash32 id() const;
  // The message every witness signature signs.
  Hash32 sighash() const;
};

struct Witness {
  // Present only while the sender has no registered policy.
  std::optional<crypto::AuthPolicy> policy;
  std::vector<crypto::IndexedSig> sigs;

  bool operator==(const Witness&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.policy, self.sigs); }

  Bytes encode() const;  // stops with "encode witness" on an over-long field
  static Result<Witness, codec::DecodeError> decode(ByteSpan bytes);

  Hash32 hash() const;
};

// What the explorer shows as the signer's keys: "ML-DSA-65" for fewer than two
// signatures, "ML-DSA-65 + SLH-DSA" otherwise.
std::string_view scheme_label(const Witness& witness);

struct Transaction {
  TxBody body;
  Witness witness;

  bool operator==(const Transaction&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.body, self.witness); }

  Bytes encode() const;
  // Appends the encoding (blocks and logs hold transactions back to back).
  void encode_into(Bytes& out) const;
  static Result<Transaction, codec::DecodeError> decode(ByteSpan bytes);

  // Length of the encoding, counted without building it.
  std::size_t size() const;
  Hash32 id() const { return body.id(); }
  Hash32 witness_hash() const { return witness.hash(); }
};

}  // namespace l1::ledger
