/*
 * Turns submitted bytes into a pool entry in two steps. prepare_submission decodes and hashes the
 * transaction. submit_prepared admits it, counts each refusal by its kind in node.submissions, and
 * on success pushes the original bytes onto the feed. submit_transaction runs the two steps back
 * to back.
 */
#include "node/submission.h"

#include <utility>

#include "ledger/records/transaction.h"

namespace l1::node {

Result<PreparedTx, AdmissionError> prepare_submission(const TxPool& pool, ByteSpan raw) {
  auto tx = ledger::Transaction::decode(raw);
  // Bytes that do not decode never reach the pool, so no counter records them here.
  if (!tx) return Err{AdmissionError{AdmissionErrorKind::kUnreadable, {}}};
  return pool.prepare(std::move(*tx), Bytes(raw.begin(), raw.end()));
}

Result<Hash32, AdmissionError> submit_prepared(NodeState& node, PreparedTx prepared) {
  // The bytes are taken out before admit consumes `prepared`. This lets the feed get the exact
  // submitted bytes while the pool keeps only the decoded transaction.
  Bytes raw = prepared.take_bytes();
  auto admitted = node.pool.admit(node.tip, std::move(prepared));
  if (!admitted) {
    const AdmissionError& error = admitted.error();
    switch (error.kind) {
      case AdmissionErrorKind::kUnreadable:
        // admit does not produce kUnreadable; the case is here only so the switch covers every
        // kind.
        break;
      case AdmissionErrorKind::kTooLarge:
        ++node.submissions.too_large;
        break;
      case AdmissionErrorKind::kPoolFull:
        ++node.submissions.pool_full;
        break;
      case AdmissionErrorKind::kTx:
        ++node.submissions.refused[static_cast<std::size_t>(error.tx.kind)];
        break;
    }
    return Err{error};
  }
  ++node.submissions.admitted;
  node.feed.push(std::move(raw));
  return *admitted;
}

Result<Hash32, AdmissionError> submit_transaction(NodeState& node, ByteSpan raw) {
  auto prepared = prepare_submission(node.pool, raw);
  if (!prepared) return Err{prepared.error()};
  return submit_prepared(node, std::move(*prepared));
}

}  // namespace l1::node
