/*
 * Computes each transaction's id, signing hash, witness hash and encoded size from a single
 * encoding of its body and witness. This is done either one transaction at a time or for a batch
 * whose hashes all go through hash_many together.
 */
#include "ledger/tx_digest.h"

#include <vector>

#include "codec/encoding.h"
#include "codec/hash.h"

namespace l1::ledger {

TxDigest digest_transaction(const TxBody& body, const Witness& witness, Bytes& scratch) {
  TxDigest d;
  scratch.clear();
  codec::encode_into(scratch, body, "encode tx body");
  // Id and sighash hash the same bytes under different tags, so the two hashes differ.
  d.id = codec::hash(codec::Tag::kTxId, scratch);
  d.sighash = codec::hash(codec::Tag::kTxSighash, scratch);
  // The size is the body encoding plus the witness encoding, the same sum that transaction_size
  // computes.
  d.size = scratch.size();
  scratch.clear();
  codec::encode_into(scratch, witness, "encode witness");
  d.witness_hash = codec::hash(codec::Tag::kTxWitness, scratch);
  d.size += scratch.size();
  return d;
}

void digest_transactions(std::span<const TxParts> txs, TxDigest* out, Bytes& scratch) {
  // Every encoding goes into scratch first: it may move while it grows.
  std::vector<std::size_t> ends(2 * txs.size());
  scratch.clear();
  for (std::size_t i = 0; i < txs.size(); ++i) {
    codec::encode_into(scratch, *txs[i].body, "encode tx body");
    ends[2 * i] = scratch.size();
    codec::encode_into(scratch, *txs[i].witness, "encode witness");
    ends[2 * i + 1] = scratch.size();
  }
  std::vector<codec::TaggedBytes> inputs(3 * txs.size());
  std::vector<Hash32> hashes(3 * txs.size());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    // Spans are made only after all encoding is done. Example: bodies of 100 and 90 bytes with
    // witnesses of 70 and 60 give ends 100, 170, 260 and 320, so tx 1's body is bytes 170 to 260
    // and its size is 150.
    const ByteSpan body(scratch.data() + begin, ends[2 * i] - begin);
    const ByteSpan witness(scratch.data() + ends[2 * i], ends[2 * i + 1] - ends[2 * i]);
    inputs[3 * i] = {codec::Tag::kTxId, body};
    inputs[3 * i + 1] = {codec::Tag::kTxSighash, body};
    inputs[3 * i + 2] = {codec::Tag::kTxWitness, witness};
    out[i].size = ends[2 * i + 1] - begin;
    begin = ends[2 * i + 1];
  }
  // Hashes come back in input order, three per transaction; out must have room for txs.size()
  // digests.
  codec::hash_many(inputs, hashes.data());
  for (std::size_t i = 0; i < txs.size(); ++i) {
    out[i].id = hashes[3 * i];
    out[i].sighash = hashes[3 * i + 1];
    out[i].witness_hash = hashes[3 * i + 2];
  }
}

std::size_t transaction_size(const TxBody& body, const Witness& witness) {
  // Gives the size alone, without encoding into a buffer or hashing.
  return codec::encoded_size(body) + codec::encoded_size(witness);
}

}  // namespace l1::ledger
