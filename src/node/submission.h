// Submitting a transaction: decode, admit to the pool, record in the feed.
// The same step serves POST /api/tx, POST /api/tx/relay and the transactions
// pulled from peers' feeds.
#pragma once

#include <string>

#include "node/node_state.h"
#include "node/tx_pool.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

// Decodes and prepares the transaction (hashes, witness check) without the
// node lock; kUnreadable when the bytes do not decode.
Result<PreparedTx, AdmissionError> prepare_submission(const TxPool& pool, ByteSpan raw);

// Admits a prepared transaction and appends its bytes to the feed; answers
// its id, or why it was refused. Needs the node lock.
Result<Hash32, AdmissionError> submit_prepared(NodeState& node, PreparedTx prepared);

// Both steps under the node lock.
Result<Hash32, AdmissionError> submit_transaction(NodeState& node, ByteSpan raw);

}  // namespace l1::node
