#include "ledger/tx_digest.h"

#include "codec/encoding.h"
#include "codec/hash.h"

namespace l1::ledger {

TxDigest digest_transaction(const TxBody& body, const Witness& witness, Bytes& scratch) {
  TxDigest d;
  scratch.clear();
  codec::encode_into(scratch, body, "encode tx body");
  d.id = codec::hash(codec::Tag::kTxId, scratch);
  d.sighash = codec::hash(codec::Tag::kTxSighash, scratch);
  d.size = scratch.size();
  scratch.clear();
  codec::encode_into(scratch, witness, "encode witness");
  d.witness_hash = codec::hash(codec::Tag::kTxWitness, scratch);
  d.size += scratch.size();
  return d;
}

std::size_t transaction_size(const TxBody& body, const Witness& witness) {
  return codec::encoded_size(body) + codec::encoded_size(witness);
}

}  // namespace l1::ledger
