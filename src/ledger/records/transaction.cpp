/*
 * Encodes, decodes and hashes transaction bodies, witnesses and whole transactions through the
 * shared codec. The id and the signing hash use different tags over the same body encoding. A
 * whole transaction encodes as its body followed by its witness.
 */
#include "ledger/records/transaction.h"

#include "codec/hash.h"

namespace l1::ledger {
namespace {

constexpr std::string_view kEncodeBody = "encode tx body";
constexpr std::string_view kEncodeWitness = "encode witness";

}  // namespace

Bytes TxBody::encode() const { return codec::encode(*this, kEncodeBody); }

Result<TxBody, codec::DecodeError> TxBody::decode(ByteSpan bytes) { return codec::decode<TxBody>(bytes); }

// The id and the sighash hash identical bytes, so only the tag keeps them apart.
Hash32 TxBody::id() const { return codec::hash(codec::Tag::kTxId, encode()); }

Hash32 TxBody::sighash() const { return codec::hash(codec::Tag::kTxSighash, encode()); }

Bytes Witness::encode() const { return codec::encode(*this, kEncodeWitness); }

Result<Witness, codec::DecodeError> Witness::decode(ByteSpan bytes) { return codec::decode<Witness>(bytes); }

Hash32 Witness::hash() const { return codec::hash(codec::Tag::kTxWitness, encode()); }

std::string_view scheme_label(const Witness& witness) {
  // Only the number of signatures is counted; the keys themselves are not inspected.
  return witness.sigs.size() < 2 ? "ML-DSA-65" : "ML-DSA-65 + SLH-DSA";
}

Bytes Transaction::encode() const {
  Bytes out;
  out.reserve(size());
  encode_into(out);
  return out;
}

void Transaction::encode_into(Bytes& out) const {
  // Writes the body and then the witness, the same order that Transaction::fields lists them in.
  codec::encode_into(out, body, kEncodeBody);
  codec::encode_into(out, witness, kEncodeWitness);
}

Result<Transaction, codec::DecodeError> Transaction::decode(ByteSpan bytes) {
  return codec::decode<Transaction>(bytes);
}

std::size_t Transaction::size() const { return codec::encoded_size(*this); }

}  // namespace l1::ledger
